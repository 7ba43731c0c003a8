// The PST connector's mail loop and message conversion inside a started
// engine job, on generated stores: the order of the engine's checks and
// what ends a folder, damaged items that fail alone, embedded messages,
// and the body and attachment rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "connectors/pst/convert_folder.h"
#include "connectors/pst/logon.h"
#include "connectors/pst/message_conversion.h"
#include "connectors/pst/tests/convert_folder_harness.h"
#include "connectors/pst/tests/qpost_job.h"
#include "qp/com_encoding.h"
#include "qp/com_record.h"
#include "tests/connectors/common/item_text.h"

namespace qp::pst::test {
namespace {

namespace fs = std::filesystem;

constexpr int kNoAttachmentLimit = 1000000;

// A written record, its part files read.
struct CapturedItem {
    // Either data or nested is filled, depending on the kind: an embedded message has a nested
    // record and no data of its own. A shared_ptr is used because CapturedItem is still incomplete
    // at this point.
    struct Part {
        int kind = 0;
        std::string name;
        std::string data;
        std::shared_ptr<CapturedItem> nested;
    };
    std::string subject;
    std::string sender; // "name <address>"
    int codePage = 0;
    std::vector<Part> parts;
};

// Copies a record while the writer callback is still running. The part files have to be read at
// that moment, because the tests expect an empty work folder once the conversion has returned.
CapturedItem capture(const MessageRecord &record, const std::string &workDir) {
    CapturedItem item;
    item.subject = record.Fields.Subject;
    item.sender = std::string(record.Fields.SenderName) + " <" + record.Fields.SenderAddress + ">";
    item.codePage = record::get(record.Fields.CodePage);
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        // A slot can be null. It is skipped without renumbering, since the index i is also part of
        // the name of the part's file.
        const PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        CapturedItem::Part out{part->Kind, part->Name, "", nullptr};
        // An embedded part is followed into its nested record, whose files are found by that
        // record's own MessageNumber in the same folder. An embedded part without a nested record
        // is kept with both data and nested empty.
        if (part->Kind == PartEmbedded && part->SubMessage)
            out.nested = std::make_shared<CapturedItem>(capture(*part->SubMessage, workDir));
        else if (part->Kind != PartEmbedded)
            out.data = qp::test::readFile(record::partFileName(workDir, record.Fields.MessageNumber, i));
        item.parts.push_back(std::move(out));
    }
    return item;
}

// What the writer and the StatusCallback heard.
struct Heard {
    // Filled before the scripted result is returned, so a subject the writer then fails is listed
    // here too.
    std::vector<std::string> written; // subjects handed to the writer
    std::vector<int> itemNumbers;
    // One entry for each status report, in order. It can be longer than written, because items
    // that are skipped or fail before the writer are reported as well.
    std::vector<int> reasons;
    std::vector<std::string> items;           // each written item's parts, nested records in brackets
    std::vector<CapturedItem> captured;       // each written item
    std::map<std::string, int> writerResults; // by subject; 0 when not listed
    int stopAfter = -1;                       // the callback asks to stop after this many reports
};
// The two callbacks below have no parameter for a test's own data, so they reach it through this
// pointer. The living MailReader sets it, which allows one reader at a time.
Heard *heard = nullptr;

// Gives the parts as one line of "Kind:Name" entries separated by spaces. A nested record follows
// its part in brackets, led by its subject, so a message holding "Inner" with a text body reads
// "Embedded:[Inner: Text:Message Text.txt]".
std::string partsOf(const MessageRecord &record) {
    std::string out;
    for (int i = 0; i < record::get(record.Fields.PartCount); ++i) {
        const PartRecord *part = record.Parts[i];
        if (!part)
            continue;
        out += (out.empty() ? "" : " ") + testconnector::partKindName(part->Kind) + ":" + part->Name;
        if (part->Kind == PartEmbedded && part->SubMessage)
            out += "[" + std::string(part->SubMessage->Fields.Subject) + ": " + partsOf(*part->SubMessage) + "]";
    }
    return out;
}

// The writer of these tests: it notes the item and then answers with the result scripted for its
// subject, or WriteMsgWritten when none is. Scripting goes by subject, so messages that are to be
// told apart need different ones.
int keepItem(MessageRecord *record, char *, char *workDir, int itemNumber) {
    heard->written.push_back(record->Fields.Subject);
    heard->captured.push_back(capture(*record, workDir));
    heard->itemNumbers.push_back(itemNumber);
    heard->items.push_back(partsOf(*record));
    const auto scripted = heard->writerResults.find(record->Fields.Subject);
    return scripted == heard->writerResults.end() ? WriteMsgWritten : scripted->second;
}

int keepReason(MessageRecord *, char *, int reason, int *, int *, int *stop) {
    heard->reasons.push_back(reason);
    // The count is compared after the new report was added, so stopAfter 1 asks for the stop
    // during the first report. The default of -1 fails the first test and leaves stop untouched.
    if (heard->stopAfter >= 0 && static_cast<int>(heard->reasons.size()) >= heard->stopAfter)
        *stop = 1;
    return 0;
}

// A store whose first folder under the top folder holds `messages` (JSON).
std::string inboxStore(const std::string &messages) {
    // The Inbox is placed below the top folder, and it is the only folder with content, so logOn
    // can expect a folder table of exactly one entry.
    return R"({"folders": [{"name": "Top of Personal Folders", "folders": [
      {"name": "Inbox", "class": "IPF.Note", "messages": [)" +
           messages + "]}]}]}";
}

// Three plain messages, a day apart.
const char *kThreeMessages = R"(
  {"subject": "Alpha", "sender": "Ann", "delivery": 133500000000000000, "body": "a"},
  {"subject": "Beta", "sender": "Bob", "delivery": 133500864000000000, "body": "b"},
  {"subject": "Gamma", "sender": "Cy", "delivery": 133501728000000000, "body": "c"})";

// Puts the recording callbacks on top of the harness. The constructor points heard at this
// reader's own notes and the destructor clears it, so a second reader has to be created after the
// first has gone, as the /DEDUP test does with its blocks.
class MailReader : public ConvertFolderHarness {
public:
    explicit MailReader(const std::string &parameters = "") : ConvertFolderHarness(parameters) { heard = &heard_; }
    ~MailReader() { heard = nullptr; }

    void logOn(const std::string &messages) {
        // An ASSERT in a helper leaves only that helper. When the logon fails the test is marked
        // as failed, but logOn still goes on to the size check and the calling test continues.
        logOnTo(generateStore(dir, "s.pst", inboxStore(messages)));
        ASSERT_EQ(state.folderTable.size(), 1u);
    }

    void logOnTo(const std::string &path) { ASSERT_EQ(logOnStore(path), LogonOk); }

    // Every folder of the table, in order.
    void convertAll() {
        // The results are dropped: tests that use this look at heard_ and the log. All folders add
        // to the same lists, so reasons and subjects of later folders follow those of earlier
        // ones.
        for (std::size_t i = 0; i < state.folderTable.size(); ++i)
            (void)convert("", static_cast<int>(i));
    }

    // By default converts the first folder of the table without a filter text. The folder number
    // is an index into state.folderTable, so a logon has to come first.
    ConvertFolderResult convert(const std::string &filter = "", int folderNumber = 0) {
        return convertFolder(keepItem, keepReason, folderNumber, filter, kNoAttachmentLimit);
    }

    Heard heard_;
};

// One run over Alpha, Beta and Gamma: the settings come first, then what the writer and the
// callback must have heard and the result of the folder.
struct FlowCase {
    const char *name;
    std::string parameters;                   // the job's; "{skip}" stands for the skip-subjects file
    std::string skipSubjects;                 // that file's lines
    std::string filter;                       // the filter text handed over (the engine reads /FILTER)
    std::map<std::string, int> writerResults; // by subject
    int stopAfter;
    int itemLimit;
    std::vector<std::string> written;
    std::vector<int> reasons;
    int result;
};

// Lets GoogleTest print a failing case by its name; without it the parameter would be shown as raw
// bytes.
std::ostream &operator<<(std::ostream &out, const FlowCase &c) { return out << c.name; }

class MailFlow : public ::testing::TestWithParam<FlowCase> {};

TEST_P(MailFlow, ChecksAndStopsInOrder) {
    const FlowCase &c = GetParam();
    qp::test::TempDir files;
    std::string parameters = c.parameters;
    // The path of the temporary folder is known only at run time, so the table holds the marker
    // "{skip}" and its six characters are replaced here: "/SKIPSUBS^{skip}" becomes "/SKIPSUBS^"
    // and the full path. The file is written before the engine job is started with these
    // parameters.
    if (const auto at = parameters.find("{skip}"); at != std::string::npos) {
        qp::test::writeFile(files.file("skipsubs.txt"), c.skipSubjects);
        parameters.replace(at, 6, files.file("skipsubs.txt"));
    }
    MailReader reader(parameters);
    reader.logOn(kThreeMessages);
    // Set between the logon and the conversion, so that the case's limit is in the state when the
    // folder is read.
    reader.state.ItemLimit = c.itemLimit;
    reader.heard_.writerResults = c.writerResults;
    reader.heard_.stopAfter = c.stopAfter;
    const ConvertFolderResult result = reader.convert(c.filter);
    EXPECT_EQ(reader.heard_.written, c.written);
    EXPECT_EQ(reader.heard_.reasons, c.reasons);
    EXPECT_EQ(result.result, c.result);
    // itemsOut counts items handed to the writer, not items it accepted: with Beta answered by
    // 1234 it is still 3.
    EXPECT_EQ(result.itemsOut, static_cast<int>(c.written.size()));
    // Item numbers count the items handed over, from 1.
    for (std::size_t i = 0; i < reader.heard_.itemNumbers.size(); ++i)
        EXPECT_EQ(reader.heard_.itemNumbers[i], static_cast<int>(i) + 1);
    // The folder's count stays 3 whatever was skipped or cut off; with ItemLimit 1 a single item
    // goes out and the record still says 3.
    EXPECT_EQ(record::get(reader.record->Fields.FolderItemCount), 3);
    EXPECT_EQ(reader.workFiles(), std::vector<std::string>{});
}

const std::vector<std::string> kAll = {"Alpha", "Beta", "Gamma"};

// Reasons line up with the messages: 0 is written, 2 outside the date range, 4 a skipped subject,
// 6 failed or filtered out. As 6 has two causes, the written list tells them apart: Beta is in it
// when the writer failed it and missing when the filter held it back. Items after a limit or a
// stop get no report at all. Writer result 1234 goes on to Gamma, while 1235 ends the folder. The
// three delivery times fall on 17 to 19 January 2024 (UTC), so the range of 1 January alone admits
// none.
INSTANTIATE_TEST_SUITE_P(
    Qpost, MailFlow,
    ::testing::Values(
        FlowCase{"EveryItemWritten", "", "", "", {}, -1, ItemLimit, kAll, {0, 0, 0}, 0},
        FlowCase{"ItemLimitOne", "", "", "", {}, -1, 1, {"Alpha"}, {0}, 0},
        FlowCase{"StopRequestEndsTheFolder", "", "", "", {}, 1, ItemLimit, {"Alpha"}, {0}, 0},
        FlowCase{"ItemFailedByTheWriter", "", "", "", {{"Beta", 1234}}, -1, ItemLimit, kAll, {0, 6, 0}, 0},
        FlowCase{"FolderStoppedByTheWriter",
                 "",
                 "",
                 "",
                 {{"Beta", 1235}},
                 -1,
                 ItemLimit,
                 {"Alpha", "Beta"},
                 {0, 6},
                 ConvertFolderAborted},
        FlowCase{"ListingLinePrefixSkipsUnderLsub",
                 "/LSUB^/SKIPSUBS^{skip}",
                 "OST/PST Subject=Beta, Sender=Bob\n",
                 "",
                 {},
                 -1,
                 ItemLimit,
                 {"Alpha", "Gamma"},
                 {0, 4, 0},
                 0},
        FlowCase{
            "BareSubjectDoesNotSkip", "/LSUB^/SKIPSUBS^{skip}", "Beta\n", "", {}, -1, ItemLimit, kAll, {0, 0, 0}, 0},
        FlowCase{"NoSubjectTestWithoutLsub",
                 "/SKIPSUBS^{skip}",
                 "OST/PST Subject=Beta\n",
                 "",
                 {},
                 -1,
                 ItemLimit,
                 kAll,
                 {0, 0, 0},
                 0},
        FlowCase{"DateRange", "/MSGDATE^1/1/2024-1/1/2024", "", "", {}, -1, ItemLimit, {}, {2, 2, 2}, 0},
        FlowCase{"Filter", "/FILTER^subject=!Beta", "", "", {}, -1, ItemLimit, {"Alpha", "Gamma"}, {0, 6, 0}, 0}),
    [](const ::testing::TestParamInfo<FlowCase> &info) { return std::string(info.param.name); });

// A rerun under /DEDUP finds the written items as duplicates; an item the
// writer failed (1234) was not recorded, so it goes again.
TEST(QpostMailReader, RerunUnderDedupFindsOnlyWrittenItems) {
    // Declared outside the blocks so that the duplicates file outlives the three readers that
    // share it.
    qp::test::TempDir files;
    const std::string parameters = "/DEDUP^" + files.file("dedup.dat");
    {
        // The block ends this reader and its engine job before the next one is started on the same
        // file.
        MailReader first(parameters);
        first.logOn(kThreeMessages);
        first.heard_.writerResults = {{"Beta", WriteMsgItemFailed}};
        (void)first.convert();
        EXPECT_EQ(first.heard_.reasons, (std::vector<int>{0, 6, 0}));
    }
    {
        MailReader second(parameters);
        second.logOn(kThreeMessages);
        (void)second.convert();
        // Reason 1 marks a duplicate. Alpha and Gamma were written in the first run, so only Beta
        // reaches the writer again, this time without a scripted failure.
        EXPECT_EQ(second.heard_.reasons, (std::vector<int>{1, 0, 1}));
        EXPECT_EQ(second.heard_.written, std::vector<std::string>{"Beta"});
    }
    MailReader third(parameters);
    third.logOn(kThreeMessages);
    (void)third.convert();
    // Beta was written by the second run and so is a duplicate now; nothing is left to hand over.
    EXPECT_EQ(third.heard_.reasons, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(third.heard_.written, std::vector<std::string>{});
}

// Each damaged message fails alone; the good ones around them are written
// and no part file is left behind.
TEST(QpostMailReader, DamagedItemsFailAlone) {
    MailReader reader;
    // Four kinds of damage stand between two good messages: a block trailer, a heap reference, an
    // attachment that leads back to its own message, and a recipient table with zeroed row
    // offsets. "Names itself" also has a good a.txt before the loop, so the check for leftover
    // files covers a message that fails with a usable attachment beside the bad one.
    reader.logOn(R"(
      {"subject": "Before", "body": "kept"},
      {"subject": "Bad block", "body": "x", "block_damage": {"trailer": {"sig": 1}}},
      {"subject": "Heap offset", "body": "x", "props": [{"id": 4096, "type": 31, "text": "y", "hnid": 960}]},
      {"subject": "Names itself", "body": "x", "attachments": [{"name": "a.txt", "text": "t"}, {"loop": "Inner"}]},
      {"subject": "Row size 0", "body": "x", "recipients": [{"name": "R", "address": "r@example.com"}],
       "recipient_table": {"rgib": [0, 0, 0, 0]}},
      {"subject": "After", "body": "kept", "attachments": [{"name": "b.txt", "text": "u"}]})");
    const ConvertFolderResult result = reader.convert();
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(reader.heard_.reasons, (std::vector<int>{0, 6, 6, 6, 6, 0}));
    // The damaged messages are missing here, unlike an item failed by the writer: their conversion
    // ends before the writer is called, and the callback still gets reason 6 for them.
    EXPECT_EQ(reader.heard_.written, (std::vector<std::string>{"Before", "After"}));
    EXPECT_EQ(reader.logCount("Exception processing message"), 4);
    EXPECT_EQ(reader.workFiles(), std::vector<std::string>{});
}

// A contents table that cannot be read: the folder's messages are found in
// the node tree instead; one that cannot be opened there fails alone, and
// the next folder is read.
TEST(QpostMailReader, UnreadableContentsTableIsReadThroughTheNodeTree) {
    MailReader reader;
    // The Inbox has both a broken contents table and one broken message, while Sent Items is
    // intact. That separates three outcomes: an item found without the table, an item that cannot
    // be opened, and a later folder that must not suffer.
    reader.logOnTo(generateStore(reader.dir, "s.pst", R"({"folders": [{"name": "Top of Personal Folders", "folders": [
      {"name": "Inbox", "class": "IPF.Note", "contents_table": {"btype": 188}, "messages": [{"subject": "Found"},
        {"subject": "Damaged", "block_damage": {"trailer": {"crc": 1}}}]},
      {"name": "Sent Items", "class": "IPF.Note", "messages": [{"subject": "Kept"}]}]}]})"));
    ASSERT_EQ(reader.state.folderTable.size(), 2u);
    reader.convertAll();
    EXPECT_EQ(reader.heard_.written, (std::vector<std::string>{"Found", "Kept"}));
    // The reports of both folders in one list: Found, Damaged, then Kept from Sent Items.
    EXPECT_EQ(reader.heard_.reasons, (std::vector<int>{0, StatusNotWritten, 0}));
    bool logged = false, found = false;
    for (const std::string &line : reader.job.logLines()) {
        // rfind with position 0 matches only at the start of the line; the end is left open
        // because the text of the error follows there.
        logged = logged || line.rfind("QP Error: cannot read the messages of folder Inbox: ", 0) == 0;
        // Compared as a whole line. Damaged is counted among the two found, as finding an item
        // comes before opening it.
        found = found || line == "QP Info: folder Inbox: 2 of its 2 items found without its table";
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(found);
}

// A chain of embedded messages `depth` deep below a message.
std::string nested(int depth) {
    // Built from the inside out: the innermost message is the only one with a body, and the loop
    // wraps it in one level after another. For depth 2, "Level 2" is put into "Level 1", and that
    // into "Top". A depth of 1 skips the loop.
    std::string inner = R"({"subject": "Level )" + std::to_string(depth) + R"(", "body": "x"})";
    for (int level = depth - 1; level >= 1; --level)
        inner = R"({"subject": "Level )" + std::to_string(level) + R"(", "attachments": [{"message": )" + inner + "}]}";
    return R"({"subject": "Top", "attachments": [{"message": )" + inner + "}]}";
}

TEST(QpostMailReader, EmbeddedMessagesNestAsRecords) {
    MailReader reader;
    // The second chain is exactly as deep as allowed and the third one level deeper, so the
    // reasons 0 and 6 below pin the limit from both sides.
    reader.logOn(nested(2) + "," + nested(kMaxEmbeddedDepth) + "," + nested(kMaxEmbeddedDepth + 1));
    (void)reader.convert();
    EXPECT_EQ(reader.heard_.reasons, (std::vector<int>{0, 0, 6}));
    ASSERT_EQ(reader.heard_.items.size(), 2u);
    // The subject "Top" does not appear, because partsOf starts with the parts of the record and
    // names only nested ones.
    EXPECT_EQ(reader.heard_.items[0], "Embedded:[Level 1: Embedded:[Level 2: Text:Message Text.txt]]");
    EXPECT_EQ(reader.workFiles(), std::vector<std::string>{});
}

// One message and the parts it must give, in the notation of partsOf, so that order, kind and name
// are all compared at once.
struct PartsCase {
    const char *name;
    std::string message; // JSON
    std::string parts;   // partsOf the written item
};

std::ostream &operator<<(std::ostream &out, const PartsCase &c) { return out << c.name; }

class MailParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(MailParts, FollowTheBodyAndAttachmentRules) {
    const PartsCase &c = GetParam();
    MailReader reader;
    reader.logOn(c.message);
    (void)reader.convert();
    // Stops here when the message was not handed over, since the next line reads the first item.
    ASSERT_EQ(reader.heard_.items.size(), 1u);
    EXPECT_EQ(reader.heard_.items[0], c.parts);
    EXPECT_EQ(reader.workFiles(), std::vector<std::string>{});
}

// The backslashes are doubled so that \r\n is still an escape when the text stands in the JSON;
// real line breaks inside a JSON string would not be valid.
const std::string kMime = "Content-Type: text/plain\\r\\nSubject: Inside\\r\\n\\r\\nThe inner text.\\r\\n";

// Neighbouring cases differ in one point. RTF that does not convert is dropped beside a text body
// but kept as Message.rtf when it is the only body. An attachment without a name that holds MIME
// is parsed, while one named noname.dat stays an attachment. For smime.p7m the content decides.
// Where MIME is parsed, its parts take the place of the item's own: "Message Text.txt" is gone and
// "Message Text" comes from the inner text.
INSTANTIATE_TEST_SUITE_P(
    Qpost, MailParts,
    ::testing::Values(
        PartsCase{"TextAndHtml", R"({"subject": "s", "body": "t", "html": "<html><body>h</body></html>"})",
                  "Text:Message Text.txt Html:HTML Part"},
        PartsCase{"RtfThatDoesNotConvertWithText", R"({"subject": "s", "body": "t", "rtf": "{\\rtf1 plain}"})",
                  "Text:Message Text.txt"},
        PartsCase{"RtfThatDoesNotConvertAlone", R"({"subject": "s", "rtf": "{\\rtf1 plain}"})",
                  "Attachment:Message.rtf"},
        PartsCase{"LowerCaseNonameIsAnAttachment",
                  R"({"subject": "s", "body": "t", "attachments": [{"name": "noname.dat", "text": ")" + kMime +
                      R"("}]})",
                  "Text:Message Text.txt Attachment:noname.dat"},
        PartsCase{"NonameHoldingMimeIsParsed",
                  R"({"subject": "s", "body": "t", "attachments": [{"text": ")" + kMime + R"("}]})",
                  "Removed:Internet Headers.txt Text:Message Text"},
        PartsCase{"SmimeHoldingMimeIsParsed",
                  R"({"subject": "s", "body": "t", "attachments": [{"name": "smime.p7m", "text": ")" + kMime +
                      R"("}]})",
                  "Removed:Internet Headers.txt Text:Message Text"},
        PartsCase{
            "BinarySmimeStaysAnAttachment",
            R"({"subject": "s", "body": "t", "attachments": [{"name": "smime.p7m", "data": "3082010906092a86"}]})",
            "Text:Message Text.txt Attachment:smime.p7m"},
        PartsCase{"RtfAttachmentThatDoesNotConvertStays",
                  R"({"subject": "s", "body": "t", "attachments": [{"name": "Message.rtf", "text": "{\\rtf1 x}"}]})",
                  "Text:Message Text.txt Attachment:Message.rtf"}),
    [](const ::testing::TestParamInfo<PartsCase> &info) { return std::string(info.param.name); });

// The HTML parts of the items (and of their nested records), with the
// code page of their record.
void htmlParts(const CapturedItem &item, std::vector<std::pair<int, std::string>> &out) {
    // The two tests are independent. HTML inside a nested record is paired with that record's code
    // page, not with that of the outer message, since charsetLine is later compared with the code
    // page of the pair.
    for (const auto &part : item.parts) {
        if (part.kind == PartHtml)
            out.emplace_back(item.codePage, part.data);
        if (part.nested)
            htmlParts(*part.nested, out);
    }
}

// The META line expected in the HTML for a code page, with the name taken from the same engine
// function the reader's names are compared with. For 20127, where that name is empty, it ends in
// charset=us-ascii.
std::string charsetLine(int codePage) {
    char name[256] = "";
    (void)com_iso_codepage(codePage, name);
    // The engine names US-ASCII with an empty text; the reader writes its common name.
    const std::string shown = name[0] == '\0' && codePage == 20127 ? "us-ascii" : name;
    return std::string("<META http-equiv=\"Content-Type\" content=\"text/html; charset=") + shown + "\">";
}

// The HTML that mail programs wrapped into the RTF bodies of these stores
// comes back as "HTML Part" with the item's code page named.
TEST(QpostMailFixtures, WrappedHtmlBodiesNameTheirCharset) {
    QP_REQUIRE_FIXTURES();
    for (const char *name : {"2003_compressable-encryption_quickquick.pst", "2003_high-encryption_quickquick.pst",
                             "2003_no-encryption_quickquick.pst"}) {
        SCOPED_TRACE(name);
        MailReader reader;
        reader.logOnTo(qp::test::fixturesDir() + "/pst/" + name);
        reader.convertAll();
        std::vector<std::pair<int, std::string>> html;
        for (const auto &item : reader.heard_.captured)
            htmlParts(item, html);
        // Without this an empty list would let the loop below pass unchecked.
        ASSERT_FALSE(html.empty());
        for (const auto &[codePage, text] : html) {
            EXPECT_NE(codePage, 0);
            // The charset line is demanded only of texts that contain an html tag, in upper or
            // lower case; for others a code page other than 0 is enough.
            if (findNoCase(text, "<html") != std::string::npos) {
                EXPECT_NE(text.find(charsetLine(codePage)), std::string::npos) << text.substr(0, 400);
            }
        }
        EXPECT_EQ(reader.logCount("Exception processing message"), 0);
    }
}

// Without /D286 an RTF body that holds no wrapped HTML stays out when the
// item has a text body; with it, the RTF converter makes its HTML.
TEST(QpostMailFixtures, RtfBodiesConvertOnlyUnderTheConverterSwitch) {
    QP_REQUIRE_FIXTURES();
    const std::string store = qp::test::fixturesDir() + "/pst/97_outlook_pass12345.pst";
    // Lists only the outer parts, as "Text:Message Text.txt;", without going into nested records.
    auto kindsOf = [](const CapturedItem &item) {
        std::string kinds;
        for (const auto &part : item.parts)
            kinds += testconnector::partKindName(part.kind) + ":" + part.name + ";";
        return kinds;
    };
    // Added up over the store and checked after both passes, because not each item needs an RTF
    // body that converts.
    int converted = 0;
    // The same store is read twice with only the switch changed, so a difference in the parts
    // comes from /D286.
    for (const bool converter : {false, true}) {
        SCOPED_TRACE(converter ? "/D286" : "default");
        MailReader reader(converter ? "/D286" : "");
        reader.logOnTo(store);
        reader.convertAll();
        ASSERT_FALSE(reader.heard_.captured.empty());
        for (const auto &item : reader.heard_.captured) {
            const std::string kinds = kindsOf(item);
            if (!converter) {
                EXPECT_EQ(kinds.find("HTML Part"), std::string::npos) << item.subject << " " << kinds;
            } else {
                // The comparison counts as 1 or 0, so this adds one for an item with converted
                // HTML.
                converted += kinds.find("Html:HTML Part") != std::string::npos;
            }
        }
    }
    EXPECT_GT(converted, 0);
}

// The embedded message of submessage.pst: a Kind 14 part whose nested
// record holds what pffexport writes for it.
TEST(QpostMailFixtures, EmbeddedMessageIsWhatPffexportExports) {
    QP_REQUIRE_FIXTURES();
    // "command -v" is built into the shell and is not a program of its own, hence the call through
    // sh.
    if (qp::test::runCommand({"sh", "-c", "command -v pffexport"}).exitCode != 0)
        GTEST_SKIP() << "pffexport is not installed (pff-tools)";
    const std::string store = qp::test::fixturesDir() + "/pst/submessage.pst";
    MailReader reader;
    reader.logOnTo(store);
    reader.convertAll();
    ASSERT_EQ(reader.heard_.captured.size(), 1u);
    const CapturedItem &item = reader.heard_.captured[0];
    // Points into the captured item, which stays unchanged while it is used. It stays null when no
    // embedded part is found, so it is checked before it is followed.
    const CapturedItem::Part *embedded = nullptr;
    for (const auto &part : item.parts)
        if (part.kind == PartEmbedded)
            embedded = &part;
    ASSERT_NE(embedded, nullptr);
    ASSERT_TRUE(embedded->nested);

    qp::test::TempDir out;
    ASSERT_EQ(qp::test::runCommand({"pffexport", "-q", "-t", out.file("x"), store}).exitCode, 0);
    std::string exported;
    // The export is searched for the headers file of the first message in the first attachment,
    // which avoids depending on how pffexport names the folders above it. The parent folder is
    // kept because Message.txt is read from there too.
    for (const auto &entry : fs::recursive_directory_iterator(out.path()))
        if (entry.path().string().find("Attachment00001/Message00001") != std::string::npos &&
            entry.path().filename() == "OutlookHeaders.txt")
            exported = entry.path().parent_path().string();
    ASSERT_FALSE(exported.empty());
    // The search text includes the tabs pffexport puts between label and value, so the subject has
    // to follow the label directly.
    const std::string headers = qp::test::readFile(exported + "/OutlookHeaders.txt");
    EXPECT_NE(headers.find("Subject:\t\t\t\t" + embedded->nested->subject), std::string::npos)
        << headers << "\nours: " << embedded->nested->subject;
    const std::string body = qp::test::readFile(exported + "/Message.txt");
    bool bodyFound = false;
    // One text part with exactly the exported bytes is enough; the nested record may have other
    // parts as well.
    for (const auto &part : embedded->nested->parts)
        bodyFound = bodyFound || (part.kind == PartText && part.data == body);
    EXPECT_TRUE(bodyFound) << body;
}

// Items kept in the top of the store are read as a folder named by the
// store, before its subfolders; empty system folders are not listed; the
// contacts of a mail folder are left to the contacts job.
TEST(QpostMailReader, TopItemsSystemFoldersAndContactsOfAMailFolder) {
    MailReader reader;
    // Covers four positions: an item directly in the store, an Inbox mixing mail with a contact
    // and a distribution list, a Views folder without items but with a subfolder, and a Finder
    // folder that has an item.
    reader.logOnTo(generateStore(reader.dir, "s.pst", R"({"name": "Ann's store",
      "messages": [{"subject": "At the top"}],
      "folders": [{"name": "Top of Personal Folders", "folders": [
        {"name": "Inbox", "class": "IPF.Note", "messages": [{"subject": "Mail"},
          {"class": "IPM.Contact", "subject": "Bob"}, {"class": "IPM.DistList", "subject": "Team"}]},
        {"name": "Views", "folders": [{"name": "Old"}]},
        {"name": "Finder", "messages": [{"subject": "Kept"}]}]}]})"));
    std::vector<std::string> listed;
    for (const FolderEntry &entry : reader.state.folderTable)
        listed.push_back(entry.Path + ":" + std::to_string(entry.FolderClass) + ":" + std::to_string(entry.ItemCount));
    // Entries read path:class:count. Inbox is listed twice, with all 3 of its items under class 0
    // and with its 2 contact items under class 1. Views is missing although its subfolder Old is
    // listed, and Finder is kept because it has an item.
    EXPECT_EQ(listed, (std::vector<std::string>{"Ann's store:0:1", "Inbox:0:3", "Inbox:1:2", "Old:0:0", "Finder:0:1"}));
    (void)reader.convert("", 0);
    (void)reader.convert("", 1);
    EXPECT_EQ(reader.heard_.written, (std::vector<std::string>{"At the top", "Mail"}));
    // The first 0 belongs to "At the top" in folder 0. The other three come from Inbox: 0 for Mail
    // and 3 for each of the two items left to the contacts job.
    EXPECT_EQ(reader.heard_.reasons, (std::vector<int>{0, 0, 3, 3}));
    // The log line has to appear exactly once with the number 2, so the items are summed up for
    // the folder and not logged one by one.
    EXPECT_EQ(reader.logCount("QP Info: 2 contacts and distribution lists of folder Inbox are left to the "
                              "contacts job"),
              1);
}

// A message that names no sender of its own is from the one it represents.
TEST(QpostMailReader, RepresentedSenderStandsInForAMissingSender) {
    MailReader reader;
    // Properties 66 and 101 carry the represented name and address in both messages. Only the
    // second has a sender of its own, which shows that the represented one fills a gap and does
    // not replace a sender.
    reader.logOn(R"({"subject": "On behalf", "props": [
      {"id": 66, "type": 31, "text": "Ann Archer"}, {"id": 101, "type": 31, "text": "ann@example.com"}]},
      {"subject": "Both", "sender": "Bob", "sender_address": "bob@example.com", "props": [
      {"id": 66, "type": 31, "text": "Ann Archer"}, {"id": 101, "type": 31, "text": "ann@example.com"}]})");
    (void)reader.convert();
    ASSERT_EQ(reader.heard_.captured.size(), 2u);
    EXPECT_EQ(reader.heard_.captured[0].sender, "Ann Archer <ann@example.com>");
    EXPECT_EQ(reader.heard_.captured[1].sender, "Bob <bob@example.com>");
}

} // namespace
} // namespace qp::pst::test
