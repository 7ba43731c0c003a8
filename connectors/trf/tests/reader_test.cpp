// The Transport File reader on files made by the writer: the folder list it
// reports, items handed to a scripted writer with the reasons reported, and
// damaged files (a bad signature, a part count beyond a record, and the
// truncated, bit-flipped and zero-filled copies of connectors/trf/tests/damage_trf.py),
// which give their warnings and are never read past.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/little_endian.h"
#include "base/text_buffer.h"
#include "connectors/trf/folder_records.h"
#include "connectors/trf/reader.h"
#include "connectors/trf/session.h"
#include "connectors/trf/tests/trf_test_support.h"
#include "connectors/trf/writer.h"
#include "qp/codes.h"
#include "qp/com_body.h"

namespace qp::trf {
namespace {

using qp::test::EngineJob;
using test::TestRecord;

// What the scripted writer was handed, and what the reader reported.
struct Handed {
    std::vector<std::uint8_t> fields; // the whole field area, as block A holds it
    std::string subject;
    int objectType = -1;
    std::string groupFolder;
    int recipients = 0, parts = 0;
    std::vector<std::string> partData;
};
// Steers and records the two callbacks below. `answer` is returned for each item handed over, and
// both lists grow in call order. An item the reader turns down itself leaves a reason without an
// entry in `handed`, so the two lists can differ in length.
struct Script {
    int answer = WriteMsgWritten;
    std::vector<Handed> handed;
    std::vector<int> reasons;
};
// Global because the callbacks are plain functions with no parameter through which a test could
// pass its own state. Tests that convert more than once assign an empty Script between the runs to
// count afresh.
Script script;

// Copies everything a test looks at while the call lasts, part files included, since the reader
// frees an item's parts afterwards and uses the same record for the next item.
int scriptedWrite(MessageRecord *record, char *, char *workDir, int) {
    Handed item;
    const auto *fields = reinterpret_cast<const std::uint8_t *>(&record->Fields);
    // Starts at the first field and takes BlockAPlainSize bytes, so bytes behind a text's NUL are
    // captured as well as the text itself.
    item.fields.assign(fields, fields + BlockAPlainSize);
    item.subject = qp::record::text(record->Fields.Subject);
    item.objectType = record->Fields.ObjectType;
    item.groupFolder = qp::record::text(record->Fields.GroupFolder);
    item.recipients = record->Fields.RecipientCount;
    item.parts = record->Fields.PartCount;
    for (int i = 0; i < item.parts; ++i)
        item.partData.push_back(qp::test::readFile(qp::record::partFileName(workDir, record->Fields.MessageNumber, i)));
    script.handed.push_back(item);
    return script.answer;
}

// Notes the reason the reader gives for an item, whether or not the item reached scriptedWrite,
// and leaves the counters it is handed untouched.
int recordReason(MessageRecord *, char *, int reason, int *, int *, int *) {
    script.reasons.push_back(reason);
    return 0;
}

class ReaderTest : public ::testing::Test {
protected:
    // The script outlives a test, so it is emptied here. The Transport File is created through
    // `writer`, which stays the session that stores items, while `reader` is logged on later by
    // the test.
    void SetUp() override {
        script = {};
        ASSERT_EQ(createTransportFile(writer, file, password), 0);
    }

    // Stores mail items with these subjects (and one attachment each) in a folder.
    void storeMail(const std::string &folder, const std::vector<std::string> &subjects, int folderClass = FolderMail) {
        // A failed ASSERT in this helper leaves the helper, not the test that called it, so a
        // later failure in the same test may be a consequence of this one.
        ASSERT_EQ(openFolder(writer, folder, folderClass), 0);
        for (const auto &subject : subjects) {
            TestRecord record(job.workDir());
            qp::record::setText(record.fields().Subject, subject);
            // The part's data names its subject, so a test can tell from the data alone that a
            // part came back with the item it belongs to.
            record.addPart("data.bin", PartAttachment, "data of " + subject);
            ASSERT_EQ(storeItem(writer, record.get(), job.workDir().c_str()), WriteMsgWritten);
        }
        closeFolder(writer);
    }

    // Logs on to the file as a reader.
    void logonReader() {
        // One byte more than the path limit leaves room for the closing NUL.
        char database[FilePathLimit + 1] = {}, info[256] = {};
        qp::copyToBuffer(database, file);
        ASSERT_EQ(logon(reader, {password.c_str(), database, "", info, 1, 1, 0}), LogonOk);
    }

    // Gives the index in the reader's folder list that convertFolder takes. The class is compared
    // too, because a mail and a calendar folder may both be called Inbox. A miss records a failure
    // and returns -1 without ending the test. The list must have been loaded by a logon first.
    int folderNumber(const std::string &name, int folderClass) const {
        for (std::size_t i = 0; i < reader.folderList.size(); ++i)
            if (reader.folderList[i].name == name && reader.folderList[i].folderClass == folderClass)
                return static_cast<int>(i);
        ADD_FAILURE() << "no folder " << name;
        return -1;
    }

    // Converts one folder with a record and run of its own, so nothing carries over between calls
    // except the session, the script and the job's log. The part count left in the record
    // afterwards shows whether the last item's parts were released.
    ReadOutcome convert(int number) {
        MessageRecord record{};
        com_ResetObject(&record);
        char empty[1] = "";
        // An attachment size limit of 100,000 thousand bytes: nothing is detached.
        ReadRun run{{&record, scriptedWrite, empty, empty, 100000, recordReason}, 0, 0, job.workDir()};
        ReadOutcome outcome = convertFolder(reader, run, number);
        EXPECT_EQ(qp::record::get(record.Fields.PartCount), 0) << "every item's parts were freed";
        return outcome;
    }

    // The offset of the first item of a folder, and the offset of its part count.
    std::uint32_t firstItemOf(const std::string &name) {
        // Zero stands for "not found yet" and is also what is returned when no folder matches.
        // Folder names are sealed in the file and are opened with the reader's cipher, so
        // logonReader must have run before this.
        std::uint32_t first = 0;
        auto opened = platform::ExclusiveFile::open(file, platform::FileAccess::ReadExisting);
        auto header = readHeader(*opened);
        EXPECT_TRUE(walkFolderChain(*opened, *header, [&](std::uint64_t, const FolderRecord &record) {
            // The class is not compared, so with two folders of the same name the first one in the
            // chain that has an item wins.
            if (openFolderName(reader.cipher, record.sealedName) == name)
                first = record.firstItem;
            // Stays true until an offset has been found, which lets the walk go on over folders
            // with other names.
            return first == 0;
        }));
        return first;
    }
    // Steps over the item's parts of variable size to reach its count: the header, then block A,
    // whose stored length is at byte 14 of the header, then block B's own lengths and the stretch
    // whose size is at byte 2 of block B. The offset holds for this one item, as the lengths
    // differ between items.
    std::size_t partCountAt(std::uint32_t item) {
        std::string data = qp::test::readFile(file);
        auto bytes = std::span(reinterpret_cast<const std::uint8_t *>(data.data()), data.size());
        std::size_t blockB = item + MessageHeaderSize + readU16(bytes, item + 14);
        return blockB + BlockLengthsSize + readU16(bytes, blockB + 2);
    }
    // Reads the whole file, exchanges as many bytes as are given and writes it back. The file
    // keeps its size and all offsets stay valid as long as the bytes lie inside it; an offset
    // behind the end makes replace throw.
    void overwrite(std::size_t at, const std::string &bytes) {
        std::string data = qp::test::readFile(file);
        data.replace(at, bytes.size(), bytes);
        qp::test::writeFile(file, data);
    }

    // Static because `job` reads it while the fixture is being constructed, which is before SetUp
    // could set anything. A suite that wants parameters has to fill it in SetUpTestSuite.
    static inline std::string jobParameters; // of the fixture's job
    EngineJob job{jobParameters};
    // Built from the job's folder, so it must be declared after `job`: members are initialized in
    // the order of their declaration.
    std::string file = job.systemDir() + "archive.trf";
    std::string password = "reader password";
    SessionState writer, reader;
};

TEST_F(ReaderTest, FolderListAndTrueFolders) {
    storeMail("Inbox", {"a", "b"});
    storeMail("Inbox", {"c"}, FolderCalendar);
    logonReader();
    std::vector<std::string> reported;
    // The callback has no context argument and a lambda with captures does not convert to a
    // function pointer. The static pointer lets it reach this test's local list.
    static std::vector<std::string> *sink;
    sink = &reported;
    getFolderNames(reader, [](char *text) { sink->push_back(text); });
    // The number after QP is the item count and the one after FCLASS the folder class. The first
    // entry covers the whole file, so its 3 is the sum of the 2 mail items and the 1 calendar
    // entry.
    EXPECT_EQ(reported, (std::vector<std::string>{"(All Messages) {QP:3:FCLASS:0}", "Inbox {QP:2:FCLASS:0}",
                                                  "Inbox {QP:1:FCLASS:2}"}))
        << "list order; two folders may share a name when their classes differ";
    char path[512];
    // With the entry for all messages at 0, number 1 is the first Inbox. The three entries end at
    // 2, so number 3 must be refused with 1, and the path must be emptied rather than keep the
    // "Inbox" of the call before.
    EXPECT_EQ(getTrueFolder(reader, 1, path), 0);
    EXPECT_STREQ(path, "Inbox");
    EXPECT_EQ(getTrueFolder(reader, 3, path), 1);
    EXPECT_STREQ(path, "");
}

TEST_F(ReaderTest, FoldersAreFoundByNameAndClass) {
    storeMail("Inbox", {"mail 1", "mail 2"});
    storeMail("Inbox", {"entry"}, FolderCalendar);
    logonReader();
    // Set after the logon and before the first conversion, it must appear as the group folder of
    // the items from both folders.
    reader.switches.rootName = "Archive";

    ReadOutcome mail = convert(folderNumber("Inbox", FolderMail));
    EXPECT_EQ(mail.itemsOut, 2);
    EXPECT_EQ(mail.attachmentsOut, 2);
    ReadOutcome calendar = convert(folderNumber("Inbox", FolderCalendar));
    EXPECT_EQ(calendar.itemsOut, 1);
    // The script is not emptied between the two conversions, so entries 0 and 1 are the mail items
    // and entry 2 is the calendar one.
    ASSERT_EQ(script.handed.size(), 3u);
    EXPECT_EQ(script.handed[0].subject, "mail 1");
    EXPECT_EQ(script.handed[0].objectType, ObjectMail);
    EXPECT_EQ(script.handed[0].partData, std::vector<std::string>{"data of mail 1"});
    EXPECT_EQ(script.handed[2].subject, "entry");
    EXPECT_EQ(script.handed[2].objectType, ObjectCalendar) << "the folder's class";
    for (const auto &item : script.handed)
        EXPECT_EQ(item.groupFolder, "Archive") << "the /GN text";
    EXPECT_EQ(script.reasons, (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(job.logHas("Converting Transport File folder: Inbox"));
    EXPECT_TRUE(job.logHas("Converting calendar folder Inbox"));
    EXPECT_TRUE(job.logHas("Number of entries: 1"));
}

// An answer of failure, or even of stopping the folder, must not keep the reader from going on.
// The three mail items and the two tasks are all handed over and counted as out, while the five
// reasons carry the refusal.
TEST_F(ReaderTest, WriterAnswersDoNotStopTheFolder) {
    storeMail("Inbox", {"a", "b", "c"});
    storeMail("Tasks", {"t1", "t2"}, FolderTasks);
    logonReader();
    for (int answer : {WriteMsgItemFailed, WriteMsgStopFolder}) {
        SCOPED_TRACE(answer);
        script = {};
        // Has to follow the reset above, which puts the answer back to WriteMsgWritten.
        script.answer = answer;
        EXPECT_EQ(convert(folderNumber("Inbox", FolderMail)).itemsOut, 3);
        EXPECT_EQ(convert(folderNumber("Tasks", FolderTasks)).itemsOut, 2);
        EXPECT_EQ(script.reasons, std::vector<int>(5, StatusNotWritten)) << "tasks too report the writer's answer";
    }
}

// The writer keeps what it wrote last (the file's end, the last item's
// header) from one item to the next, and asks the file again after a
// folder is opened or an item failed. Items stored around a refused item,
// in two folders opened in turn and one of them opened again, read back
// field for field, with their recipients and their notes, each in its
// folder's chain in the order written; among them field areas with whole
// fields of text and with zero runs of the lengths the deflate encoder of
// sparse areas splits into matches.
TEST_F(ReaderTest, ItemsReadBackFieldForFieldAcrossFoldersAndRefusals) {
    std::map<std::string, std::vector<Handed>> written; // folder -> items in order
    // `shape` fills further text fields: whole fields of varied bytes, and
    // bytes behind a name's NUL leaving zero runs of 257, 258 and 259
    // bytes (the area is stored byte for byte, whatever its texts hold).
    enum Shape { Plain, FullFields, ZeroRuns };
    // Stores one item and notes what must come back. Items are filed under the folder name given
    // here, but they go into whichever folder the writer has open, so the caller must open that
    // same folder first.
    auto store = [&](const std::string &folder, const std::string &subject, int recipients, Shape shape = Plain) {
        TestRecord record(job.workDir());
        ItemFields &f = record.fields();
        qp::record::setText(f.Subject, subject);
        qp::record::setText(f.SenderAddress, subject + "@example.org");
        qp::record::setText(f.FirstName, "Zoë " + subject);
        // File times count units of 100 nanoseconds, so each further item of a folder is dated one
        // second later than the one before. Two items swapped in the chain would therefore differ
        // in their fields too.
        f.MessageDate = qp::record::fileTime(133500000000000000ull + written[folder].size() * 10000000ull);
        if (shape == FullFields) {
            // Stops one byte short of the end so that the closing NUL stays. Location is filled
            // under the same bound and so must be no smaller than LastName. The remainder of 90
            // added to '!' gives printable characters from '!' to 'z', never a zero byte.
            for (std::size_t i = 0; i + 1 < sizeof f.LastName; ++i) {
                f.LastName[i] = static_cast<char>('!' + (i * 7919 + i / 13) % 90);
                f.Location[i] = static_cast<char>('!' + (i * i + 17) % 90);
            }
        } else if (shape == ZeroRuns) {
            // The longest match in deflate is 258 bytes, so the runs lie one below it, on it and
            // one above. The marks at 0 and 258, for instance, leave bytes 1 to 257 zero.
            auto *area = reinterpret_cast<std::uint8_t *>(&f);
            for (std::size_t at : {0, 258, 517, 777}) // the runs between: 257, 258, 259
                area[offsetof(ItemFields, LastName) + at] = 'x';
        }
        // The type alternates between RecipTo and the value after it, so a mix-up of neighbouring
        // recipients would not go unnoticed in the file.
        for (int i = 0; i < recipients; ++i)
            record.addRecipient(RecipTo + i % 2, "Reader " + std::to_string(i),
                                "r" + std::to_string(i) + "@example.org");
        // An array of its own, since the call takes the text as a pointer to non-const characters,
        // which a literal does not convert to.
        char notes[] = "Notes of the item\r\nin two lines";
        ASSERT_EQ(com_WriteNotes(record.get(), notes, job.workDir().c_str()), 1);
        ASSERT_EQ(storeItem(writer, record.get(), job.workDir().c_str()), WriteMsgWritten) << subject;
        // The fields are copied after the notes and the item have been written, so whatever those
        // calls set in the record counts as expected content.
        Handed item;
        const auto *fields = reinterpret_cast<const std::uint8_t *>(&f);
        item.fields.assign(fields, fields + BlockAPlainSize);
        item.subject = subject;
        item.recipients = recipients;
        item.partData = {"Notes of the item\r\nin two lines"};
        written[folder].push_back(item);
    };
    // Offers an item that is too large for the file and insists on the refusal. The recipients'
    // texts alone come to 120 times 750, or 90,000 bytes. The item is not added to `written`, so a
    // trace of it in the folder's chain would upset the comparison below.
    auto refuse = [&](const std::string &subject) {
        TestRecord record(job.workDir());
        qp::record::setText(record.fields().Subject, subject);
        for (int i = 0; i < 120; ++i) // block B above 65,536 plain bytes
            record.addRecipient(RecipTo, std::string(500, 'n'), std::string(250, 'a'));
        ASSERT_EQ(storeItem(writer, record.get(), job.workDir().c_str()), WriteMsgItemFailed);
    };

    // The refusals stand between stored items, so the item after each must link up with the last
    // one stored and not with the refused one. Opening Inbox a second time must continue its chain
    // behind "three", although "four" of the other folder lies between them in the file.
    ASSERT_EQ(openFolder(writer, "Inbox", FolderMail), 0);
    store("Inbox", "one", 2);
    store("Inbox", "two", 0);
    refuse("refused");
    store("Inbox", "three", 5);
    closeFolder(writer);
    ASSERT_EQ(openFolder(writer, "Archive", FolderMail), 0);
    store("Archive", "four", 1);
    closeFolder(writer);
    ASSERT_EQ(openFolder(writer, "Inbox", FolderMail), 0);
    store("Inbox", "five", 3);
    refuse("refused again");
    store("Inbox", "six", 0);
    store("Inbox", "seven", 1, FullFields);
    store("Inbox", "eight", 0, ZeroRuns);
    closeFolder(writer);

    // Checked by a separate program run before the reader sees the file, so a fault of the writer
    // shows up here and is not mistaken for one of the reader.
    auto checked = test::checkTransportFile(file, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    logonReader();
    const std::size_t groupFolderAt = offsetof(ItemFields, GroupFolder);
    for (const char *folder : {"Inbox", "Archive"}) {
        SCOPED_TRACE(folder);
        // Emptied for each folder, so the positions in `handed` match those in the folder's own
        // list.
        script = {};
        convert(folderNumber(folder, FolderMail));
        const std::vector<Handed> &expected = written[folder];
        ASSERT_EQ(script.handed.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Handed &got = script.handed[i];
            SCOPED_TRACE(expected[i].subject);
            EXPECT_EQ(got.subject, expected[i].subject);
            EXPECT_EQ(got.recipients, expected[i].recipients);
            EXPECT_EQ(got.partData, expected[i].partData);
            // The reader gives every item the file's root folder name; the
            // rest of the area is the stored one, byte for byte.
            std::vector<std::uint8_t> a = got.fields, b = expected[i].fields;
            std::fill_n(a.begin() + groupFolderAt, sizeof(ItemFields::GroupFolder), 0);
            std::fill_n(b.begin() + groupFolderAt, sizeof(ItemFields::GroupFolder), 0);
            // Both areas are BlockAPlainSize bytes long, which this form of mismatch depends on,
            // as it is given no end for the second. Reporting the offset points to the field that
            // differs, where a comparison of the vectors would print them at length.
            auto differs = std::mismatch(a.begin(), a.end(), b.begin());
            EXPECT_TRUE(differs.first == a.end()) << "first difference at byte " << (differs.first - a.begin());
        }
    }
}

// A job with a task date range.
class TaskRangeTest : public ReaderTest {
public:
    // The parameters must be in place before the first fixture of this suite constructs its job.
    // The string is shared with ReaderTest, so it is cleared afterwards or the date range would
    // apply to tests that run later.
    static void SetUpTestSuite() { jobParameters = "/TASKDATE^1/1/2024+"; } // from 2024 on
    static void TearDownTestSuite() { jobParameters.clear(); }
};

TEST_F(TaskRangeTest, TasksOutsideTheRangeAreNotWritten) {
    ASSERT_EQ(openFolder(writer, "Tasks", FolderTasks), 0);
    // The two starts are file times for 1 January 2020 and 1 January 2025, one on either side of
    // the range's beginning.
    for (auto [subject, start] : {std::pair{"2020", 132223104000000000ull}, std::pair{"2025", 133801632000000000ull}}) {
        TestRecord record(job.workDir());
        qp::record::setText(record.fields().Subject, subject);
        record.fields().StartDate = qp::record::fileTime(start);
        ASSERT_EQ(storeItem(writer, record.get(), job.workDir().c_str()), WriteMsgWritten);
    }
    closeFolder(writer);
    logonReader();
    EXPECT_EQ(convert(folderNumber("Tasks", FolderTasks)).itemsOut, 1);
    // The writer stores both tasks and the reader does the sorting out. The early one is reported
    // with its own reason but is neither handed over nor counted.
    EXPECT_EQ(script.reasons, (std::vector<int>{StatusOutOfDateRange, StatusWritten}));
    ASSERT_EQ(script.handed.size(), 1u);
    EXPECT_EQ(script.handed[0].subject, "2025");
    EXPECT_EQ(script.handed[0].objectType, ObjectTask);
}

TEST_F(ReaderTest, DamagedSignatureIsPassedOver) {
    storeMail("Inbox", {"first", "second", "third"});
    logonReader();
    std::uint32_t first = firstItemOf("Inbox");
    std::string data = qp::test::readFile(file);
    // The four bytes at offset 8 of an item's header hold the offset of the next item in the
    // folder, so the first item leads to the second.
    std::uint32_t second =
        readU32(std::span(reinterpret_cast<const std::uint8_t *>(data.data()), data.size()), first + 8);
    // Changes a single byte at the start of the second item and leaves its link alone. The reader
    // can therefore still find the third item, which is why the last reason is 0 again.
    overwrite(second, "X");
    convert(folderNumber("Inbox", FolderMail));
    EXPECT_EQ(script.reasons, (std::vector<int>{0, 6, 0}));
    EXPECT_TRUE(job.logHas("QP Warning: Invalid message signature (4)"));
}

TEST_F(ReaderTest, PartCountsUpToTheRecordsLimit) {
    ASSERT_EQ(openFolder(writer, "Inbox", FolderMail), 0);
    {
        TestRecord record(job.workDir());
        qp::record::setText(record.fields().Subject, "many parts");
        // The parts are numbered 0 to 50 and each holds its own number as text, so part 50 must
        // read "50".
        for (int i = 0; i < 51; ++i)
            record.addPart("part" + std::to_string(i), PartAttachment, std::to_string(i));
        ASSERT_EQ(storeItem(writer, record.get(), job.workDir().c_str()), WriteMsgWritten);
    }
    closeFolder(writer);
    logonReader();
    convert(folderNumber("Inbox", FolderMail));
    ASSERT_EQ(script.handed.size(), 1u);
    EXPECT_EQ(script.handed[0].parts, 51);
    EXPECT_EQ(script.handed[0].partData[50], "50");

    script = {};
    std::string count(2, '\0');
    // One more than a record can hold. The warning expected below names 496, so the limit is 495.
    // The two bytes go in low byte first, as the file stores its numbers.
    writeU16(std::span(reinterpret_cast<std::uint8_t *>(count.data()), 2), 0, RecordMaxParts + 1);
    overwrite(partCountAt(firstItemOf("Inbox")), count);
    // Uses the session that is already logged on. The changed count takes effect because the items
    // are read from the file again for each conversion.
    convert(folderNumber("Inbox", FolderMail));
    EXPECT_EQ(script.reasons, std::vector<int>{StatusNotWritten});
    EXPECT_TRUE(job.logHas("QP Warning: skipping apparent corrupt message (part count=496)"));
}

// Items are read through a window of the file; parts whose stored chunks
// end short of it, on it and far past it, in one item and over several
// items, come back byte for byte. The data is incompressible, so stored
// sizes follow the plain ones.
TEST_F(ReaderTest, PartsOfEverySizeReadBackWhole) {
    // Each inner list is one item. The first begins with an empty part, which has to come back as
    // a part of its own, and the third puts 3 bytes between two long parts, so a reader that loses
    // its place after a long part is caught.
    const std::vector<std::vector<std::size_t>> items = {
        {0, 1, 7999, 8000, 8001},
        {16380, 16384, 16390},
        {40000, 3, 24000},
        {100000},
    };
    // A fixed start makes the data the same in every run. It must not be zero, since the shifts
    // and exclusive-ors in `noise` would then yield zeros for ever.
    std::uint32_t seed = 2463534242u;
    // Takes the low byte of each new state as the next character. The state runs on from call to
    // call, so two parts of equal size would still hold different data.
    auto noise = [&](std::size_t size) {
        std::string data(size, '\0');
        for (char &c : data) {
            seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
            c = static_cast<char>(seed);
        }
        return data;
    };
    std::vector<std::vector<std::string>> stored;
    ASSERT_EQ(openFolder(writer, "Inbox", FolderMail), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        TestRecord record(job.workDir());
        qp::record::setText(record.fields().Subject, "sizes " + std::to_string(i));
        stored.emplace_back();
        for (std::size_t size : items[i]) {
            stored.back().push_back(noise(size));
            record.addPart("part" + std::to_string(size), PartAttachment, stored.back().back());
        }
        ASSERT_EQ(storeItem(writer, record.get(), job.workDir().c_str()), WriteMsgWritten);
    }
    closeFolder(writer);
    logonReader();
    convert(folderNumber("Inbox", FolderMail));
    ASSERT_EQ(script.handed.size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(script.handed[i].subject);
        EXPECT_EQ(script.handed[i].subject, "sizes " + std::to_string(i));
        ASSERT_EQ(script.handed[i].partData.size(), stored[i].size());
        // Compared inside EXPECT_TRUE so that a failure reports the size and not up to 100,000
        // bytes of noise.
        for (std::size_t p = 0; p < stored[i].size(); ++p)
            EXPECT_TRUE(script.handed[i].partData[p] == stored[i][p]) << "part of " << stored[i][p].size() << " bytes";
    }
    EXPECT_EQ(script.reasons, std::vector<int>(items.size(), StatusWritten));
}

// Runs each damaged copy through the session logged on to the intact file. A damaged item may be
// lost, but the reader must say so with a warning, and no copy may yield more items than were
// stored.
TEST_F(ReaderTest, DamagedFilesGiveWarningsAndAreNeverReadPast) {
    storeMail("Inbox", {"a", "b", "c", "d"});
    storeMail("Contacts", {"x", "y"}, FolderContacts);
    storeMail("Inbox", {"e"});
    logonReader();
    const std::string copies = job.systemDir() + "damaged/";
    std::filesystem::create_directories(copies);
    auto made = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/damage_trf.py", file, copies});
    ASSERT_EQ(made.exitCode, 0) << made.errors;

    // The program prints the names of the copies it made, one to a line.
    std::istringstream names(made.output);
    std::string name;
    std::vector<std::string> warnings;
    int variants = 0;
    while (std::getline(names, name)) {
        SCOPED_TRACE(name);
        ++variants;
        script = {};
        // Marks the end of the log so far, as the log goes on over all copies and an earlier
        // warning must not excuse a silent loss in this one.
        std::size_t logBefore = job.logLines().size();
        // Only the path is exchanged and the folder list loaded again. There is no new logon, so
        // damage that would make a logon fail does not end the test.
        reader.filePath = copies + name;
        loadFolderList(reader);
        for (std::size_t i = 0; i < reader.folderList.size(); ++i)
            convert(static_cast<int>(i));
        for (int reason : script.reasons)
            EXPECT_TRUE(reason == StatusWritten || reason == StatusNotWritten) << reason;
        // Seven items were stored: four and one in Inbox and two in Contacts. A higher number
        // would mean that a damaged link led the reader back over items it had already handed out.
        EXPECT_LE(script.handed.size(), 7u);
        auto lines = job.logLines();
        bool warned = false;
        for (std::size_t i = logBefore; i < lines.size(); ++i)
            if (lines[i].rfind("QP Warning: ", 0) == 0) {
                warned = true;
                warnings.push_back(lines[i]);
            }
        // Damage may fall on bytes that do not matter for reading. A copy without a warning is
        // accepted on condition that all seven items were handed over and reported as written.
        bool allRead = script.handed.size() == 7 && script.reasons == std::vector<int>(7, StatusWritten);
        EXPECT_TRUE(warned || allRead) << "an item not read comes with a warning";
    }
    // Without this an empty list of names would let the test pass with nothing examined.
    ASSERT_GT(variants, 0);
    // Looks at the warnings of all copies together, since a single copy need not bring out both
    // kinds.
    for (const char *expected : {"QP Warning: Invalid message signature (4)", "QP Warning: damaged item at offset "})
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                                [&](const std::string &line) { return line.rfind(expected, 0) == 0; }))
            << expected << " is among the warnings";
}

} // namespace
} // namespace qp::trf
