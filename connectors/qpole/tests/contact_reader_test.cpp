// The contact readers in one process: the CSV record reader fed whole and
// one byte at a time; the contact CSV reader on a table of the cases that
// matter (separators, quotes, repeated titles, label files, birthdays,
// lists, the header's line end, bad input), each checked against the
// folder count; and nickname caches made by make_nk2.py.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "connectors/qpole/byte_stream.h"
#include "connectors/qpole/contact_csv_reader.h"
#include "connectors/qpole/csv_record.h"
#include "connectors/qpole/nk2_reader.h"
#include "connectors/qpole/ole_state.h"
#include "connectors/qpole/switches.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "toolkit/toolkit_state.h"

namespace qp::qpole {
namespace {

// ---- The CSV record reader ----

struct RecordCase {
    const char *name;
    std::string text;
    // The record reader is told its separator; finding it from a header is left to the contact
    // reader.
    char separator;
    std::vector<std::vector<std::string>> records;
};

std::ostream &operator<<(std::ostream &out, const RecordCase &c) { return out << c.name; }

// Reads the text to its end and gives all its records. The chunk is the number of bytes the stream
// takes at a time, which must not change the result.
std::vector<std::vector<std::string>> recordsOf(const std::string &text, char separator, std::size_t chunk) {
    ByteStream in(memoryChunks(text), chunk);
    CsvRecordReader reader(in, separator);
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    while (reader.next(fields))
        records.push_back(fields);
    return records;
}

// The rules in short: a quote has a meaning only at the start of a field, and inside quotes a
// doubled one stands for one. Carriage returns are dropped even between quotes, so "b\r\nc"
// becomes b, line feed, c. Lines with nothing on them give no record, but ",,x," has three
// separators and so four fields. An unclosed quote takes everything up to the end of the input,
// line breaks included.
const RecordCase kRecordCases[] = {
    {"PlainFields", "a,b,c\nd,e,f\n", ',', {{"a", "b", "c"}, {"d", "e", "f"}}},
    {"SemicolonSeparator", "a;b,c\n", ';', {{"a", "b,c"}}},
    {"QuotedFieldKeepsQuoteSeparatorAndLineBreak",
     "\"say \"\"hi\"\",\nbye\",next\n",
     ',',
     {{"say \"hi\",\nbye", "next"}}},
    {"CrIsPassedOverEverywhere", "a\r,\"b\r\nc\"\r\n", ',', {{"a", "b\nc"}}},
    {"LastRecordWithoutLineEnd", "a,b\nc,d", ',', {{"a", "b"}, {"c", "d"}}},
    {"EmptyLinesAreNoRecords", "\n\r\na\n\n\nb\n", ',', {{"a"}, {"b"}}},
    {"EmptyFieldsKeepTheirPlace", ",,x,\n", ',', {{"", "", "x", ""}}},
    {"TextAfterTheClosingQuoteBelongsToTheField", "\"ab\"cd,e\n", ',', {{"abcd", "e"}}},
    {"UnbalancedQuoteRunsToTheEnd", "a,\"b,c\nd\n", ',', {{"a", "b,c\nd\n"}}},
    {"QuoteInsideAnUnquotedFieldStays", "a\"b,c\n", ',', {{"a\"b", "c"}}},
};

class QpoleCsvRecords : public ::testing::TestWithParam<RecordCase> {};

// With chunks of one byte, every pair such as a doubled quote or a carriage return and line feed
// is split between two chunks, so the reader has to carry its state across them.
TEST_P(QpoleCsvRecords, WholeAndByteByByte) {
    const RecordCase &c = GetParam();
    EXPECT_EQ(recordsOf(c.text, c.separator, 65536), c.records);
    EXPECT_EQ(recordsOf(c.text, c.separator, 1), c.records);
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleCsvRecords, ::testing::ValuesIn(kRecordCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The long field also spans about 25 chunks of 4096 bytes. The bytes past the limit must be read
// and dropped, not left in the stream, or "z" would not arrive as the third field. The counter
// counts fields that were cut, not bytes.
TEST(QpoleCsvRecordLimits, AFieldOfAHundredThousandBytesIsCutAt64000) {
    const std::string text = "x," + std::string(100000, 'y') + ",z\n";
    ByteStream in(memoryChunks(text), 4096);
    CsvRecordReader reader(in, ',');
    std::vector<std::string> fields;
    ASSERT_TRUE(reader.next(fields));
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[1].size(), kMaxCsvField);
    EXPECT_EQ(fields[2], "z");
    EXPECT_EQ(reader.fieldsCut(), 1);
}

// ---- Small rules ----

TEST(QpoleContactRules, NicknameCacheIsDecidedByTheFileName) {
    // The ending is looked for without regard to case and anywhere in the file name, so a further
    // ending after it does not matter.
    EXPECT_TRUE(isNicknameCachePath("/home/ann/Outlook.NK2"));
    EXPECT_TRUE(isNicknameCachePath("/home/ann/book.nk2.csv"));
    EXPECT_TRUE(isNicknameCachePath("cache.dat"));
    // Folder names must not decide. A search of the whole path would find ".dat" in ".data" here
    // and ".nk2" in the folder of the next line.
    EXPECT_FALSE(isNicknameCachePath("/home/ann/.data/contacts.csv"));
    EXPECT_FALSE(isNicknameCachePath("/srv/x.nk2/contacts.csv"));
}

// A date with a four-digit year in front is turned into month/day/year without leading zeros:
// 1970-03-09 becomes 3/9/1970. Text of any other shape, such as a year of three digits, passes
// unchanged.
TEST(QpoleContactRules, Birthdays) {
    EXPECT_EQ(birthdayText("1970-03-09"), "3/9/1970");
    EXPECT_EQ(birthdayText("1970/12/31"), "12/31/1970");
    EXPECT_EQ(birthdayText("09.03.1970"), "09.03.1970");
    EXPECT_EQ(birthdayText("999-01-02"), "999-01-02");
    EXPECT_EQ(birthdayText(""), "");
}

// A comma between quotes does not end a member, blanks after a comma are dropped, and empty
// members are left out, so ",,a@x," gives one member. An overlong member is cut to the limit, not
// discarded.
TEST(QpoleContactRules, ListMembers) {
    EXPECT_EQ(listMembers("a@x, \"Lee, Ann\" <ann@x>,b@x"),
              (std::vector<std::string>{"a@x", "\"Lee, Ann\" <ann@x>", "b@x"}));
    EXPECT_EQ(listMembers(",,a@x,"), (std::vector<std::string>{"a@x"}));
    EXPECT_EQ(listMembers(std::string(600, 'm')).front().size(), kListMemberLimit);
}

// A comma means the last name comes first. Otherwise the name is split at a blank, and an address
// is split at the dot in the part before the @. A single word becomes the last name and leaves the
// first name empty.
TEST(QpoleContactRules, Nk2Names) {
    struct Case {
        const char *name, *first, *last;
    };
    for (const Case &c :
         {Case{"Lee, Ann", "Ann", "Lee"}, Case{"Ann Lee", "Ann", "Lee"}, Case{"ann.lee@example.org", "ann", "lee"},
          Case{"carol", "", "carol"}, Case{"bob@example.org", "", "bob"}}) {
        std::string first, last;
        nk2Names(c.name, first, last);
        EXPECT_EQ(first + "|" + last, std::string(c.first) + "|" + c.last) << c.name;
    }
}

// ---- The readers in one process ----

struct Seen {
    // Recipients are written as type:name<address>, joined by commas, so a person's line ends with
    // the bar after the entry type.
    std::vector<std::string> contacts; // "first|last|email|title|birthday|entryType|recipients"
    std::vector<std::string> notes;    // the text part of each
    // The reason of each status call, in the order of the calls.
    std::vector<int> reasons;
    int refuseAt = -1; // the writer answers 1234 for this contact (0-based)
};

// The two callbacks below are plain functions with no argument that leads to the test object, so
// they leave what they see in this one static object. It outlives each test, and SetUp therefore
// has to clear it.
Seen &seen() {
    static Seen s;
    return s;
}

// Takes the writer's place in the request. It flattens the record into one line of text that a
// test can compare at once, and keeps the text part beside it under the same index.
int seeingWriter(MessageRecord *record, char *, char *workDir, int) {
    const ItemFields &f = record->Fields;
    std::string text = std::string(record::text(f.FirstName)) + "|" + std::string(record::text(f.LastName)) + "|" +
                       std::string(record::text(f.EmailAddress)) + "|" + std::string(record::text(f.Title)) + "|" +
                       std::string(record::text(f.Birthday)) + "|" + std::to_string(record::get(f.EntryType)) + "|";
    for (int i = 0; i < record::get(f.RecipientCount); ++i)
        text += (i ? "," : "") + std::to_string(record->Recipients[i]->Type) + ":" +
                std::string(record::text(record->Recipients[i]->Name)) + "<" +
                std::string(record::text(record->Recipients[i]->Address)) + ">";
    std::string notes;
    // The text of a part lies in a file named after the work folder, the message number and the
    // part's index. It is read during the call, so the tests depend on no file that remains
    // afterwards. With several text parts the last would be kept.
    for (int i = 0; i < record::get(f.PartCount); ++i)
        if (record->Parts[i] && record->Parts[i]->Kind == PartText)
            notes = qp::test::readFile(record::partFileName(workDir, f.MessageNumber, i));
    // Worked out before the contact is added, while the size of the list is still this contact's
    // index. A refused contact is added to the list as well.
    const bool refuse = static_cast<int>(seen().contacts.size()) == seen().refuseAt;
    seen().contacts.push_back(text);
    seen().notes.push_back(notes);
    return refuse ? WriteMsgItemFailed : 0;
}

int seeingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    seen().reasons.push_back(reason);
    return 0;
}

// Calls the contact readers directly, without a job or a qpcmd process, with the two callbacks
// above in the request. The option state is a member, so a test can set values before read() and
// look at them after it.
class ContactReaderWorld : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops what the previous test left in the static object. A test that sets refuseAt does
        // so in its body, after this.
        seen() = Seen{};
        record_ = std::make_unique<MessageRecord>();
        com_ResetObject(record_.get());
    }

    // Reads one contacts folder the way the engine would be asked to: toolkit state reset,
    // switches read, then work folder and limits set, and an entry of the contacts class pointing
    // at path. The contacts arrive in seen(), the messages in log().
    ConvertResult read(const std::string &path, const std::vector<std::string> &switches = {}) {
        toolkit::resetToolkitState();
        ReadSwitches(state_, switches);
        state_.GlobalWorkDir = job_.workDir();
        state_.ItemLimit = ::ItemLimit;
        SourceFolderEntry entry;
        entry.Name = "Contacts";
        entry.Path = path;
        entry.FolderClass = FolderContacts;
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = seeingWriter;
        request.statusCallback = seeingStatus;
        // The request wants a pointer to writable characters, so the path is kept in a member that
        // stays alive for the whole call.
        workDir_ = job_.workDir();
        request.workDir = workDir_.data();
        return ReadContactFolder(state_, request, entry);
    }
    // Takes the counting way, which hands nothing to the writer. Nickname caches use their normal
    // row reader with a null second argument, CSV files a function of their own. The tests hold
    // the result against what read() delivered.
    int count(const std::string &path) {
        state_.ContactSourcePath = path;
        return isNicknameCachePath(path) ? ReadNk2Rows(state_, nullptr) : CountCsvRecords(state_);
    }
    std::string log() const {
        std::string text;
        for (const std::string &line : job_.logLines())
            text += line + "\n";
        return text;
    }
    std::string file(const std::string &name) { return folder_.file(name); }

    qp::test::EngineJob job_;
    qp::test::TempDir folder_;
    OleState state_;
    std::unique_ptr<MessageRecord> record_;
    std::string workDir_;
};

// One contact file and what must come of it. An empty list of contacts means that the file is
// refused, which ContactsAndCount also expects to see in the result code.
struct CsvCase {
    const char *name;
    std::string text;
    std::string labels; // the folder's fieldlab.dat, when not empty
    std::vector<std::string> contacts;
    std::string logged = ""; // a line the log must hold
};

std::ostream &operator<<(std::ostream &out, const CsvCase &c) { return out << c.name; }

// Label files list e-mail, first name, last name: the numbers 3, 1, 2 take the address from column
// 3 and the names from 1 and 2, and the first line is then a contact. With titles instead of
// numbers the first line stays a header. A nickname becomes the title only of a list, which has
// entry type 1. The binary case gives its length, 17, because a plain literal would end at its
// first zero byte.
const CsvCase kCsvCases[] = {
    {"SemicolonHeaderSelectsTheSeparator",
     "First Name;Last Name;E-mail Address\nAnn;Lee, Jr;ann@example.org\n",
     "",
     {"Ann|Lee, Jr|ann@example.org|||0|"}},
    {"DoubledQuoteAndLineBreakInsideAField",
     "first name,notes,email\nAnn,\"say \"\"hi\"\"\nbye\",ann@example.org\n",
     "",
     {"Ann||ann@example.org|||0|"}},
    {"TheLaterOfTwoMatchingTitlesWins",
     "First Name,E-mail,first name\nEarly,a@example.org,Late\n",
     "",
     {"Late||a@example.org|||0|"}},
    {"AlternateTitles",
     "firstName,lastName,EmailAddress,jobTitle\nAnn,Lee,ann@example.org,Boss\n",
     "",
     {"Ann|Lee|ann@example.org|Boss||0|"}},
    {"LabelFileNumbersReadAFileWithoutHeader",
     "Ann,Lee,ann@example.org\nBob,Roe,bob@example.org\n",
     "3\n1\n2\n",
     {"Ann|Lee|ann@example.org|||0|", "Bob|Roe|bob@example.org|||0|"}},
    {"LabelFileTitlesReplaceTheDefaults",
     "Vorname,Mail\nAnn,ann@example.org\n",
     "Mail\nVorname\n",
     {"Ann||ann@example.org|||0|"}},
    {"Birthdays", "first name,Birthday\nA,1970-03-09\nB,09.03.1970\n", "", {"A||||3/9/1970|0|", "B||||09.03.1970|0|"}},
    {"ListOfTwoMembersWithItsNickname",
     "dlist,nickname,email\n\"Ann Lee <ann@example.org>, \"\"Roe, Bob\"\" <bob@example.org>\",Team,\n",
     "",
     {"|||Team||1|3:Ann Lee<ann@example.org>,3:Roe, Bob<bob@example.org>"}},
    {"NicknameOfAPersonIsNotTheTitle", "nickname,first name\nannie,Ann\n", "", {"Ann|||||0|"}},
    {"LastRecordWithoutLineEnd",
     "email,first name\na@example.org,A\nb@example.org,B",
     "",
     {"A||a@example.org|||0|", "B||b@example.org|||0|"}},
    {"HeaderWithLfLineEndKeepsItsLastTitle",
     "first name,email\nAnn,ann@example.org\n",
     "",
     {"Ann||ann@example.org|||0|"}},
    {"ShortHeaderNamingKnownTitles", "Name,Email\nAnn Lee,ann@example.org\n", "", {"Ann|Lee|ann@example.org|||0|"}},
    {"QuotedTitles",
     "\"First Name\",\"E-mail Address\"\r\n\"Ann\",\"ann@example.org\"\r\n",
     "",
     {"Ann||ann@example.org|||0|"}},
    {"Latin1FieldsBecomeUtf8", "first name,email\nRen\xe9,r@example.org\n", "", {"Ren\xc3\xa9||r@example.org|||0|"}},
    {"UnbalancedQuoteIsLogged",
     "first name,email\nAnn,\"ann@example.org\nBob,b@example.org\n",
     "",
     {"Ann||ann@example.org\nBob,b@example.org\n|||0|"},
     "a quoted field has no closing quote"},
    {"HeaderWithoutKnownTitlesIsRefused",
     "Primary Email,Display Name,Screen Name\na@x,A,a\n",
     "",
     {},
     "QP Error: contact source "},
    {"BinaryFileIsRefused",
     std::string("\x00\x01\x02\xff\xfe\x00garbage\x00\n\x80\x81", 17),
     "",
     {},
     "QP Error: contact source "},
    {"EmptyFileIsRefused", "", "", {}, "the file has no header line"},
};

class QpoleContactCsv : public ContactReaderWorld, public ::testing::WithParamInterface<CsvCase> {};

// Each table case is read and then counted, and both ways must arrive at the same number of
// contacts.
TEST_P(QpoleContactCsv, ContactsAndCount) {
    const CsvCase &c = GetParam();
    qp::test::writeFile(file("contacts.csv"), c.text);
    // The label file is found by its name beside the contact file; no switch names it here.
    if (!c.labels.empty())
        qp::test::writeFile(file("fieldlab.dat"), c.labels);
    const ConvertResult result = read(file("contacts.csv"));
    EXPECT_EQ(seen().contacts, c.contacts) << log();
    EXPECT_EQ(result.itemsOut, static_cast<int>(c.contacts.size()));
    // A file that gave no contact answers 1, one that was read answers 0.
    EXPECT_EQ(result.result, c.contacts.empty() ? 1 : 0);
    EXPECT_EQ(count(file("contacts.csv")), static_cast<int>(c.contacts.size()));
    if (!c.logged.empty()) {
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleContactCsv, ::testing::ValuesIn(kCsvCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The notes go through a text part and not through a field of the record, so they are checked on
// their own. The carriage return of the file is gone, while the line feed and the single quote
// from each doubled one remain.
TEST_F(ContactReaderWorld, NotesKeepTheQuoteAndTheLineBreak) {
    qp::test::writeFile(file("c.csv"), "first name,notes,email\nAnn,\"say \"\"hi\"\"\r\nbye\",ann@example.org\n");
    (void)read(file("c.csv"));
    ASSERT_EQ(seen().notes.size(), 1u);
    EXPECT_EQ(seen().notes[0], "say \"hi\"\nbye");
}

TEST_F(ContactReaderWorld, AFieldOfAHundredThousandBytesIsCutAndLogged) {
    // The address behind the long field must still arrive, which shows that the cut does not shift
    // the columns.
    qp::test::writeFile(file("c.csv"), "first name,notes,email\nAnn," + std::string(100000, 'n') + ",a@example.org\n");
    (void)read(file("c.csv"));
    ASSERT_EQ(seen().contacts.size(), 1u);
    EXPECT_EQ(seen().contacts[0], "Ann||a@example.org|||0|");
    // The notes end at their own limit, whereas the warning below speaks of the field limit of
    // 64000 bytes. The record number in it leaves out the header, so the first contact is record
    // 1.
    EXPECT_EQ(seen().notes[0].size(), kContactNotesLimit);
    EXPECT_NE(log().find("QP Warning: record 1 of " + file("c.csv") + ": 1 field(s) longer than 64000 bytes were cut"),
              std::string::npos)
        << log();
}

TEST_F(ContactReaderWorld, Utf8MarkTurnsTheUtf8FlagOnForTheRun) {
    // The literal is split after the mark because a hex escape takes every hex digit that follows:
    // the f of "first" would otherwise be read as part of the last byte.
    qp::test::writeFile(file("c.csv"), "\xef\xbb\xbf"
                                       "first name,email\nRen\xc3\xa9,r@example.org\n");
    (void)read(file("c.csv"));
    // The two bytes of the accented letter arrive unchanged. Taken for Latin-1, each would have
    // been encoded again, giving four bytes.
    EXPECT_EQ(seen().contacts, (std::vector<std::string>{"Ren\xc3\xa9||r@example.org|||0|"}));
    EXPECT_TRUE(state_.switches.utf8);
}

// Builds the file by hand: the byte order mark FE FF, then each ASCII character as a zero byte
// followed by the character, high byte first.
TEST_F(ContactReaderWorld, Utf16BigEndianIsDecoded) {
    const std::string text = "first name,email\nAnn,ann@example.org\n";
    std::string utf16 = "\xfe\xff";
    for (char c : text) {
        utf16.push_back('\0');
        utf16.push_back(c);
    }
    qp::test::writeFile(file("c.csv"), utf16);
    (void)read(file("c.csv"));
    EXPECT_EQ(seen().contacts, (std::vector<std::string>{"Ann||ann@example.org|||0|"}));
}

// The 2 in the message is the system's error number for a file that does not exist. A missing CSV
// file gives result 1, unlike a missing nickname cache further down, and counting it gives 0.
TEST_F(ContactReaderWorld, MissingSourceIsLogged) {
    const ConvertResult result = read(file("absent.csv"));
    EXPECT_EQ(result.result, 1);
    EXPECT_NE(log().find("QP Error: fopen failure 2 on file: " + file("absent.csv")), std::string::npos) << log();
    EXPECT_EQ(count(file("absent.csv")), 0);
}

TEST_F(ContactReaderWorld, LsubLogsEachContact) {
    qp::test::writeFile(file("c.csv"), "first name,last name,email\nAnn,Lee,ann@example.org\n");
    (void)read(file("c.csv"), {"/LSUB"});
    EXPECT_NE(log().find("CSV Contact: Ann Lee <ann@example.org>"), std::string::npos) << log();
}

// A web source that cannot be downloaded reads nothing, not even what an
// earlier download left in the work folder.
TEST_F(ContactReaderWorld, FailedDownloadReadsNoEarlierDownload) {
    // Stands in for what an earlier download left behind. The address below is port 1 of the local
    // machine, where no server is expected, so the download fails without needing a network.
    qp::test::writeFile(job_.workDir() + "temp.vcs", "first name,email\nStale,stale@example.org\n");
    const ConvertResult result = read("http://127.0.0.1:1/contacts.csv");
    EXPECT_TRUE(seen().contacts.empty());
    EXPECT_EQ(result.result, 1);
    EXPECT_NE(log().find("QP Error: the contact source http://127.0.0.1:1/contacts.csv could not be downloaded; no "
                         "contact is read"),
              std::string::npos)
        << log();
}

TEST_F(ContactReaderWorld, ListMembersStopAtTheRecipientCap) {
    // Of the three members the first two are kept and the third is dropped, while the list itself
    // is still handed on. A member that is a bare address serves as both name and address.
    state_.RecipientCap = 2;
    qp::test::writeFile(file("c.csv"), "dlist,nickname\n\"a@x, b@x, c@x\",Three\n");
    (void)read(file("c.csv"));
    EXPECT_EQ(seen().contacts, (std::vector<std::string>{"|||Three||1|3:a@x<a@x>,3:b@x<b@x>"}));
}

// A refusal does not end the reading: the second contact is still handed over. itemsOut counts
// both, so only the status reasons tell which one was not written.
TEST_F(ContactReaderWorld, RefusedContactIsReportedNotWritten) {
    seen().refuseAt = 0;
    qp::test::writeFile(file("c.csv"), "email\na@example.org\nb@example.org\n");
    const ConvertResult result = read(file("c.csv"));
    EXPECT_EQ(result.itemsOut, 2);
    EXPECT_EQ(seen().reasons, (std::vector<int>{StatusNotWritten, StatusWritten}));
}

// ---- Nickname caches ----

class QpoleNk2 : public ContactReaderWorld {
protected:
    // Passes a JSON layout to the script on its standard input and gives the path of the cache
    // made from it. Each property is a list of type, number and value. The path is the same on
    // every call, so a new cache replaces the one before.
    std::string make(const std::string &layout) {
        const std::string path = file("cache.nk2");
        const qp::test::CommandResult made = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/qpole/tests/make_nk2.py", path}, layout);
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        return path;
    }
};

// Rows with the address type SMTP or EX become contacts; the lower-case "smtp" row does not, which
// leaves three of four. The last row mixes in properties the reader has no use for: their lengths
// must be worked out correctly to reach the name and address behind them. The quotes around its
// address are removed, and the order of the properties does not matter.
TEST_F(QpoleNk2, SmtpAndExRowsAreContacts) {
    const std::string path = make(R"({"rows": [
      [[31, 12289, "Lee, Ann"], [31, 12290, "SMTP"], [31, 12291, "ann@example.org"], [3, 4094, 6]],
      [[30, 12289, "carol"], [30, 12290, "EX"], [30, 12291, "/o=Org/cn=carol"], [258, 4095, "0102"]],
      [[31, 12289, "Lower Case"], [31, 12290, "smtp"], [31, 12291, "lower@example.org"]],
      [[72, 1, "00112233"], [4354, 2, ["aa", "bbbb"]], [31, 12289, "Dan Roe"], [31, 12291, "\"dan@example.org\""],
       [64, 3, 0], [31, 12290, "SMTP"]]
    ]})");
    const ConvertResult result = read(path);
    EXPECT_EQ(seen().contacts, (std::vector<std::string>{"Ann|Lee|ann@example.org|||0|", "|carol|/o=Org/cn=carol|||0|",
                                                         "Dan|Roe|dan@example.org|||0|"}))
        << log();
    EXPECT_EQ(result.itemsOut, 3);
    EXPECT_EQ(count(path), 3);
}

// The length of a value of unknown type, here 153 or 0x99, cannot be known, so nothing behind it
// can be found. The first row keeps the type and address read before that point and becomes a
// contact without a name; its name and the whole second row are not read.
TEST_F(QpoleNk2, UnknownTypeEndsItsRowAndTheReading) {
    const std::string path = make(R"({"rows": [
      [[31, 12290, "SMTP"], [31, 12291, "a@example.org"], [153, 7, 0], [31, 12289, "Never Read"]],
      [[31, 12290, "SMTP"], [31, 12291, "b@example.org"]]
    ]})");
    (void)read(path);
    EXPECT_EQ(seen().contacts, (std::vector<std::string>{"||a@example.org|||0|"}));
    EXPECT_NE(log().find("holds a property of the unknown type 0x99"), std::string::npos) << log();
}

// A row cut short by the end of the file is not used; the rows before it are.
TEST_F(QpoleNk2, LengthsPastTheEndReadNothingBeyondTheFile) {
    struct Case {
        const char *name, *layout;
        // The number of rows that counting must report.
        int usable;
    };
    // The fourth number of a property replaces the length written in the file: 2147483647 is the
    // largest signed 32-bit value, and 4000000000 would turn negative in one. A row count of
    // 4000000000 over a single whole row still gives that row, since reading ends with the file.
    // The "cut" cases shorten the file to 60 and to 7 bytes.
    const Case cases[] = {
        {"TextLength", R"({"rows": [[[31, 12290, "SMTP"], [31, 12291, "x@y", 2147483647]]]})", 0},
        {"BinaryLength", R"({"rows": [[[31, 12290, "SMTP"], [258, 1, "00", 4000000000]]]})", 0},
        {"RowCount", R"({"rows": [[[31, 12290, "EX"], [31, 12291, "x"]]], "row_count": 4000000000})", 1},
        {"CutInsideAProperty", R"({"rows": [[[31, 12290, "EX"], [31, 12291, "x"]]], "cut": 60})", 0},
        {"CutInsideTheHeader", R"({"rows": [], "cut": 7})", 0},
    };
    for (const Case &c : cases) {
        const std::string path = make(c.layout);
        EXPECT_EQ(count(path), c.usable) << c.name;
    }
}

// A cache that is not there counts as an empty one: the result is 0, where a missing CSV file
// gives 1.
TEST_F(QpoleNk2, MissingCacheGivesNoContacts) {
    const ConvertResult result = read(file("absent.nk2"));
    EXPECT_EQ(result.itemsOut, 0);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(count(file("absent.nk2")), 0);
}

} // namespace
} // namespace qp::qpole
