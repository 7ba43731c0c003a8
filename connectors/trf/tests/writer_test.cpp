// The Transport File writer, judged by the independent checker: items of
// every kind with their parts, recipients and exceptions; folders found
// again or appended; placeholders for missing part files; items the format
// cannot hold; split files at /MAXTRF and before 4 GiB.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "connectors/trf/session.h"
#include "connectors/trf/stored_item.h"
#include "connectors/trf/tests/trf_test_support.h"
#include "connectors/trf/writer.h"
#include "qp/codes.h"

namespace qp::trf {
namespace {

using qp::test::EngineJob;
using test::TestRecord;

// Hashes in one call and writes each byte as two lowercase digits, high half first: 0x2f gives
// "2f", and the 20 bytes of a SHA-1 give 40 characters. The results are compared as strings with
// the checker's, so case and order matter.
std::string sha1Hex(const std::string &data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha1(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The same seed gives the same bytes, so a failure can be repeated. With the default low of 1 the
// values run from 1 to 255, which keeps zero bytes out of texts that may be handled as C strings;
// low 0 allows all 256 values.
std::string randomText(std::size_t size, unsigned seed, int low = 1) {
    std::mt19937 generator(seed);
    std::string out(size, '\0');
    for (auto &c : out)
        c = static_cast<char>(low + generator() % (256 - low));
    return out;
}

class WriterTest : public ::testing::Test {
protected:
    // ASSERT in SetUp keeps the test body from running when the file could not be created.
    void SetUp() override { ASSERT_EQ(createTransportFile(state, file, password), 0); }

    // Stores a mail item with one attachment of `data`.
    int storeMail(const std::string &subject, const std::string &data = "") {
        // Empty data adds no part at all, which differs from an attachment of length 0. The caller
        // must have a folder open, otherwise the result is WriteMsgStopFolder.
        TestRecord record(job.workDir());
        qp::record::setText(record.fields().Subject, subject);
        if (!data.empty())
            record.addPart("data.bin", PartAttachment, data);
        return storeItem(state, record.get(), job.workDir().c_str());
    }

    EngineJob job;
    // Built from job, so job must stay declared before it.
    std::string file = job.systemDir() + "archive.trf";
    std::string password = "correct horse";
    SessionState state;
};

TEST_F(WriterTest, ItemsOfEveryKind) {
    // One byte apart on either side of the chunk limit: 8000 bytes are expected back in one chunk,
    // 8001 in two.
    const std::string part8000 = randomText(8000, 1), part8001 = randomText(8001, 2);
    ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
    {
        TestRecord mail(job.workDir());
        qp::record::setText(mail.fields().Subject, "Quarterly report");
        qp::record::setText(mail.fields().GroupFolder, "Archive 2024");
        qp::record::setText(mail.fields().SenderAddress, "ann@example.org");
        mail.addRecipient(RecipTo, "Bob Roe", "bob@example.org");
        mail.addRecipient(RecipCc, "Cy Doe", "cy@example.org", 1);
        mail.addPart("Comments", PartText, "The figures.\r\n", "utf-8");
        mail.addPart("HTML Part", PartHtml, "<p>The figures.</p>", "windows-1252");
        mail.addPart("logo.png", PartAttachment, part8000, "", "logo@example.org");
        mail.addPart("big.bin", PartAttachment, part8001);
        mail.addPart("empty.txt", PartAttachment, "");
        EXPECT_EQ(storeItem(state, mail.get(), job.workDir().c_str()), WriteMsgWritten);

        // A no-op record reports success but stores nothing: the checker later counts one item in
        // Inbox and five in the whole file, not six.
        TestRecord keepAlive(job.workDir());
        keepAlive.fields().ObjectType = ObjectNoop;
        EXPECT_EQ(storeItem(state, keepAlive.get(), job.workDir().c_str()), WriteMsgWritten);
    }
    closeFolder(state);
    // Checked halfway because the root text in the header follows the last item stored; by the end
    // of the test it has been replaced.
    auto afterInbox = test::checkTransportFile(file, password);
    ASSERT_EQ(afterInbox.exitCode, 0) << afterInbox.errors;
    EXPECT_EQ(afterInbox.of("header")[0]["root"], "Archive 2024") << "the root text of the last item stored";

    ASSERT_EQ(openFolder(state, "Contacts", FolderContacts), 0);
    {
        TestRecord contact(job.workDir());
        contact.fields().ObjectType = ObjectContact;
        qp::record::setText(contact.fields().FirstName, "Dana");
        EXPECT_EQ(storeItem(state, contact.get(), job.workDir().c_str()), WriteMsgWritten);
    }
    closeFolder(state);
    ASSERT_EQ(openFolder(state, "Calendar", FolderCalendar), 0);
    {
        TestRecord meeting(job.workDir());
        meeting.fields().ObjectType = ObjectCalendar;
        qp::record::setText(meeting.fields().Subject, "Planning");
        meeting.addRecipient(RecipOrganizer, "Ann Lee", "ann@example.org");
        meeting.addBreakout(0, 133000000000000000ull, "Moved", "Room 2");
        meeting.addBreakout(1, 133000600000000000ull, "", "");
        // A count beyond the recipients the record holds: block A counts
        // what block B holds, and the record keeps its own count.
        meeting.fields().RecipientCount = 2;
        // The record claims two recipients but holds one. The file must say 1, while the caller's
        // record must still say 2 afterwards, so the correction may not be written back into it.
        EXPECT_EQ(storeItem(state, meeting.get(), job.workDir().c_str()), WriteMsgWritten);
        EXPECT_EQ(qp::record::get(meeting.fields().RecipientCount), 2);

        TestRecord contact(job.workDir());
        // A contact put into the calendar folder on purpose: unlike the recipient count, the
        // object type is changed in the caller's record, and the item is stored with type 2.
        contact.fields().ObjectType = ObjectContact;
        qp::record::setText(contact.fields().FirstName, "Eve");
        EXPECT_EQ(storeItem(state, contact.get(), job.workDir().c_str()), WriteMsgWritten);
        EXPECT_EQ(qp::record::get(contact.fields().ObjectType), ObjectCalendar)
            << "the record takes the folder's class";
    }
    closeFolder(state);
    ASSERT_EQ(openFolder(state, "Tasks", FolderTasks), 0);
    {
        TestRecord task(job.workDir());
        task.fields().ObjectType = ObjectTask;
        qp::record::setText(task.fields().Subject, "File the report");
        EXPECT_EQ(storeItem(state, task.get(), job.workDir().c_str()), WriteMsgWritten);
    }
    closeFolder(state);

    auto checked = test::checkTransportFile(file, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    EXPECT_EQ(checked.of("header")[0]["root"], "") << "the last item had no GroupFolder";
    auto folders = checked.of("folder");
    ASSERT_EQ(folders.size(), 4u);
    std::vector<std::string> summary;
    for (const auto &folder : folders)
        summary.push_back(folder["name"] + "/" + folder["class"] + "/" + folder["count"]);
    EXPECT_EQ(summary, (std::vector<std::string>{"Inbox/0/1", "Contacts/1/1", "Calendar/2/2", "Tasks/3/1"}));
    // The first folder record begins at 308 and takes 274 bytes, which puts the first item at 582.
    EXPECT_EQ(folders[0].number("offset"), 308);
    EXPECT_EQ(folders[0].number("firstItem"), 308 + 274) << "the first item follows its folder record";

    // Items come folder by folder: the mail, Dana, the meeting, Eve, the task. Index 2 is
    // therefore the meeting and index 3 the contact that became a calendar item.
    auto items = checked.of("item");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0]["subject"], "Quarterly report");
    EXPECT_EQ(items[0]["senderAddress"], "ann@example.org");
    EXPECT_EQ(items[1]["firstName"], "Dana");
    EXPECT_EQ(items[1]["objectType"], "1");
    EXPECT_EQ(items[3]["firstName"], "Eve");
    EXPECT_EQ(items[3]["objectType"], "2");
    EXPECT_EQ(items[2]["breakoutCount"], "2");
    EXPECT_EQ(items[2]["recipientCount"], "1");

    // Two from the mail and the organizer of the meeting; the recipient that was only claimed by
    // the count must not appear.
    auto recipients = checked.of("recipient");
    ASSERT_EQ(recipients.size(), 3u);
    EXPECT_EQ(recipients[1]["name"], "Cy Doe");
    EXPECT_EQ(recipients[1]["type"], "11");
    EXPECT_EQ(recipients[1]["status"], "1");
    EXPECT_EQ(recipients[2]["type"], "31");
    auto breakouts = checked.of("breakout");
    ASSERT_EQ(breakouts.size(), 2u);
    EXPECT_EQ(breakouts[0]["subject"], "Moved");
    EXPECT_EQ(breakouts[0]["location"], "Room 2");
    EXPECT_EQ(breakouts[0]["original"], "133000000000000000");
    // The flag passed as the first argument of addBreakout comes back as "deleted".
    EXPECT_EQ(breakouts[1]["deleted"], "1");

    auto parts = checked.of("part");
    ASSERT_EQ(parts.size(), 5u);
    struct Expected {
        const char *name, *contentId;
        int kind;
        std::size_t length;
        int chunks;
        int codePage;
        std::string sha1;
    };
    // In the order the parts were added. The code page follows the charset given to addPart:
    // "utf-8" gives 65001, "windows-1252" gives 1252, and attachments without one get 0. The empty
    // file is still a part, with no chunks and the digest of no data.
    const Expected expected[] = {
        {"Comments", "", PartText, 14, 1, 65001, sha1Hex("The figures.\r\n")},
        {"HTML Part", "", PartHtml, 19, 1, 1252, sha1Hex("<p>The figures.</p>")},
        {"logo.png", "logo@example.org", PartAttachment, 8000, 1, 0, sha1Hex(part8000)},
        {"big.bin", "", PartAttachment, 8001, 2, 0, sha1Hex(part8001)},
        {"empty.txt", "", PartAttachment, 0, 0, 0, sha1Hex("")},
    };
    // The ASSERT on five parts above keeps expected[i] within the array.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto &e = expected[i];
        EXPECT_EQ(parts[i]["name"], e.name);
        EXPECT_EQ(parts[i]["contentId"], e.contentId) << e.name;
        EXPECT_EQ(parts[i].number("kind"), e.kind) << e.name;
        EXPECT_EQ(parts[i].number("size"), static_cast<long long>(e.length)) << e.name;
        EXPECT_EQ(parts[i].number("length"), static_cast<long long>(e.length)) << e.name;
        EXPECT_EQ(parts[i].number("chunks"), e.chunks) << e.name;
        EXPECT_EQ(parts[i].number("codePage"), e.codePage) << e.name;
        EXPECT_EQ(parts[i]["sha1"], e.sha1) << e.name;
    }
}

TEST_F(WriterTest, FoldersAreFoundAgainByNameAndClass) {
    // Closed without an item, so its record has no first item yet, and the Inbox records are
    // written right after it. The later session has to fill that gap from further on in the file.
    ASSERT_EQ(openFolder(state, "Empty", FolderMail), 0);
    closeFolder(state);
    ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
    EXPECT_EQ(storeMail("first"), WriteMsgWritten);
    closeFolder(state);

    // A later session on the same file.
    SessionState later;
    // string::copy writes no terminator; the zeroed array, one longer than the path limit,
    // supplies it.
    char database[FilePathLimit + 1] = {}, info[8] = {};
    file.copy(database, file.size());
    ASSERT_EQ(logon(later, {password.c_str(), database, "", info, 1, 0, 0}), LogonOk);
    ASSERT_EQ(openFolder(later, "Empty", FolderMail), 0);
    TestRecord record(job.workDir());
    qp::record::setText(record.fields().Subject, "late");
    EXPECT_EQ(storeItem(later, record.get(), job.workDir().c_str()), WriteMsgWritten);
    closeFolder(later);
    ASSERT_EQ(openFolder(later, "Inbox", FolderContacts), 0) << "the same name in another class is another folder";
    closeFolder(later);

    auto checked = test::checkTransportFile(file, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    auto folders = checked.of("folder");
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[0]["name"], "Empty");
    EXPECT_EQ(folders[0]["count"], "1");
    // The item stored last comes first here, because the checker follows the folders in order and
    // not the position in the file.
    auto items = checked.of("item"); // in chain order: Empty's item first
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["subject"], "late");
    EXPECT_GT(items[0].number("offset"), items[1].number("offset"));
    EXPECT_EQ(folders[0]["firstItem"], items[0]["offset"]) << "set to the item, though other records lie between";
    EXPECT_EQ(folders[2]["name"], "Inbox");
    EXPECT_EQ(folders[2]["class"], "1");
    EXPECT_EQ(folders[2]["count"], "0");
}

// Under /DEDUP a run killed after it stored an item and before the job
// recorded it leaves the item's note; the next run, handed the item again
// (the same digest), counts the folder's last item as it, even when the
// item differs in what the digest leaves out (it was marked read since),
// and stores the items after it.
TEST_F(WriterTest, AnItemStoredBeforeItsRecordIsNotStoredAgain) {
    // Only the first digest byte is set, which is enough to tell these items apart. The unread
    // flag varies separately, so an item can change while its digest stays the same.
    auto store = [&](SessionState &session, const std::string &subject, int digest, int unread) {
        TestRecord record(job.workDir());
        qp::record::setText(record.fields().Subject, subject);
        record.fields().ItemDigest[0] = static_cast<unsigned char>(digest);
        record.fields().MsgUnRead = unread;
        return storeItem(session, record.get(), job.workDir().c_str());
    };
    state.switches.dedup = true;
    ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
    ASSERT_EQ(store(state, "first", 1, 1), WriteMsgWritten);
    ASSERT_EQ(store(state, "second", 2, 1), WriteMsgWritten);
    (void)state.writer.file.close(); // killed before "second" was recorded
    // Taken after the writer's file is closed under it; closeFolder is skipped, as it would be in
    // a killed run.
    const auto storedSize = std::filesystem::file_size(file);

    SessionState later;
    char database[FilePathLimit + 1] = {}, info[8] = {};
    file.copy(database, file.size());
    ASSERT_EQ(logon(later, {password.c_str(), database, "", info, 1, 0, 0}), LogonOk);
    later.switches.dedup = true;
    // The note belongs to Inbox, so the same digest in Sent must not count as already stored.
    // Doing this first also shows that work in another folder does not use up or spoil the note.
    ASSERT_EQ(openFolder(later, "Sent", FolderMail), 0);
    EXPECT_EQ(store(later, "second", 2, 0), WriteMsgWritten) << "another folder: stored";
    closeWrittenFolder(later);
    const auto sentSize = std::filesystem::file_size(file);
    EXPECT_GT(sentSize, storedSize);
    ASSERT_EQ(openFolder(later, "Inbox", FolderMail), 0);
    // The result is the same as for a real store, so the caller can record the item as done; only
    // the unchanged file size shows that nothing was written.
    EXPECT_EQ(store(later, "second", 2, 0), WriteMsgWritten);
    EXPECT_EQ(std::filesystem::file_size(file), sentSize) << "counted, not stored again";
    EXPECT_EQ(store(later, "third", 3, 1), WriteMsgWritten);
    closeWrittenFolder(later);

    auto checked = test::checkTransportFile(file, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    std::vector<std::string> subjects;
    for (auto &item : checked.of("item"))
        subjects.push_back(item["subject"]);
    // Grouped by folder: Inbox holds first, second and third, and the final "second" is the one in
    // Sent, although it was written before "third".
    EXPECT_EQ(subjects, (std::vector<std::string>{"first", "second", "third", "second"}));
}

TEST_F(WriterTest, MissingPartFileIsStoredAsThePlaceholder) {
    ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
    TestRecord record(job.workDir());
    // Part 0 has no file, part 1 is good and part 2 becomes a folder below, so a good part sits
    // between two placeholders and a shift in the numbering would show.
    record.addMissingPart("lost.doc");
    record.addPart("kept.txt", PartAttachment, "kept");
    // A folder where the part file should be cannot be read as one.
    record.addPart("folder.doc", PartAttachment, "");
    const std::string folderPart = qp::record::partFileName(job.workDir(), record.fields().MessageNumber, 2);
    ASSERT_TRUE(std::filesystem::remove(folderPart));
    // On Linux a folder can be opened for reading and fails only when it is read, so this takes
    // another route to the placeholder than a missing name does.
    ASSERT_TRUE(std::filesystem::create_directory(folderPart));
    // A part that cannot be read costs only that part: the item is stored and the loss is logged
    // as a warning.
    EXPECT_EQ(storeItem(state, record.get(), job.workDir().c_str()), WriteMsgWritten);
    closeFolder(state);

    EXPECT_TRUE(job.logHas("QP Warning: Unable to open part file for lost.doc"));
    EXPECT_TRUE(job.logHas("QP Warning: Unable to open part file for folder.doc"));
    auto checked = test::checkTransportFile(file, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    auto parts = checked.of("part");
    ASSERT_EQ(parts.size(), 3u);
    // The placeholder gets ".txt" added to the name, kind 0 and the fixed text as its data, with
    // the size of that text rather than of the lost file.
    for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(parts[i]["name"], i == 0 ? "lost.doc.txt" : "folder.doc.txt");
        EXPECT_EQ(parts[i]["kind"], "0");
        EXPECT_EQ(parts[i]["sha1"], sha1Hex(std::string(MissingPartText)));
        EXPECT_EQ(parts[i].number("size"), static_cast<long long>(MissingPartText.size()));
    }
    EXPECT_EQ(parts[1]["name"], "kept.txt");
}

// Preparing an item opens its part files, which stay open for the writing:
// a held file still reads after its name is gone. An item of more parts
// than the files it holds open measures the rest and reads them by name
// again. A part file of one chunk or less is read whole when it is planned
// and closed. Every part is stored whole either way.
TEST_F(WriterTest, PartFilesAreHeldOpenFromPreparationToWriting) {
    ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
    TestRecord record(job.workDir());
    std::vector<std::string> data;
    for (int i = 0; i < 130; ++i) {
        // Part 1 is small enough to be read whole when planned. The others start one byte above
        // the chunk limit and grow by 70 per index, so part 0 is limit + 1 and part 2 is limit +
        // 141; no two sizes are equal, and parts mixed up would be noticed.
        const std::size_t size = i == 1 ? 100 : ChunkPlainLimit + 1 + static_cast<std::size_t>(i) * 70;
        data.push_back(randomText(size, 10 + static_cast<unsigned>(i)));
        record.addPart("part" + std::to_string(i) + ".bin", PartAttachment, data.back());
    }
    {
        // The block ends before storeItem prepares the same record again, so the files held by
        // this plan are closed by then.
        auto item = prepareItem(state, *record.get(), job.workDir());
        ASSERT_TRUE(item) << item.message();
        ASSERT_EQ(item->parts.size(), 130u);
        const PartPlan &first = item->parts.front();
        EXPECT_TRUE(first.file.isOpen());
        EXPECT_FALSE(item->parts.back().file.isOpen()) << "beyond the files one item holds open";
        // On POSIX systems removing the name leaves an open file readable, so the read below can
        // succeed only through the handle opened during preparation.
        ASSERT_TRUE(std::filesystem::remove(first.sourcePath));
        // Ten bytes more than the file holds: the read must return the true length, not fill the
        // buffer or fail.
        std::vector<std::uint8_t> bytes(data[0].size() + 10);
        ASSERT_EQ(first.file.readAt(0, bytes), static_cast<long>(data[0].size()));
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(data[0].size())), data[0]);
        // Put back because storeItem below opens the part by name again; without it the part would
        // be stored as the placeholder.
        qp::test::writeFile(first.sourcePath, data[0]);

        const PartPlan &small = item->parts[1];
        EXPECT_FALSE(small.file.isOpen()) << "read whole when planned";
        EXPECT_EQ(small.memoryData, data[1]);
        EXPECT_EQ(small.dataLength, data[1].size());
    }
    EXPECT_EQ(storeItem(state, record.get(), job.workDir().c_str()), WriteMsgWritten);
    closeFolder(state);

    auto checked = test::checkTransportFile(file, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    auto parts = checked.of("part");
    ASSERT_EQ(parts.size(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(parts[i]["sha1"], sha1Hex(data[i])) << parts[i]["name"];
}

TEST_F(WriterTest, ItemsTheFormatCannotHoldAreRefusedWhole) {
    struct Case {
        const char *name;
        // A plain function pointer, so the cases below must be lambdas without captures; the work
        // folder is passed in for that reason.
        void (*fill)(TestRecord &, const std::string &workDir);
    };
    const Case cases[] = {
        {"block B above 65,536 plain bytes",
         [](TestRecord &r, const std::string &) {
             // The names and addresses alone come to 120 * 750 = 90,000 bytes, well above 65,536.
             for (int i = 0; i < 120; ++i)
                 r.addRecipient(RecipTo, std::string(500, 'n'), std::string(250, 'a'));
         }},
        {"block B beyond its 16-bit lengths once sealed",
         [](TestRecord &r, const std::string &) {
             // Exactly 65,536 plain bytes that do not compress: exceptions
             // of 540 bytes with random heads and texts, then one of 196.
             for (int i = 0; i <= 121; ++i) {
                 // Each exception takes its 28-byte head, both texts and 2 more bytes: 28 + 255 +
                 // 255 + 2 = 540, and the last 28 + 166 + 0 + 2 = 196. Together 121 * 540 + 196 =
                 // 65,536, so the plain size just passes and only the sealed length, at most
                 // 65,535 in 16 bits, can refuse it. A change to any of these sizes moves the case
                 // to another check.
                 std::size_t subject = i < 121 ? 255 : 166;
                 r.addBreakout(0, 0, randomText(subject, 100 + i), randomText(i < 121 ? 255 : 0, 300 + i));
                 // Random heads replace the regular ones addBreakout made, which would compress
                 // and could bring the block back under the limit. Low is 0 here because a head is
                 // binary and may hold zero bytes.
                 auto head = randomText(28, 500 + i, 0);
                 std::memcpy(r.get()->Breakouts[i], head.data(), head.size());
             }
         }},
        {"an embedded message that cannot be written",
         [](TestRecord &r, const std::string &workDir) {
             // Embedded messages are stored whole, built in the work folder
             // first; here their work file cannot be made.
             ASSERT_EQ(com_AllocPart(r.get()), 1);
             r.get()->Parts[0]->Kind = PartEmbedded;
             // The part is built by hand, so its count has to be set by hand too.
             r.fields().PartCount = 1;
             ASSERT_EQ(com_AllocSubMsg(r.get(), 0), 1);
             // A folder takes the work file's name, so creating the file fails.
             std::filesystem::create_directory(workDir + "trfmsg0.eml");
         }},
        {"a part that cannot fit below 4 GiB",
         [](TestRecord &r, const std::string &workDir) {
             // Adds an empty part first so that its file exists, then stretches that file to one
             // byte over 4 GiB. It is sparse and uses almost no disk, and the refusal has to come
             // from its size, before the data is read.
             r.addPart("huge.bin", PartAttachment, "");
             std::filesystem::resize_file(qp::record::partFileName(workDir, 0, 0), (std::uint64_t(1) << 32) + 1);
         }},
    };
    ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
    EXPECT_EQ(storeMail("before"), WriteMsgWritten);
    for (const auto &c : cases) {
        // Measured anew for each case, so a case that did write something does not make the
        // following ones fail too.
        auto size = std::filesystem::file_size(file);
        TestRecord record(job.workDir());
        qp::record::setText(record.fields().Subject, c.name);
        c.fill(record, job.workDir());
        EXPECT_EQ(storeItem(state, record.get(), job.workDir().c_str()), WriteMsgItemFailed) << c.name;
        EXPECT_EQ(std::filesystem::file_size(file), size) << c.name << ": nothing of it is written";
        EXPECT_FALSE(job.logLineStarting(std::string("QP Error: item \"") + c.name + "\" not stored: ").empty())
            << c.name;
    }
    // After four refusals the same open folder must still take an item, and the checker must find
    // the chain running from "before" straight to "after".
    EXPECT_EQ(storeMail("after"), WriteMsgWritten);
    closeFolder(state);
    auto checked = test::checkTransportFile(file, password);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    auto items = checked.of("item");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["subject"], "before");
    EXPECT_EQ(items[1]["subject"], "after");
}

TEST_F(WriterTest, OneFolderHolderAndNoItemWithoutAFolder) {
    EXPECT_EQ(storeMail("nowhere"), WriteMsgStopFolder);
    // A no-op needs no folder, since nothing is stored for it; a real item without one is turned
    // away with WriteMsgStopFolder.
    TestRecord keepAlive(job.workDir());
    keepAlive.fields().ObjectType = ObjectNoop;
    EXPECT_EQ(storeItem(state, keepAlive.get(), job.workDir().c_str()), WriteMsgWritten);

    ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
    SessionState other;
    // Only the path is set and no logon is done, so the refusal comes from openFolder itself when
    // it tries to take the file.
    other.filePath = file;
    EXPECT_EQ(openFolder(other, "Inbox", FolderMail), 1) << "the file is held while a folder is open";
    closeFolder(state);
}

// Splits: the files named, each file complete on its own, and no file
// passing the limit by more than one item.
class SplitTest : public WriterTest {
protected:
    // Stores `count` items of about 2 KB each into "Inbox".
    void storeItems(int count) {
        // An ASSERT in a helper leaves only the helper; the test goes on and fails at its own
        // checks.
        ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
        // Random data hardly compresses, so each item keeps its size of about 2 KB in the file and
        // the split points can be predicted.
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(storeMail("item " + std::to_string(i), randomText(2000, 50 + i)), WriteMsgWritten) << i;
        closeFolder(state);
    }
    // The subjects in each file, every file checked.
    std::vector<std::string> subjectsOf(const std::string &path, std::uint64_t limit) {
        auto checked = test::checkTransportFile(path, password);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(checked.exitCode, 0) << path << ": " << checked.errors;
        auto folders = checked.of("folder");
        EXPECT_EQ(folders.size(), 1u) << path;
        // The size check above does not stop the function, so folders[0] needs its own guard.
        if (!folders.empty()) {
            EXPECT_EQ(folders[0]["name"], "Inbox") << path;
        }
        std::vector<std::string> subjects;
        auto items = checked.of("item");
        for (std::size_t i = 0; i < items.size(); ++i) {
            subjects.push_back(items[i]["subject"]);
            if (i > 0) {
                // The start of an item is compared, not its end: an item that begins within the
                // limit may run past it, and the first item of a file is exempt so that one larger
                // than the limit can still be stored.
                EXPECT_LE(static_cast<std::uint64_t>(items[i].number("offset")), limit)
                    << path << ": only a file's first item may start past the limit";
            }
        }
        return subjects;
    }
    std::string splitName(int n) const { return job.systemDir() + "archive-" + std::to_string(n) + ".trf"; }
};

TEST_F(SplitTest, AFolderSpreadsOverNumberedFiles) {
    // With the first item at 582 and about 2 KB per item, item 1 still starts below 3000 and ends
    // beyond it, so item 2 opens the next file. Five items thus spread 2, 2 and 1 over three
    // files.
    state.switches.maxTrfSize = 3000;
    storeItems(5);
    EXPECT_TRUE(job.logHas("QP Warning: TRF full, continuing in " + splitName(2)));
    EXPECT_TRUE(job.logHas("QP Warning: TRF full, continuing in " + splitName(3)));
    EXPECT_FALSE(std::filesystem::exists(splitName(4)));

    std::vector<std::string> all;
    for (const auto &path : {file, splitName(2), splitName(3)}) {
        auto subjects = subjectsOf(path, 3000);
        EXPECT_FALSE(subjects.empty()) << path;
        // Appended in file order, so the comparison below catches an item that is lost, stored
        // twice or out of order at a split.
        all.insert(all.end(), subjects.begin(), subjects.end());
    }
    EXPECT_EQ(all, (std::vector<std::string>{"item 0", "item 1", "item 2", "item 3", "item 4"}));
}

TEST_F(SplitTest, NamesAlreadyOnDiskArePassedOver) {
    qp::test::writeFile(splitName(2), "someone else's file");
    state.switches.maxTrfSize = 3000;
    storeItems(3);
    EXPECT_EQ(qp::test::readFile(splitName(2)), "someone else's file");
    // Items 0 and 1 stay in the first file as in the test above. Item 2 goes to number 3, because
    // number 2 is taken by a file that must neither be overwritten nor continued.
    EXPECT_EQ(subjectsOf(splitName(3), 3000), (std::vector<std::string>{"item 2"}));
}

TEST_F(SplitTest, NeverPastFourGiBWhateverTheLimitSays) {
    // The largest value below 4 GiB, so the configured limit alone would still let an item start
    // in the grown file.
    state.switches.maxTrfSize = 0xFFFFFFFFull;
    // Creates the folder record before the file is stretched, so that storeItems finds Inbox
    // already there.
    ASSERT_EQ(openFolder(state, "Inbox", FolderMail), 0);
    closeFolder(state);
    // A file that has grown to just below 4 GiB (sparse, so the test stays small).
    std::filesystem::resize_file(file, (std::uint64_t(1) << 32) - 1000);
    storeItems(1);
    EXPECT_TRUE(job.logHas("QP Warning: TRF full, continuing in " + splitName(2)));
    // Only 1000 bytes are left below 4 GiB and the item needs about 2 KB, so it must move on
    // whole. The unchanged size shows that no part of it was written first.
    EXPECT_EQ(std::filesystem::file_size(file), (std::uint64_t(1) << 32) - 1000);
    EXPECT_EQ(subjectsOf(splitName(2), 0xFFFFFFFFull), (std::vector<std::string>{"item 0"}));
}

TEST(SplitNames, BaseNamesAndCounters) {
    // Stands in for the check on disk, so the naming is tested without files; this one reports
    // every name as free.
    auto none = [](const std::string &) { return false; };
    EXPECT_EQ(nextSplitName("/a/mail.trf", 2, none).path, "/a/mail-2.trf");
    // A counter already in the name is replaced, not extended: "mail-2" gives "mail-3" and not
    // "mail-2-3".
    EXPECT_EQ(nextSplitName("/a/mail-2.trf", 3, none).path, "/a/mail-3.trf");
    // Only the last "-3" is cut and the "-" inside "my-mail" stays. The extension is recognised in
    // any case and written back in lower case.
    EXPECT_EQ(nextSplitName("/a/my-mail-3.TRF", 4, none).path, "/a/my-mail-4.trf");
    // "-mail" is not a number, so it is part of the name and is kept.
    EXPECT_EQ(nextSplitName("/a/my-mail.trf", 2, none).path, "/a/my-mail-2.trf");
    EXPECT_EQ(nextSplitName("/a.trf.d/mail.dat", 2, none).path, "/a.trf.d/mail.dat-2.trf")
        << "only the file's own extension is cut";
    EXPECT_EQ(nextSplitName("/a-b/mail.trf", 3, none).path, "/a-b/mail-3.trf") << "a folder's \"-\" is never cut";
    auto taken = [](const std::string &name) { return name == "/a/mail-2.trf"; };
    SplitName next = nextSplitName("/a/mail.trf", 2, taken);
    EXPECT_EQ(next.path, "/a/mail-3.trf");
    // One past the number used, not past the one asked for: 2 was taken and 3 used, so the next
    // split starts at 4 without trying either again.
    EXPECT_EQ(next.nextCounter, 4);
}

} // namespace
} // namespace qp::trf
