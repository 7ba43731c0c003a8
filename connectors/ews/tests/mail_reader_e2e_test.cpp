// The EWS mail reader's loop against the fake EWS server, with the state
// set up directly (the logon's values, the folder table entry from the
// fake's own listing) and a recording writer in the process: GetItem
// batches of /D252, FindItem pages, the items it leaves out and why, the
// writer's refusals in the failed-items file, stops, dropped connections,
// an unavailable mailbox store and damaged answers. Every request passes
// the fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "connectors/ews/convert_folder.h"
#include "connectors/ews/element_value.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/tests/stored_answers.h"
#include "connectors/ews/tests/transport_fixture.h"
#include "tests/servers/fake_ews_server.h"

namespace qp::ews::test {
namespace {

// Runs ConvertFolder on folders of small seeded messages and compares what the writer received,
// which reasons were reported, which requests the server saw and what the log says. A test seeds
// its messages first, because start() launches the server on them and builds the folder table,
// with its item counts, from the server's listing. It then adjusts the settings and calls
// convert(), whose request carries recordWrite and recordStatus as callbacks. Both reach the
// running test through the global `recording`, which lives from SetUp to TearDown.
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "pw";

// What the writer saw of one item.
struct Written {
    std::string subject;
    int unread = 0;
    std::string categories, conversationIndex;
    int flagStatus = 0;
};

// Holds both the script and the result of a run: `answers` and `stopAtSubject` are set before
// convert() and steer the callbacks, which fill in the rest. Assigning {} resets both halves.
struct Recording {
    std::vector<Written> written;
    // One entry per reported item, in call order. An item that is left out adds a reason but no
    // entry in `written`, so the two lists can differ in length.
    std::vector<int> reasons;
    std::map<std::string, int> answers; // subject -> WriteMsg result
    std::string stopAtSubject;          // the StatusCallback asks to stop after this one
    int keepAliveItems = 0;
};
// The callbacks are plain functions and get no pointer to the fixture, so they find the running
// test's recording here. It is null outside a test, and only one test can use it at a time.
Recording *recording = nullptr;

// Stands in for the target's WriteMsg. It copies the fields it needs at once, because the request
// carries a single record for the whole folder and a kept pointer would not preserve this item's
// values.
int recordWrite(MessageRecord *record, char *, char *, int) {
    // A no-op record holds no message. Counting it apart keeps it out of `written`, whose subjects
    // the tests compare exactly.
    if (record->Fields.ObjectType == ObjectNoop) {
        ++recording->keepAliveItems;
        return 0;
    }
    Written w;
    w.subject = record->Fields.Subject;
    w.unread = record->Fields.MsgUnRead;
    w.categories = record->Fields.Categories;
    w.conversationIndex = record->Fields.ConversationIndex;
    w.flagStatus = record->Fields.FlagStatus;
    // Recorded before the answer is looked up, so a refused item appears in `written` too. A
    // subject without an entry in `answers` gets 0.
    recording->written.push_back(w);
    auto answer = recording->answers.find(w.subject);
    return answer == recording->answers.end() ? 0 : answer->second;
}

int recordStatus(MessageRecord *record, char *text, int reason, int *, int *, int *stop) {
    // A keepalive call reports no item; recording its reason would break the item-by-item
    // comparison of `reasons`.
    if (std::string(text) == "keepalive")
        return 0;
    recording->reasons.push_back(reason);
    // The reason is already recorded, so the item that triggers the stop still counts. The record
    // can be null, and an empty stopAtSubject means no stop, even for an item with an empty
    // subject.
    if (record && !recording->stopAtSubject.empty() && recording->stopAtSubject == record->Fields.Subject)
        *stop = 1;
    return 0;
}

// The quoted value after each `marker` of `text`.
std::vector<std::string> valuesAfter(const std::string &text, const std::string &marker) {
    std::vector<std::string> values;
    // Searching on from one character past the last hit finds each marker once. A value without a
    // closing quote runs to the end of the text.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        values.push_back(text.substr(start, text.find('"', start) - start));
    }
    return values;
}

// Replaces whatever is not a letter or digit, so "lost too" becomes "lost-too". Subjects that
// differ only in such characters share an id.
std::string messageId(std::string subject) {
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be.
    for (char &c : subject)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '-';
    return subject;
}

// Builds the same bytes for the same subject and body, with a fixed date and an id derived from
// the subject. The empty line before the body ends the headers, so a subject must not contain a
// line break.
std::string message(const std::string &subject, const std::string &body = "text\r\n") {
    return "From: Bob <bob@contoso.example>\r\nTo: ann@contoso.example\r\nSubject: " + subject +
           "\r\nDate: Tue, 02 Mar 2021 09:30:00 +0000\r\nMessage-ID: <" + messageId(subject) +
           "@contoso.example>\r\n\r\n" + body;
}

// Adds the fake server, the record and the callbacks to the transport fixture. The order is seed,
// start, settings, convert: start() itself sets the authentication and SleepSeconds, so a test's
// own values for those must follow it.
class MailReaderTest : public TransportTest {
protected:
    void SetUp() override {
        TransportTest::SetUp();
        recording = &recording_;
        record_.setWorkDir(job_.workDir());
    }
    void TearDown() override {
        // Cleared before the base class tears down, so the global does not outlive the test's own
        // recording.
        recording = nullptr;
        TransportTest::TearDown();
    }
    // Adds a message (and its properties, when given) to a seeded folder.
    void seed(const std::string &folder, const std::string &name, const std::string &text,
              const std::string &properties = "") {
        // The folder's name becomes a directory below the seed root, and the properties go beside
        // the message under its full name plus .json: m1.eml and m1.eml.json.
        const std::string path = seed_.path() + folder + "/";
        std::filesystem::create_directories(path);
        qp::test::writeFile(path + name + ".eml", text);
        if (!properties.empty())
            qp::test::writeFile(path + name + ".eml.json", properties);
    }
    // Returns false when the server does not run, so that the caller can print server_->why().
    // `answers` is pasted as it stands into the server's JSON configuration and must be a JSON
    // array.
    bool start(const std::string &answers = "[]") {
        server_ = std::make_unique<qp::test::FakeEwsServer>(seed_.path(), kUser, kPassword,
                                                            R"({"auth": ["Basic"], "answers": )" + answers + "}");
        if (!server_->running())
            return false;
        state_.logon.gEwsUrl = server_->url();
        state_.logon.gEWSUser = kUser;
        state_.logon.gPassword = kPassword;
        state_.logon.gWorkDir = job_.workDir();
        // Must agree with the "auth" list given to the server above, which offers Basic only.
        state_.settings.gHttpAuth = CURLAUTH_BASIC;
        state_.settings.SleepSeconds = 1;
        // The folder table as the logon fills it: the fake's top folders.
        const std::string answer = file("folders.xml");
        // A real request over the state, so address, user, password and authentication have to be
        // set before it. It uses EXPECT because GoogleTest's ASSERT macros return without a value
        // and do not compile in a function returning bool.
        EXPECT_EQ(SoapRequest(state_, "FindFolder", "Traversal=\"Shallow\"",
                              "<FolderShape>\n<t:BaseShape>Default</t:BaseShape>\n</FolderShape>\n"
                              "<ParentFolderIds>\n<t:DistinguishedFolderId Id=\"msgfolderroot\"/>\n"
                              "</ParentFolderIds>\n",
                              answer, "", ""),
                  1);
        const std::string text = qp::test::readFile(answer);
        const std::string marker = "<t:FolderId Id=\"";
        for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            // Cuts out the text from one FolderId to the end of its folder, so the name and count
            // read from it belong to that same id.
            const std::string rest = text.substr(at, text.find("</t:Folder>", at) - at);
            folder_info entry;
            // `rest` starts with the marker, so the id begins at marker.size() and ends before the
            // next quote.
            entry.FolderId = rest.substr(marker.size(), rest.find('"', marker.size()) - marker.size());
            std::string name, count;
            (void)ReadElementValue(rest, "DisplayName", name, 250);
            (void)ReadElementValue(rest, "TotalCount", count, 20);
            // These folders lie at the top level, where a path is just the name, so the three path
            // fields are equal. folderNumber() searches SortPath.
            entry.SortPath = entry.HierarchyPath = entry.DisplayPath = name;
            // std::stoi throws on an empty text, so a folder whose count could not be read ends
            // the test here and is not taken for an empty folder.
            entry.TotalCount = std::stoi(count);
            state_.folders.entries.push_back(entry);
        }
        return true;
    }
    // The number ConvertRequest takes is the position in the folder table. ADD_FAILURE marks the
    // test as failed without returning, which is why a value must still follow it.
    int folderNumber(const std::string &name) const {
        for (std::size_t i = 0; i < state_.folders.entries.size(); ++i)
            if (state_.folders.entries[i].SortPath == name)
                return static_cast<int>(i);
        ADD_FAILURE() << "no folder " << name;
        return -1;
    }
    // Each call builds a new request but works on the same state, record and recording. A second
    // call in one test therefore adds to the first one's subjects and reasons unless the recording
    // is reset.
    ConvertOutcome convert(const std::string &name) {
        ConvertRequest request;
        request.record = record_.get();
        request.writeMsg = recordWrite;
        request.folderNumber = folderNumber(name);
        request.writeText = writeText_;
        request.filterText = filterText_;
        request.workDir = job_.workDir();
        request.statusCallback = recordStatus;
        return ConvertFolder(state_, request);
    }
    std::vector<std::string> subjects() const {
        std::vector<std::string> out;
        for (const Written &w : recording_.written)
            out.push_back(w.subject);
        return out;
    }
    // The number of ItemIds of each GetItem request, in order.
    std::vector<int> getItemBatches() const {
        std::vector<int> sizes;
        // The server's list also holds the FindFolder of start() and the listings, so only GetItem
        // counts here. A repeated request counts again: one dropped answer gives two entries.
        for (const auto &request : server_->requests())
            if (request.operation == "GetItem") {
                int count = 0;
                // The space after the element's name matters: without it the enclosing <t:ItemIds>
                // form would match as well.
                for (std::size_t at = request.body.find("<t:ItemId "); at != std::string::npos;
                     at = request.body.find("<t:ItemId ", at + 1))
                    ++count;
                sizes.push_back(count);
            }
        return sizes;
    }
    void expectSchemaValid() const {
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }
    // Starts the job again in its own folders with these "^"-separated
    // parameters, for the engine's checks that take theirs at the start
    // (/DEDUP); the fixture's job ends it.
    void restartJob(const std::string &parameters) {
        // Ends the running job before the next one begins. `job_` itself stays, so its folder
        // names remain valid for the new job.
        com_Terminate();
        std::string text = parameters + "^/LTEXT", system = job_.systemDir(), work = job_.workDir();
        // The engine takes writable char pointers, hence the copies. The folder buffers start as
        // 256 zeros, so a path of up to 255 characters stays terminated; the parameter text has
        // its exact length and gets its zero separately.
        std::vector<char> textBuffer(text.begin(), text.end()), systemBuffer(256, '\0'), workBuffer(256, '\0');
        textBuffer.push_back('\0');
        std::copy(system.begin(), system.end(), systemBuffer.begin());
        std::copy(work.begin(), work.end(), workBuffer.begin());
        com_Initialize(systemBuffer.data(), workBuffer.data(), textBuffer.data(), qp::test::binDir().c_str());
    }
    bool logHolds(const std::string &part) const {
        for (const std::string &line : log())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    // Declared before the server, so it is destroyed after it: the folder outlives the server that
    // was started on it.
    qp::test::TempDir seed_;
    std::unique_ptr<qp::test::FakeEwsServer> server_;
    TestRecord record_;
    Recording recording_;
    char writeText_[8] = "";
    char filterText_[8] = "";
};

TEST_F(MailReaderTest, BatchesOfThreeEachItemWithItsOwnProperties) {
    QP_REQUIRE_FIXTURES();
    // Only odd items get properties. An even item between them would show a neighbour's categories
    // or flag if the reader mixed up the items of a batch.
    for (int i = 1; i <= 7; ++i)
        seed("Inbox", "m" + std::to_string(i), message("item " + std::to_string(i)),
             i % 2
                 ? R"({"is_read": true, "categories": ["Odd", "Item )" + std::to_string(i) +
                       R"("], "flag_status": 2, "conversation_index": "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAAACDDAAALrsZw=="})"
                 : "");
    ASSERT_TRUE(start()) << server_->why();
    // Seven items in batches of three make GetItem requests of 3, 3 and 1 ids.
    state_.settings.d252 = 3;
    const ConvertOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 7);
    EXPECT_EQ(getItemBatches(), (std::vector<int>{3, 3, 1}));
    ASSERT_EQ(recording_.written.size(), 7u);
    for (int i = 1; i <= 7; ++i) {
        const Written &w = recording_.written[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(w.subject, "item " + std::to_string(i));
        EXPECT_EQ(w.unread, i % 2 ? 0 : 1) << w.subject;
        EXPECT_EQ(w.categories, i % 2 ? "Odd;Item " + std::to_string(i) : "") << w.subject;
        // The seeded flag_status of 2 is expected as 1 in the record, and an item without
        // properties as 0.
        EXPECT_EQ(w.flagStatus, i % 2 ? 1 : 0) << w.subject;
        // The seeded value holds 31 bytes once decoded; the record is expected to hold only the
        // first 22, encoded again with new padding.
        EXPECT_EQ(w.conversationIndex, i % 2 ? "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAA==" : "") << w.subject;
    }
    EXPECT_EQ(recording_.reasons, std::vector<int>(7, StatusWritten));
    EXPECT_TRUE(logHolds("Calendar response messages skipped: 0"));
    // The reader's working files must be gone from the work folder once ConvertFolder returns.
    for (const char *name : {"itemids.tmp", "message.xml", "getitems.xml", "message.eml", "messages.xml"})
        EXPECT_FALSE(std::filesystem::exists(file(name))) << name;
    expectSchemaValid();
}

TEST_F(MailReaderTest, ListingOfMoreThanAThousandItemsTakesThreePages) {
    QP_REQUIRE_FIXTURES();
    for (int i = 0; i < 1234; ++i) {
        char name[16];
        // Padding to four digits makes the order of the file names equal to the order of the
        // numbers, so the last item written can be checked by name.
        std::snprintf(name, sizeof name, "%04d", i);
        seed("Generated", name, message(std::string("generated ") + name));
    }
    ASSERT_TRUE(start()) << server_->why();
    // 1234 items in batches of 100 make twelve full requests and one of 34, the 13 expected below.
    state_.settings.d252 = 100;
    const ConvertOutcome outcome = convert("Generated");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 1234);
    std::vector<std::string> offsets;
    for (const auto &request : server_->requests())
        if (request.operation == "FindItem")
            for (const std::string &value : valuesAfter(request.body, "Offset=\""))
                offsets.push_back(value);
    // Pages of 500 start at 0, 500 and 1000; the third holds the remaining 234 items, and no
    // further page is asked for.
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "500", "1000"}));
    EXPECT_EQ(getItemBatches().size(), 13u);
    EXPECT_EQ(recording_.written.back().subject, "generated 1233");
    expectSchemaValid();
}

// Describes the second of three messages, the settings it is read under and the outcome expected
// for all three.
struct ItemCase {
    const char *name;
    std::string properties; // the second item's sidecar
    std::string text;       // the second item's message
    bool d273 = false;
    std::string d325;
    std::vector<std::string> written;
    std::vector<int> reasons;
    // An empty text skips the log check. It must not be null, as the test reads its first
    // character.
    const char *logPart;
    int skippedResponses;
};
void PrintTo(const ItemCase &c, std::ostream *out) { *out << c.name; }

// WithParamInterface adds the parameter to a fixture that is already a GoogleTest class; deriving
// from TestWithParam as well would bring in that base class twice.
class MailItemsTest : public MailReaderTest, public ::testing::WithParamInterface<ItemCase> {};

TEST_P(MailItemsTest, EachItemIsReportedWithItsReason) {
    const ItemCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    // Ordinary messages on both sides of the tested one show that leaving an item out neither ends
    // the folder nor shifts its reason onto a neighbour.
    seed("Inbox", "1", message("first"));
    seed("Inbox", "2", c.text, c.properties);
    seed("Inbox", "3", message("third"));
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.d273 = c.d273;
    state_.settings.d325 = c.d325;
    // Puts the tested item at the end of the first batch, so "third" also proves that the next
    // batch is still fetched.
    state_.settings.d252 = 2;
    const ConvertOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(subjects(), c.written);
    EXPECT_EQ(recording_.reasons, c.reasons);
    if (c.logPart[0]) {
        EXPECT_TRUE(logHolds(c.logPart)) << c.logPart;
    }
    // Only a meeting request that is left out raises this counter; contacts, calendar texts and
    // prefix matches report the same reason, 6, but must leave it at 0.
    EXPECT_EQ(state_.reader.calendarResponsesSkipped, c.skippedResponses);
    expectSchemaValid();
}

// The two meeting rows differ in input only by d273, which turns the skipped request into a
// written one. SubjectPrefix shows that case is ignored: "[DRAFT]" matches "[draft] plan".
INSTANTIATE_TEST_SUITE_P(Items, MailItemsTest,
                         ::testing::Values(ItemCase{"NonMessage",
                                                    R"({"item_class": "IPM.Contact", "no_mime": true})",
                                                    message("contact"),
                                                    false,
                                                    "",
                                                    {"first", "third"},
                                                    {0, 6, 0},
                                                    "QP Info: non-message found in folder - skipped",
                                                    0},
                                           ItemCase{"MeetingRequestSkipped",
                                                    R"({"item_class": "IPM.Schedule.Meeting.Request"})",
                                                    message("invite"),
                                                    false,
                                                    "",
                                                    {"first", "third"},
                                                    {0, 6, 0},
                                                    "Calendar response messages skipped: 1",
                                                    1},
                                           ItemCase{"MeetingRequestMigratedUnderD273",
                                                    R"({"item_class": "IPM.Schedule.Meeting.Request"})",
                                                    message("invite"),
                                                    true,
                                                    "",
                                                    {"first", "invite", "third"},
                                                    {0, 0, 0},
                                                    "",
                                                    0},
                                           ItemCase{"CalendarEntryText",
                                                    "",
                                                    "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n",
                                                    false,
                                                    "",
                                                    {"first", "third"},
                                                    {0, 6, 0},
                                                    "QP Info: skipping VCALENDAR or VCARD entry",
                                                    0},
                                           ItemCase{"SubjectPrefix",
                                                    "",
                                                    message("[draft] plan"),
                                                    false,
                                                    "[DRAFT]",
                                                    {"first", "third"},
                                                    {0, 6, 0},
                                                    "QP Info: skipping subject due to prefix match",
                                                    0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailReaderTest, RerunUnderDedupReportsEveryItemAsADuplicate) {
    QP_REQUIRE_FIXTURES();
    for (const char *subject : {"one", "two", "three"})
        seed("Inbox", subject, message(subject));
    ASSERT_TRUE(start()) << server_->why();
    // Replaces only the engine's job; the server, the folder table and the settings stay. Both
    // runs below belong to this one job and use the same ann.dup.
    restartJob("/DEDUP^" + job_.systemDir() + "ann.dup");
    state_.settings.d252 = 2;
    EXPECT_EQ(convert("Inbox").itemsOut, 3);
    EXPECT_EQ(recording_.reasons, std::vector<int>(3, StatusWritten));
    // Empties the lists so that the checks below see the second run alone. The global still points
    // to this same object.
    recording_ = {};
    const ConvertOutcome again = convert("Inbox");
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.itemsOut, 0);
    // A duplicate is recognised before the writer is called, so it is reported as StatusDuplicate
    // without ever reaching recordWrite.
    EXPECT_TRUE(recording_.written.empty());
    EXPECT_EQ(recording_.reasons, std::vector<int>(3, StatusDuplicate));
    expectSchemaValid();
}

TEST_F(MailReaderTest, RefusedItemsGoToTheFailedItemsFile) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", "1", message("kept"));
    seed("Inbox", "2", message("refused"));
    seed("Inbox", "3", message("stops"));
    seed("Inbox", "4", message("never"));
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.gFailedIdsFile = job_.systemDir() + "failed.txt";
    // The two refusals differ in reach: the first fails its own item and the folder goes on, the
    // second ends the folder, so "never" is neither written nor reported.
    recording_.answers = {{"refused", WriteMsgItemFailed}, {"stops", WriteMsgStopFolder}};
    const ConvertOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, ConvertFolderAborted);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"kept", "refused", "stops"}));
    EXPECT_EQ(recording_.reasons, (std::vector<int>{0, 6, 6}));
    EXPECT_TRUE(logHolds("QP Info: Abort transfer received from target system"));
    const std::string failed = qp::test::readFile(file("failedIds.tmp"));
    std::vector<std::string> lines;
    for (std::size_t at = failed.find("msgid="); at != std::string::npos; at = failed.find("msgid=", at + 1)) {
        const std::string line = failed.substr(at, failed.find('\n', at) - at);
        // A line reads msgid=, the id, a semicolon, a middle field, a semicolon and the subject,
        // so the subject starts after the second semicolon.
        const std::size_t second = line.find(';', line.find(';') + 1);
        // "msgid=" is six characters long, so a first semicolon beyond position 6 means that the
        // id is not empty. The closing line "msgid=;;" has no id and is left out.
        if (line != "msgid=;;" && second != std::string::npos && line.find(';') > 6)
            lines.push_back(line.substr(second + 1));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"refused", "stops"}));
    // rfind with position 0 tests whether the file begins with this text.
    EXPECT_EQ(failed.rfind("FolderNumber=", 0), 0u) << failed;
    EXPECT_NE(failed.find(", FolderType=0;Inbox\n"), std::string::npos) << failed;
    // Nine characters are the closing line with its line break; it must come last even though the
    // folder was aborted.
    EXPECT_EQ(failed.substr(failed.size() - 9), "msgid=;;\n");
    // The item that stopped the folder counts as failed too, not just the refused one.
    EXPECT_EQ(state_.reader.failedIds.failedCount(), 2);
}

TEST_F(MailReaderTest, StopFromTheStatusCallbackEndsTheFolder) {
    QP_REQUIRE_FIXTURES();
    for (const char *subject : {"one", "two", "three"})
        seed("Inbox", subject, message(subject));
    ASSERT_TRUE(start()) << server_->why();
    // The stop is asked for when "one" is reported as done, so it is written in full and the two
    // items after it never reach the writer.
    recording_.stopAtSubject = "one";
    const ConvertOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, ConvertFolderAborted);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"one"}));
}

TEST_F(MailReaderTest, DroppedGetItemAnswerArrivesWholeAfterTheTransportsRetry) {
    QP_REQUIRE_FIXTURES();
    // A body of 5000 characters makes the answer far longer than the 700 bytes after which the
    // server drops it. With "times" at 1, the second try gets the whole answer.
    seed("Inbox", "1", message("whole", std::string(5000, 'x') + "\r\n"));
    ASSERT_TRUE(start(R"([{"operation": "GetItem", "drop_after": 700, "times": 1}])")) << server_->why();
    const ConvertOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(subjects(), (std::vector<std::string>{"whole"}));
    // Two requests but a single written item: the partial first answer must not produce a message
    // of its own.
    EXPECT_EQ(getItemBatches().size(), 2u);
    expectSchemaValid();
}

TEST_F(MailReaderTest, GetItemDroppedOnEveryTryIsReportedAndListedFailed) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", "1", message("lost"));
    seed("Inbox", "2", message("lost too"));
    // "times" lies far above the number of tries allowed below, so no try ever succeeds.
    ASSERT_TRUE(start(R"([{"operation": "GetItem", "drop_after": 300, "times": 1000}])")) << server_->why();
    state_.settings.gFailedIdsFile = job_.systemDir() + "failed.txt";
    state_.settings.MaxHTTPRetries = 2;
    // Puts both items into one batch, so a single lost request has to produce two reasons and two
    // failed entries.
    state_.settings.d252 = 2;
    const ConvertOutcome outcome = convert("Inbox");
    // Lost items do not fail the folder: the result stays 0, and the loss shows only in the
    // reasons, the log and the failed-items list.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(subjects().empty());
    EXPECT_EQ(recording_.reasons, (std::vector<int>{6, 6}));
    EXPECT_TRUE(logHolds("QP Warning: EWS server is unavailable (error"));
    EXPECT_EQ(logCount("QP Info: unable to GetItem in folder loop, retrying"), 2u);
    EXPECT_EQ(state_.reader.failedIds.failedCount(), 2);
}

TEST_F(MailReaderTest, UnavailableMailboxIsAskedAgainThenEndsTheFolder) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", "1", message("first"));
    // With 1 the item becomes readable on the second request; with -1, as in Archive, it never
    // does.
    seed("Inbox", "2", message("busy once"), R"({"unavailable": 1})");
    seed("Archive", "1", message("never there"), R"({"unavailable": -1})");
    ASSERT_TRUE(start()) << server_->why();
    state_.settings.d252 = 2;
    EXPECT_EQ(convert("Inbox").result, 0);
    // The first item is not fetched and written twice.
    EXPECT_EQ(subjects(), (std::vector<std::string>{"first", "busy once"}));
    // The second request holds one id: only the unavailable item is asked for again, not the whole
    // batch of two.
    EXPECT_EQ(getItemBatches(), (std::vector<int>{2, 1}));
    EXPECT_TRUE(logHolds("QP Info: mailbox is unavailable, retrying"));
    // Once the retries are used up the folder ends with 1, unlike in
    // GetItemDroppedOnEveryTryIsReportedAndListedFailed, where lost answers leave the result at 0.
    EXPECT_EQ(convert("Archive").result, 1);
    EXPECT_TRUE(logHolds("QP Error: mailbox is unavailable, exiting"));
    EXPECT_TRUE(logHolds("QP Error: Connection failure, errcnt=3, max retries=3"));
}

// `text` up to and with the first `part`: an answer that ends there.
std::string truncatedAfter(const std::string &text, const std::string &part) {
    // `part` must occur in `text`: for a failed search, npos plus the size would wrap round to a
    // short, meaningless length.
    return text.substr(0, text.find(part) + part.size());
}

struct BadAnswerCase {
    const char *name;
    std::string item; // the answer's item, with the id the listing gave in place of "@ID@"
    const char *warning;
};
void PrintTo(const BadAnswerCase &c, std::ostream *out) { *out << c.name; }
class BadAnswerTest : public MailReaderTest, public ::testing::WithParamInterface<BadAnswerCase> {};

TEST_P(BadAnswerTest, ItemLevelWarningNamingTheItem) {
    const BadAnswerCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    seed("Inbox", "1", message("damaged"));
    qp::test::TempDir answers;
    // The server's configuration needs the path now, but the content needs the item's id, which is
    // known only once the server has listed it. The file is therefore written after start() and
    // before convert().
    const std::string answerFile = answers.file("answer.xml");
    ASSERT_TRUE(start(R"([{"operation": "GetItem", "body_file": ")" + answerFile + R"("}])")) << server_->why();
    // The item's id as the fake lists it.
    ASSERT_EQ(SoapRequest(state_, "FindItem", "Traversal=\"Shallow\"",
                          "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n<ParentFolderIds>\n"
                          "<t:DistinguishedFolderId Id=\"inbox\"/>\n</ParentFolderIds>\n",
                          file("list.xml"), "", ""),
              1);
    const auto ids = valuesAfter(qp::test::readFile(file("list.xml")), "ItemId Id=\"");
    ASSERT_EQ(ids.size(), 1u);
    const std::string id = ids[0];
    std::string item = c.item;
    // Puts the listed id in place of each "@ID@". The loop ends because the inserted id does not
    // contain the placeholder itself.
    for (std::size_t at; (at = item.find("@ID@")) != std::string::npos;)
        item.replace(at, 4, id);
    // TruncatedFile already holds an envelope cut off inside the content; wrapping it again would
    // add the closing tags whose absence it tests.
    qp::test::writeFile(answerFile, c.name == std::string("TruncatedFile") ? item : envelope("GetItem", item));
    const ConvertOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_TRUE(subjects().empty());
    EXPECT_EQ(recording_.reasons, (std::vector<int>{6}));
    // The warning must name the id from the listing even where the answer gives none, as in the
    // ErrorItemNotFound row.
    EXPECT_TRUE(logHolds(std::string("QP Warning: item ") + id + ": " + c.warning)) << c.warning;
}

// Each row damages one thing: a "*" inside the Base64 text, an error in place of an item, a
// ChangeKey of 9000 characters, an answer that stops short, and attributes without quotes.
INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswerTest,
    ::testing::Values(
        BadAnswerCase{"InvalidBase64",
                      itemMessage("<t:Message><t:MimeContent>U3ViamVj*dDogYQ==</t:MimeContent>"
                                  "<t:ItemId Id=\"@ID@\" ChangeKey=\"CK\"/></t:Message>"),
                      "its MIME content is not Base64"},
        BadAnswerCase{"NoMimeContentButAnError", errorMessage("ErrorItemNotFound"),
                      "the server answered ErrorItemNotFound"},
        BadAnswerCase{"ItemIdLineOverItsLimit",
                      itemMessage("<t:Message><t:MimeContent>U3ViamVjdDogYQ0KDQpi</t:MimeContent>"
                                  "<t:ItemId Id=\"@ID@\" ChangeKey=\"" +
                                  std::string(9000, 'K') + "\"/></t:Message>"),
                      "the server's answer holds no readable item id"},
        BadAnswerCase{"TruncatedFile",
                      truncatedAfter(envelope("GetItem", itemMessage("<t:Message><t:MimeContent>U3ViamVjdDogYQ0KDQpi")),
                                     "U3ViamVjdDogYQ0KDQpi"),
                      "the server's answer ends inside its MIME content"},
        BadAnswerCase{"IdWithoutQuotes",
                      itemMessage("<t:Message><t:MimeContent>U3ViamVjdDogYQ0KDQpi</t:MimeContent>"
                                  "<t:ItemId Id=@ID@ ChangeKey=CK/></t:Message>"),
                      "the server's answer holds no readable item id"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(MailReaderTest, MeetingRequestsAreAnsweredUnderD207) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", "1", message("plain"));
    seed("Inbox", "2",
         message("invite", "Agenda\r\n\r\n------ Attendee Responses ------\r\n"
                           "bob@contoso.example (Accepted)\r\nann@contoso.example (Tentative)\r\n"),
         R"({"item_class": "IPM.Schedule.Meeting.Request"})");
    ASSERT_TRUE(start()) << server_->why();
    // With d273 the request is read and not skipped. With d207 the plain message is the one left
    // out, hence the reasons 6, then 0.
    state_.settings.d207 = true;
    state_.settings.d273 = true;
    const ConvertOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(subjects(), std::vector<std::string>{"invite"});
    EXPECT_EQ(recording_.reasons, (std::vector<int>{6, 0}));
    std::vector<std::string> answers;
    for (const auto &request : server_->requests())
        if (request.operation == "CreateItem")
            answers.push_back(request.body);
    // One CreateItem for one invitation; the plain message must not cause an answer.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find("MessageDisposition=\"SendOnly\""), std::string::npos);
    // The answer follows the line of the logged-on user, ann, who is listed as Tentative. Bob's
    // "Accepted" stands first in the body and must not be taken for hers.
    EXPECT_NE(answers[0].find("<t:TentativelyAcceptItem>\n<t:ReferenceItemId Id=\""), std::string::npos) << answers[0];
    EXPECT_FALSE(logHolds("QP Warning: unable to send invite response"));
    expectSchemaValid();
}

} // namespace
} // namespace qp::ews::test
