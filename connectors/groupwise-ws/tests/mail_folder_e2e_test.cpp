// ConvertFolder's mail folder loop against the fake GroupWise server, whose
// mail items come from .eml seeds (tests/servers/gws_mail_model.py), with a
// writer and a status callback of the test's own: the fields of each item
// as the writer sees them, the failed-items file of refused items and the
// retry run that converts exactly those, a writer's 1235 ending the folder
// with 99, a failed list counting nothing as out of range, /LSUB, the
// rules export once per logon, and items that cannot be fetched or read.
// Every request the connector sends is checked by the fake's schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/reader_folders.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "qp/com_record.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

// What the writer saw of one item.
struct WrittenItem {
    // Copies, not pointers into the record, so that a test can read them after the callback has
    // returned.
    std::string subject, senderName, senderAddress, messageId, categories;
    // The -1 is a value no test expects, so a field that was not filled in shows up. The seeds
    // give unread 0 for a read item and 1 otherwise, and importance 0 for low and 2 for high.
    // itemNumber starts at 0.
    int unread = -1, importance = -1, itemNumber = -1;
    // The types seen here are 3 for To, 11 for Cc and 12 for Bcc, as in "11 Di", followed by the
    // address in angle brackets.
    std::vector<std::string> recipients; // "type name <address>"
    // Kind 1 is the message text, under the name Message.txt, and kind 0 an attachment. The
    // contents are the bytes of the part's file.
    std::vector<std::string> parts;      // "kind name: contents"
};

// The exchange between a test and the two callbacks: the test fills in answers before a run, and
// the callbacks append to the rest while it lasts.
struct Recorder {
    std::vector<WrittenItem> written;
    // A subject without an entry gets 0, which accepts the item, so a test names just the items to
    // refuse.
    std::map<std::string, int> answers; // subject -> WriteMsg result
    // One entry per call of the status callback: 0 for an item that was written, 6 for one that
    // was not, whether it was refused, skipped or could not be fetched.
    std::vector<int> reasons;
    std::vector<std::string> reportedSubjects;
};
// The callbacks are plain functions without a context argument, so they reach the running test's
// recorder through this pointer. The fixture sets it in SetUp and clears it in TearDown; a
// conversion outside that span would go through a null pointer.
Recorder *gRecorder = nullptr;

// Stands in for a real writer: it copies the item out of the record, reads its part files and
// returns the answer the test has set for the subject.
int recordingWriteMsg(MessageRecord *record, char *, char *workDir, int itemNumber) {
    const ItemFields &f = record->Fields;
    WrittenItem item;
    item.subject = record::text(f.Subject);
    item.senderName = record::text(f.SenderName);
    item.senderAddress = record::text(f.SenderAddress);
    item.messageId = record::text(f.MessageId);
    item.categories = record::text(f.Categories);
    item.unread = record::get(f.MsgUnRead);
    item.importance = record::get(f.Importance);
    item.itemNumber = itemNumber;
    for (int i = 0; i < record::get(f.RecipientCount); ++i)
        item.recipients.push_back(std::to_string(record->Recipients[i]->Type) + " " +
                                  std::string(record::text(record->Recipients[i]->Name)) + " <" +
                                  std::string(record::text(record->Recipients[i]->Address)) + ">");
    // The record holds a part's kind and name, while the contents lie in a file of the work
    // directory whose name comes from the message number and the part's index. They are read
    // during the call, so the tests don't depend on how long the files stay.
    for (int i = 0; i < record::get(f.PartCount); ++i)
        item.parts.push_back(std::to_string(record->Parts[i]->Kind) + " " +
                             std::string(record::text(record->Parts[i]->Name)) + ": " +
                             qp::test::readFile(record::partFileName(workDir, record::get(f.MessageNumber), i)));
    // Recorded before the answer is looked up, so a refused item is in the list as well. An item
    // that never reached the writer is not.
    gRecorder->written.push_back(item);
    // A find rather than an index, which would add an entry for each subject asked about.
    const auto answer = gRecorder->answers.find(item.subject);
    return answer == gRecorder->answers.end() ? 0 : answer->second;
}

// Called for items the writer never sees too, so reasons can be longer than written: in the /LSUB
// test it holds 6 and 0 while one item was written. The three int pointers are left as they are.
int recordingStatus(MessageRecord *record, char *, int reason, int *, int *, int *) {
    gRecorder->reasons.push_back(reason);
    gRecorder->reportedSubjects.push_back(std::string(record::text(record->Fields.Subject)));
    return 0;
}

std::string message(const std::string &subject, const std::string &date, const std::string &extra = "",
                    const std::string &body = "Body\n") {
    // Extra header lines must each end in a line feed. The one added after them then makes the
    // empty line that closes the header: with no extra text it follows the Date line directly.
    return "From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nSubject: " + subject + "\nDate: " + date +
           "\n" + extra + "\n" + body;
}

// Adds mail to the logon fixture. A test writes its seeds, starts the server on that directory,
// calls logOn and then convert once per folder, and compares what the recorder holds with what the
// server was asked.
class GwsMailFolder : public LogonTest {
protected:
    void SetUp() override {
        LogonTest::SetUp();
        gRecorder = &recorder_;
    }
    void TearDown() override {
        // Has to run before the base TearDown, which destroys the state and the job and takes away
        // the clock and the settings. The state is null when a test ends before its first logOn.
        // After a test's own Logoff this second one does nothing.
        if (state_)
            (void)Logoff(*state_);
        gRecorder = nullptr;
        LogonTest::TearDown();
    }
    // The directory's name below mail/ is the folder's name as folderNumber looks it up, so
    // seeding "A" gives a folder "A". Missing directories are created, and further files may go
    // into the same folder.
    void seed(const std::string &folder, const std::string &name, const std::string &text) {
        std::filesystem::create_directories(seed_.path() + "/mail/" + folder);
        qp::test::writeFile(seed_.path() + "/mail/" + folder + "/" + name, text);
    }
    void logOn(const FakeGroupwiseServer &server, const std::string &switches = "") {
        // Replaces job and state, so a second logOn in a test starts with an empty log and a new
        // state. The old state is gone before the record it was given is replaced further down.
        newJob(switches);
        std::string user = "ann";
        ASSERT_EQ(logon(server, user, "secret"), LogonOk) << logText();
        // The steps keep this order: the logon, the folder names, a cleared record, and then
        // InitRead, which ties that record to the state that convert uses.
        ASSERT_EQ(GetFolderNames(*state_, nullptr), 0);
        record_ = std::make_unique<MessageRecord>();
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
        ASSERT_EQ(InitRead(*state_, record_.get(), ItemLimit), 0);
    }
    // The number is the folder's position in the current state's list, so it has to be looked up
    // again after each logOn. An unknown name gives -1, which convert reports as a failure.
    int folderNumber(const std::string &name) const {
        const auto &entries = state_->folders.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].SortName == name)
                return static_cast<int>(i);
        return -1;
    }
    ConvertFolderOutcome convert(const std::string &folder) {
        // Each run starts with empty results, but the answers stay. A test that wants a second run
        // to accept what the first refused has to clear them itself.
        recorder_.written.clear();
        recorder_.reasons.clear();
        recorder_.reportedSubjects.clear();
        ConvertFolderCall call;
        call.record = record_.get();
        call.writeMsg = recordingWriteMsg;
        call.writeText = writeText_;
        call.filterText = filterText_;
        call.statusCallback = recordingStatus;
        // 100'000 thousands are 100 million bytes, far above the seeds' attachments, so the limit
        // plays no part in these tests.
        call.maxAttachSize = 100'000; // thousands of bytes
        call.folderNumber = folderNumber(folder);
        // An EXPECT because the function returns a value, and gtest's ASSERT macros work only in
        // functions that return void.
        EXPECT_GE(call.folderNumber, 0) << folder;
        return ConvertFolder(*state_, call);
    }
    std::vector<std::string> writtenSubjects() const {
        std::vector<std::string> subjects;
        for (const auto &item : recorder_.written)
            subjects.push_back(item.subject);
        return subjects;
    }
    // Goes over the server's whole history up to this point, the logon's requests included, and
    // prints the body of a request that the schema refused.
    static void expectAllAccepted(const FakeGroupwiseServer &server) {
        for (const auto &request : server.requests())
            EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
    }
    // One id per getItemRequest, in the order sent, since the server started. An item fetched
    // twice appears twice, which the tests on retries rely on.
    static std::vector<std::string> requestedItems(const FakeGroupwiseServer &server) {
        std::vector<std::string> ids;
        for (const auto &request : server.requests()) {
            if (request.operation != "getItemRequest")
                continue;
            // The 4 is the length of the opening id tag. If that tag starts at 10 and the closing
            // one at 20, the id is the 6 characters from 14 on.
            const auto start = request.body.find("<id>"), end = request.body.find("</id>");
            ids.push_back(request.body.substr(start + 4, end - start - 4));
        }
        return ids;
    }
    // Counts the lines that start with the prefix, where logLine could tell only that there is
    // one.
    std::size_t logCount(const std::string &prefix) const {
        const auto lines = job_->logLines();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string &line) { return line.rfind(prefix, 0) == 0; }));
    }

    Recorder recorder_;
    std::unique_ptr<MessageRecord> record_;
    char writeText_[8] = "";
    char filterText_[8] = "";
};

TEST_F(GwsMailFolder, ItemsAsTheWriterSeesThem) {
    QP_REQUIRE_FIXTURES();
    // The item with everything: two To recipients, a Cc and a Bcc, high importance, already read,
    // two categories, a plain text body and a binary attachment that starts with a zero byte.
    seed("Projects", "1.eml",
         "From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>, Cy <cy@example.org>\n"
         "Cc: Di <di@example.org>\nBcc: Ed <ed@example.org>\nSubject: Full item\nDate: Tue, 03 Mar 2020 10:00:00 "
         "+0000\nMessage-ID: <full.1@example.org>\nImportance: high\nX-Gws-Read: 1\nX-Gws-Categories: Personal; "
         "Urgent\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: "
         "text/plain\n\nHello Ann\n--b\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
         "filename=\"data.bin\"\nContent-Transfer-Encoding: base64\n\nAAECAwQF\n--b--\n");
    // An RTF body with low importance and no read mark, so the item must come out as unread.
    seed("Projects", "2.eml",
         "From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nSubject: Rich\nDate: Wed, 04 Mar 2020 "
         "10:00:00 +0000\nImportance: low\nMIME-Version: 1.0\nContent-Type: text/rtf\n\n{\\rtf1 Rich \\b text\\b0 "
         "here\\par}\n");
    // An attachment and no text at all. The view name Note is there because the text put in place
    // of the body quotes it.
    seed("Projects", "3.eml",
         "From: Bob Ray <bob@example.org>\nTo: Ann Lee <ann@example.org>\nSubject: No body\nDate: Thu, 05 Mar 2020 "
         "10:00:00 +0000\nX-Gws-View: Note\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
         "Content-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"only.bin\"\n\nxyz\n"
         "--b--\n");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server);
    const ConvertFolderOutcome outcome = convert("Projects");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 3);
    ASSERT_EQ(recorder_.written.size(), 3u) << logText();
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 0, 0}));

    const WrittenItem &full = recorder_.written[0];
    EXPECT_EQ(full.subject, "Full item");
    EXPECT_EQ(full.senderName, "Bob Ray");
    EXPECT_EQ(full.senderAddress, "bob@example.org");
    EXPECT_EQ(full.messageId, "<full.1@example.org>");
    // Each category ends in a semicolon, the last one too, and the blank after the seed's
    // separator is gone.
    EXPECT_EQ(full.categories, "Personal;Urgent;");
    EXPECT_EQ(full.unread, 0);
    EXPECT_EQ(full.importance, 2);
    EXPECT_EQ(full.itemNumber, 0);
    // The order is To, Cc, Bcc, and within To that of the header. The Bcc recipient reaches the
    // writer as well.
    EXPECT_EQ(full.recipients, (std::vector<std::string>{"3 Ann Lee <ann@example.org>", "3 Cy <cy@example.org>",
                                                         "11 Di <di@example.org>", "12 Ed <ed@example.org>"}));
    ASSERT_EQ(full.parts.size(), 2u);
    // No line feed at the end: in a multipart message the one before a boundary belongs to the
    // boundary.
    EXPECT_EQ(full.parts[0], "1 Message.txt: Hello Ann");
    // The length 6 is needed because the data starts with a zero byte; without it the string would
    // end there and be empty.
    EXPECT_EQ(full.parts[1], std::string("0 data.bin: ") + std::string("\x00\x01\x02\x03\x04\x05", 6));

    const WrittenItem &rich = recorder_.written[1];
    EXPECT_EQ(rich.unread, 1);
    EXPECT_EQ(rich.importance, 0);
    ASSERT_EQ(rich.parts.size(), 1u);
    // The RTF body as HTML.
    EXPECT_NE(rich.parts[0].find("Rich text"), std::string::npos) << rich.parts[0];
    // The paragraph mark gives the line break. The check before this one wants "Rich text" in one
    // piece, so the switch to bold may leave nothing between the two words.
    EXPECT_NE(rich.parts[0].find("<br>"), std::string::npos) << rich.parts[0];

    const WrittenItem &bare = recorder_.written[2];
    // The attachment and the text made up for the body. That text is the second part here, whereas
    // the full item's real body comes first.
    ASSERT_EQ(bare.parts.size(), 2u);
    EXPECT_EQ(bare.parts[1], "1 Message.txt: This message, of type \"Note\", does not have any text.\n");
    EXPECT_EQ(record::get(record_->Fields.FolderItemCount), 3);

    // Every fetch must ask for the same view. Without the recipients or the attachments in it the
    // checks above would have nothing to compare.
    for (const auto &request : server.requests()) {
        if (request.operation == "getItemRequest") {
            EXPECT_NE(request.body.find("<view>default recipients message/RTF attachments recipientStatus peek</view>"),
                      std::string::npos);
        }
    }
    expectAllAccepted(server);
}

TEST_F(GwsMailFolder, RefusedItemsAreListedAndRetried) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 5; ++i)
        seed("Inbox", std::to_string(i) + ".eml",
             message("item " + std::to_string(i), "Mon, 02 Mar 2020 10:00:00 +0000"));
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    const std::string failedPath = seed_.path() + "/failed.txt";
    // /D327 names the file of failed items. The list is first kept in a work file, and after
    // Logoff the same text stands under this name.
    logOn(server, "/D327^" + failedPath);
    // The writer sees all five items and refuses the second and the fourth, which makes the
    // reasons 0, 6, 0, 6, 0.
    recorder_.answers = {{"item 2", WriteMsgItemFailed}, {"item 4", WriteMsgItemFailed}};
    EXPECT_EQ(convert("Inbox").result, 0);
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 6, 0, 6, 0}));
    // With one fetch per item, ids[1] and ids[3] belong to the two refused items. The ids come
    // from the server, so the expected text is built from them.
    const std::vector<std::string> ids = requestedItems(server);
    ASSERT_EQ(ids.size(), 5u);
    // A block has a line with the folder's number, type and name, a line with id and subject for
    // each failed item, and a closing line with an empty id.
    const std::string block = "FolderNumber=" + std::to_string(folderNumber("Inbox")) +
                              ", FolderType=0;Inbox\nmsgid=" + ids[1] + ";item 2\nmsgid=" + ids[3] +
                              ";item 4\nmsgid=;\n";
    EXPECT_EQ(qp::test::readFile(state_->failedIds.workPath()), block);
    EXPECT_EQ(state_->failedIds.failedCount(), 2);
    (void)Logoff(*state_);
    EXPECT_EQ(qp::test::readFile(failedPath), block);

    // The retry run converts exactly those two.
    const std::size_t before = server.requests().size();
    // The same file is now the input: /D328 makes this a retry run. /DEBUG is there for the debug
    // line checked below.
    logOn(server, "/D327^" + failedPath + "^/D328^/DEBUG");
    // Without this the writer would refuse both items again.
    recorder_.answers.clear();
    EXPECT_EQ(convert("Inbox").result, 0);
    EXPECT_EQ(writtenSubjects(), (std::vector<std::string>{"item 2", "item 4"}));
    std::vector<std::string> retried = requestedItems(server);
    // The list covers both runs on this server, so the first run's five fetches are taken off the
    // front.
    retried.erase(retried.begin(), retried.begin() + 5);
    EXPECT_EQ(retried, (std::vector<std::string>{ids[1], ids[3]}));
    EXPECT_TRUE(logHas("debug: searching for failed messages"));
    const auto requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        const auto &request = requests[i];
        // A cursor on the folder's id would mean that the folder was listed anew instead of the
        // ids being read from the file.
        EXPECT_FALSE(request.operation == "createCursorRequest" &&
                     request.body.find(state_->folders.entries[static_cast<std::size_t>(folderNumber("Inbox"))].Id) !=
                         std::string::npos)
            << "no list of the folder in a retry run";
    }
    expectAllAccepted(server);
}

TEST_F(GwsMailFolder, StopFolderAnswerEndsTheFolderWith99) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 4; ++i)
        seed("Inbox", std::to_string(i) + ".eml",
             message("item " + std::to_string(i), "Mon, 02 Mar 2020 10:00:00 +0000"));
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/D327^" + seed_.path() + "/failed.txt");
    // This answer ends the folder, where WriteMsgItemFailed in the test before lets it go on.
    recorder_.answers = {{"item 2", WriteMsgStopFolder}};
    const ConvertFolderOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, ConvertFolderAborted);
    // The item that stopped the folder is counted, so two of four are out. Items 3 and 4 are never
    // requested and get no status call.
    EXPECT_EQ(outcome.itemsOut, 2);
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 6}));
    EXPECT_EQ(requestedItems(server).size(), 2u);
    // Item 2 is listed as failed, and the block gets its closing line although the folder ended
    // early.
    const std::string listed = qp::test::readFile(state_->failedIds.workPath());
    EXPECT_NE(listed.find(";item 2\nmsgid=;\n"), std::string::npos) << listed;
}

// A list that failed counts nothing as out of range: its items are lost,
// not outside the range.
TEST_F(GwsMailFolder, FailedListCountsNothingAsOutOfRange) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 3; ++i)
        seed("Inbox", std::to_string(i) + ".eml",
             message("item " + std::to_string(i), "Mon, 02 Mar 2020 10:00:00 +0000"));
    // The cursor can be created but no read of it succeeds; the 1000 is meant to outlast any
    // repeated tries.
    FakeGroupwiseServer server(seed_.path(),
                               R"({"answers": [{"action": "readCursorRequest", "status": 500, "times": 1000}]})");
    QP_REQUIRE_PEER(server);
    // The three seeds of 2 March lie inside this range, so a line about skipped messages could
    // come only from the failed read being taken for the filter's work.
    logOn(server, "/MSGDATE^3/1/2020-3/31/2020");
    EXPECT_EQ(convert("Inbox").itemsOut, 0);
    EXPECT_TRUE(recorder_.reasons.empty());
    EXPECT_FALSE(logLine("QP Error: failed to retrieve message block 1 of folder Inbox").empty()) << logText();
    // An empty result means that no line starts with this text.
    EXPECT_EQ(logLine("Messages skipped due to server-side date filter"), "");
}

TEST_F(GwsMailFolder, LsubSkipsAListedSubject) {
    QP_REQUIRE_FIXTURES();
    seed("Inbox", "1.eml", message("Secret plans", "Mon, 02 Mar 2020 10:00:00 +0000"));
    seed("Inbox", "2.eml", message("Open plans", "Mon, 02 Mar 2020 10:00:00 +0000"));
    const std::string skipList = seed_.path() + "/skip.txt";
    // The entry "Secret" is shorter than the subject "Secret plans" and still matches it.
    qp::test::writeFile(skipList, "GWS subject=Secret\n");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/LSUB^/SKIPSUBS^" + skipList);
    EXPECT_EQ(convert("Inbox").itemsOut, 1);
    EXPECT_EQ(writtenSubjects(), (std::vector<std::string>{"Open plans"}));
    // The skipped item is reported with 6, yet the writer never sees it, and itemsOut leaves it
    // out.
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{6, 0}));
    EXPECT_TRUE(logHas("QP Warning: skipping subject 'Secret plans' due to /skipsubs"));
    // Both lookups must give the same line, so the line on the subject also carries the sender and
    // a date, whose text is left open.
    EXPECT_EQ(logLine("GWS subject=Open plans, sender=Bob Ray <bob@example.org>, date="),
              logLine("GWS subject=Open plans"));
}

TEST_F(GwsMailFolder, RulesAreExportedOncePerLogon) {
    QP_REQUIRE_FIXTURES();
    // Three folders in one logon, so that an export per folder would show as three requests and
    // three log lines.
    for (const char *folder : {"A", "B", "C"})
        seed(folder, "1.eml", message(std::string("in ") + folder, "Mon, 02 Mar 2020 10:00:00 +0000"));
    qp::test::writeFile(seed_.path() + "/rules.json", R"({"rules": [
        {"name": "Sort", "types": "Mail", "source": "received",
         "filter": [{"op": "contains", "field": "subject", "value": "plans"}],
         "actions": [{"type": "Delete"}, {"type": "Move", "folder": "B"},
                     {"type": "Forward", "to": [{"email": "bob@example.org"}]}]}]})");
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/MAILRULES");
    for (const char *folder : {"A", "B", "C"})
        EXPECT_EQ(convert(folder).itemsOut, 1);
    EXPECT_EQ(logCount("Attempting to export GW mail rules"), 1u);
    int ruleRequests = 0;
    for (const auto &request : server.requests())
        ruleRequests += request.operation == "getRuleListRequest" ? 1 : 0;
    EXPECT_EQ(ruleRequests, 1);
    // The actions come out in the reverse of the seed's order: Delete, Move, Forward becomes
    // Forward, Move, Delete. Each line ends in CR LF, and a line with "^" closes the rule.
    EXPECT_EQ(qp::test::readFile(state_->session.workDir + "mboxrules.dat"),
              "Name=Sort\r\nTypes=1 0 0\r\nSource=1 0\r\nEnabled=1\r\nAction=Forward TO=bob@example.org;\r\n"
              "Action=Move B\r\nAction=Delete \r\nFilter=subject contains plans\r\n^\r\n");
    // The XML file goes to the log directory, while mboxrules.dat above is in the work directory.
    EXPECT_TRUE(std::filesystem::exists(state_->session.logDir + "gwrules.xml"));
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

// Items that cannot be fetched or read: reported as not written, listed as
// failed, and the folder goes on. A connection dropped inside an answer is
// tried again and the item arrives whole; one dropped on every try fails
// the item alone.
TEST_F(GwsMailFolder, ItemsThatCannotBeFetched) {
    QP_REQUIRE_FIXTURES();
    for (int i = 1; i <= 5; ++i)
        seed("Inbox", std::to_string(i) + ".eml",
             message("item " + std::to_string(i), "Mon, 02 Mar 2020 10:00:00 +0000", "",
                     "Body of item " + std::to_string(i) + "\n"));
    // "after" passes over that many fetches before an answer applies. Fetch 1 is dropped and fetch
    // 2 brings item 1 whole; fetches 3 and 4 get the 503 for item 2; fetch 5 gets the error code
    // for item 3; fetch 6 brings item 4; from fetch 7 on each one is dropped, which leaves item 5
    // no way through. A change in how often the connector tries again would shift the answers to
    // other items.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "getItemRequest", "drop_after": 300},
        {"action": "getItemRequest", "after": 2, "status": 503, "times": 2},
        {"action": "getItemRequest", "after": 4, "code": 59921},
        {"action": "getItemRequest", "after": 6, "drop_after": 300, "times": 100}]})");
    QP_REQUIRE_PEER(server);
    logOn(server, "/D327^" + seed_.path() + "/failed.txt");
    const ConvertFolderOutcome outcome = convert("Inbox");
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(writtenSubjects(), (std::vector<std::string>{"item 1", "item 4"})) << logText();
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 6, 6, 0, 6}));
    ASSERT_FALSE(recorder_.written.empty());
    // The body is there once and complete, so nothing of the dropped first answer is left in the
    // part.
    EXPECT_EQ(recorder_.written[0].parts, (std::vector<std::string>{"1 Message.txt: Body of item 1\n"}));
    // The number counts from 0, so message 1 is item 2.
    EXPECT_TRUE(logHas("QP Warning: failed to retrieve message 1, httpResponse=503"));
    const std::vector<std::string> ids = requestedItems(server);
    const std::string listed = qp::test::readFile(state_->failedIds.workPath());
    // Requests: item 1 twice (dropped, then whole), item 2 twice (503),
    // item 3, item 4, then item 5 on every try.
    ASSERT_GT(ids.size(), 7u);
    // The size asserted before this makes at least two fetches of item 5, at indexes 6 and 7. All
    // from there on must carry the same id, so nothing else is requested after it.
    for (std::size_t i = 6; i < ids.size(); ++i)
        EXPECT_EQ(ids[i], ids[6]) << i;
    // Nothing follows the semicolon because these items were never read and have no known subject,
    // unlike the refused items of the retry test. The indexes 2, 4 and 6 are the first fetches of
    // items 2, 3 and 5.
    EXPECT_NE(listed.find("\nmsgid=" + ids[2] + ";\nmsgid=" + ids[4] + ";\nmsgid=" + ids[6] + ";\nmsgid=;\n"),
              std::string::npos)
        << listed;
    // Counts items, not tries: item 2 was fetched twice and item 5 at least twice, and each counts
    // once.
    EXPECT_EQ(state_->failedIds.failedCount(), 3);
    expectAllAccepted(server);
}

} // namespace
} // namespace qp::gws::test
