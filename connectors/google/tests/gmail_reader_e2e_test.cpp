// The Gmail reader against the fake Google service: the real logon in an
// engine job, then ConvertFolder of label folders with a recording writer
// and StatusCallback in the process. Batches of 50 over list pages of
// 100, the label marks, the resource's members in any order, refused and
// dropped downloads, the token renewed after a 401, the writer's refusals
// in the failed-items file, the runner's stop, history runs with their
// SyncStateFile, the failed-items retry, deletion of migrated messages
// and emptied labels, and bad answers. No request may be refused by the
// fake's check against Google's discovery documents.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "connectors/google/gmail_reader.h"
#include "connectors/google/mail_reader_files.h"
#include "connectors/google/tests/logon_fixture.h"
#include "qp/com_record.h"
#include "qp/migrated_marker.h"

namespace qp::google {
namespace {

using namespace logon_test;

// Runs the Gmail reader inside the test process and records what it hands to its writer and status
// callbacks. A test seeds messages and scripts answers first, then starts the fake service, logs
// on and calls convert() for one label at a time. The two callbacks are plain functions, so they
// reach the current test's recording through a global pointer that the fixture sets and clears.
// Tests then compare the recording, the log, the requests the fake saw and, after a logoff, the
// files the reader keeps between runs.
struct Written {
    std::string subject, categories, conversationIndex;
    int unread = 0, flagStatus = 0, importance = 0, priority = 0, number = 0;
};

// The first two members are results, cleared by each convert(). The other two steer the callbacks
// and stay in force until the test changes them.
struct Recording {
    std::vector<Written> written;
    std::vector<int> reasons;
    // A subject that is not listed is answered with 0, which accepts the message.
    std::map<std::string, int> answers; // subject -> WriteMsg result
    std::string stopAtSubject;          // "*": the first item
};
// Valid only between SetUp and TearDown. The callback signatures have no argument for a context,
// hence the global.
Recording *recording = nullptr;

int recordWrite(MessageRecord *record, char *, char *, int number) {
    // No-op records carry no message, so they are left out to keep the size of written equal to
    // the number of messages offered.
    if (record->Fields.ObjectType == ObjectNoop)
        return 0;
    // The fields are copied because convert() passes the same record buffer for every folder, and
    // its contents do not outlast the call for the test's purposes.
    Written w;
    w.subject = record->Fields.Subject;
    w.categories = record->Fields.Categories;
    w.conversationIndex = record->Fields.ConversationIndex;
    w.unread = record->Fields.MsgUnRead;
    w.flagStatus = record->Fields.FlagStatus;
    w.importance = record->Fields.Importance;
    w.priority = record->Fields.Priority;
    w.number = number;
    // Recorded before the answer is looked up, so a refused message is in written too. The tests
    // that stop a folder count on this.
    recording->written.push_back(w);
    const auto answer = recording->answers.find(w.subject);
    return answer == recording->answers.end() ? 0 : answer->second;
}

// Keeps the reason codes in the order they arrive and raises the stop flag when the chosen subject
// comes by. The return value is always 0, so the flag is the only way it ends a run.
int recordStatus(MessageRecord *record, char *text, int reason, int *, int *, int *stop) {
    // Keepalive calls would otherwise add reasons that belong to no message.
    if (std::string(text) == "keepalive")
        return 0;
    recording->reasons.push_back(reason);
    // The record may be null, and then there is no subject to compare, so such a call never stops
    // the run, not even with the star.
    if (record && !recording->stopAtSubject.empty() &&
        (recording->stopAtSubject == "*" || recording->stopAtSubject == record->Fields.Subject))
        *stop = 1;
    return 0;
}

// Adds the reader's hooks, a record buffer and the recording to the logon fixture, which supplies
// the engine job, the state and the fake service.
class GmailReader : public GoogleLogon {
protected:
    void SetUp() override {
        GoogleLogon::SetUp();
        installMailReaderHooks(state_); // as the library's own state has them
        recording = &recording_;
        // Zeroed memory, so that no field holds a stray value before the reader fills it.
        record_ = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
    }
    void TearDown() override {
        // The base goes first, while the record and the recording still exist, in case ending the
        // job uses either of them.
        GoogleLogon::TearDown();
        std::free(record_);
        recording = nullptr;
    }

    // Writes `text` as message `name` of the account's folder `folder`.
    void seedText(const std::string &folder, const std::string &name, const std::string &text,
                  const std::string &account = kAnn) {
        const std::string path = seed_.file(account) + "/" + folder;
        std::filesystem::create_directories(path);
        qp::test::writeFile(path + "/" + name + ".eml", text);
    }
    // Seeds the numbers from first to first + count - 1: 1 and 3 give messages 1, 2 and 3.
    void seedMany(const std::string &folder, int first, int count) {
        for (int n = first; n < first + count; ++n)
            seed(kAnn, folder, n);
    }

    // Position in the folder list the logon built, which is the number ConvertFolder expects, or
    // -1 for an unknown path.
    int folderNumber(const std::string &path) const {
        for (std::size_t i = 0; i < state_.folders.gFolders.size(); ++i)
            if (state_.folders.gFolders[i].DisplayPath == path)
                return static_cast<int>(i);
        return -1;
    }
    // The path must be in the folder list, because the index is used without a check. The
    // reference is into the list itself, so assigning to it changes what the next convert() starts
    // from.
    GoogleFolder &folder(const std::string &path) {
        return state_.folders.gFolders[static_cast<std::size_t>(folderNumber(path))];
    }

    // Converts one folder and leaves only that folder's results in the recording. Subjects needed
    // from an earlier call must be copied out before the next one.
    ConvertOutcome convert(const std::string &path) {
        recording_.written.clear();
        recording_.reasons.clear();
        ConvertRequest request;
        request.record = record_;
        request.writeMsg = recordWrite;
        request.folderNumber = folderNumber(path);
        EXPECT_GE(request.folderNumber, 0) << path;
        request.writeText = writeText_;
        request.filterText = filterText_;
        request.workDir = job_->workDir();
        request.statusCallback = recordStatus;
        return ConvertFolder(state_, request);
    }
    // Subjects in the order they were offered, with repeats kept, so that a comparison with a set
    // shows up duplicates.
    std::vector<std::string> subjects() const {
        std::vector<std::string> found;
        for (const Written &w : recording_.written)
            found.push_back(w.subject);
        return found;
    }
    int count(int reason) const {
        return static_cast<int>(std::count(recording_.reasons.begin(), recording_.reasons.end(), reason));
    }
    static std::size_t occurrences(const std::string &text, const std::string &what) {
        std::size_t found = 0;
        // The search resumes one character after each hit, so overlapping hits count: "aa" is
        // found twice in "aaa".
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
        return found;
    }
    // Counts over all requests the fake has recorded, not just those of the last convert(), so
    // tests with several conversions add up or subtract an earlier count.
    std::size_t countOf(const std::string &operation) const { return requests(operation).size(); }
    // The reader's list pages of a label (not the logon's counts).
    std::size_t labelListPages() const {
        std::size_t pages = 0;
        for (const auto &request : requests("gmail.users.messages.list"))
            pages += request.query.find("labelIds=") != std::string::npos ? 1 : 0;
        return pages;
    }

    Recording recording_;
    MessageRecord *record_ = nullptr;
    char writeText_[8] = "";
    char filterText_[8] = "";
};

// Base64 in the URL alphabet without padding, for message bodies in scripted answers. "Man"
// becomes "TWFu", "Ma" becomes "TWE" and "M" becomes "TQ".
std::string base64Url(const std::string &data) {
    static const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Written as an addition on the left because size() is unsigned: size() - 2 would wrap round
    // for empty data.
    for (; i + 2 < data.size(); i += 3) {
        // The casts keep bytes of 0x80 and above from being sign-extended over the other two.
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 | static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        // Takes the 24 bits six at a time from the top. "Man" is 0x4D616E, which gives 19, 22, 5
        // and 46, or T, W, F and u.
        for (int s = 18; s >= 0; s -= 6)
            out += alphabet[(v >> s) & 63];
    }
    // One or two bytes are left over and give two or three characters. For "M", 77 << 16 yields 19
    // and 16, which are T and Q.
    if (i < data.size()) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (i + 1 < data.size())
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (i + 1 < data.size())
            out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// ---- Batches, pages and marks ----

TEST_F(GmailReader, ReadsA250MessageLabelInBatchesOf50OverThreeListPages) {
    seedMany("Big", 1, 250);
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    const ConvertOutcome outcome = convert("Big");
    EXPECT_EQ(outcome.result, 0) << logText();
    EXPECT_EQ(outcome.itemsOut, 250);
    ASSERT_EQ(recording_.written.size(), 250u);
    EXPECT_EQ(count(StatusWritten), 250);
    const std::vector<std::string> all = subjects();
    const std::set<std::string> distinct(all.begin(), all.end());
    // The total alone would also be 250 if one message came twice and another not at all.
    EXPECT_EQ(distinct.size(), 250u);
    EXPECT_EQ(recording_.written[0].number, 0);
    EXPECT_EQ(recording_.written[249].number, 249);
    // Pages of 100, 100 and 50 messages, and below it 250 / 50 = 5 batches, with each message
    // asked for once.
    EXPECT_EQ(labelListPages(), 3u);
    EXPECT_EQ(countOf("batch"), 5u);
    EXPECT_EQ(countOf("gmail.users.messages.get"), 250u);
    const int folderItemCount = record_->Fields.FolderItemCount; // a packed field: copied first
    EXPECT_EQ(folderItemCount, 250);
    // The reader's work files must be gone once the folder is done.
    for (const char *name : {"labelids.tmp", "temprfc.tmp", "raw0.dat", "batch.dat", "batch.req"})
        EXPECT_FALSE(std::filesystem::exists(job_->workDir() + name)) << name;
    expectNoRefusal();
}

TEST_F(GmailReader, LabelsGiveUnreadFlagImportanceCategoriesAndTheThread) {
    // The same message number under five labels is one message with five labels, so converting a
    // single folder shows the marks that come from the others.
    for (const char *label : {"INBOX", "UNREAD", "STARRED", "Work", "Work/Projects"})
        seed(kAnn, label, 1);
    // The slash is escaped because a plain one would make a nested folder and so a nested label.
    seed(kAnn, "a%2Fb", 2);
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    ASSERT_EQ(convert("Work^Projects").itemsOut, 1) << logText();
    const Written w = recording_.written.at(0);
    EXPECT_EQ(w.unread, 1);
    EXPECT_EQ(w.flagStatus, 2);
    EXPECT_EQ(w.importance, 2);
    // INBOX, UNREAD and STARRED are absent: only the user's own labels become categories.
    EXPECT_EQ(w.categories, "Work;Work/Projects");
    EXPECT_FALSE(w.conversationIndex.empty());
    // The conversation index is the Gmail thread id as it stands, looked up here in the fake's own
    // store.
    EXPECT_NE(fake_->dump().find("\"threadId\": \"" + w.conversationIndex + "\""), std::string::npos);
    ASSERT_EQ(convert("a/b").itemsOut, 1);
    // A slash inside a label name is doubled, which tells it from the single slash between a label
    // and its parent in "Work/Projects".
    EXPECT_EQ(recording_.written.at(0).categories, "a//b");
    EXPECT_EQ(recording_.written.at(0).unread, 0);
    expectNoRefusal();
}

TEST_F(GmailReader, TheRawMemberFirstOrLastGivesTheSameRecord) {
    const std::string text = seedMessage(7);
    seedText("Work", "7", text);
    const std::string raw = base64Url(text);
    // Scripted answers are used up in order, and an empty one lets the fake answer normally. The
    // first conversion thus gets the fake's own member order, the second this body with raw in
    // front and the same message text.
    script(
        R"({"gmail.users.messages.get": [{}, {"status": 200, "body": "{\"raw\": \")" + raw +
        R"(\", \"id\": \"x\", \"threadId\": \"t7\", \"labelIds\": [\"Label_1\", \"UNREAD\", \"STARRED\"], \"historyId\": \"99999\"}"}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    ASSERT_EQ(convert("Work").itemsOut, 1) << logText();
    const Written modelOrder = recording_.written.at(0);
    ASSERT_EQ(convert("Work").itemsOut, 1) << logText();
    const Written rawFirst = recording_.written.at(0);
    EXPECT_EQ(rawFirst.subject, modelOrder.subject);
    EXPECT_EQ(rawFirst.categories, "Work");
    EXPECT_EQ(rawFirst.categories, modelOrder.categories);
    EXPECT_EQ(rawFirst.unread, 1);
    EXPECT_EQ(rawFirst.flagStatus, 2);
    EXPECT_EQ(folder("Work").HistoryId, 99999u) << "the history id after raw is read";
    expectNoRefusal();
}

// ---- Download failures, token, writer and runner ----

TEST_F(GmailReader, TenRefusedDownloadsAreReportedAndTheRestGoOn) {
    seedMany("Work", 1, 14);
    std::string answers;
    // The first entry gets no comma before it. Ten refusals in a row are the most the reader puts
    // up with before it gives up on a folder.
    for (int i = 0; i < 10; ++i)
        answers += std::string(i ? ", " : "") + R"({"status": 404})";
    script(R"({"gmail.users.messages.get": [)" + answers + "]}");
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string failedFile = data_.file("failed.txt");
    ASSERT_EQ(logon("/D327^" + failedFile), LogonOk) << logText();
    const ConvertOutcome outcome = convert("Work");
    // 14 seeded less 10 refused.
    EXPECT_EQ(outcome.itemsOut, 4) << logText();
    EXPECT_EQ(count(StatusNotWritten), 10);
    EXPECT_EQ(count(StatusWritten), 4);
    EXPECT_FALSE(logHas("QP Error: too many errors, giving up on this folder"));
    (void)logoffGoogle(state_, 0);
    // Read only after the logoff, when the block for the folder has been completed.
    const std::string failed = qp::test::readFile(failedFile);
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 12) << failed; // header, 10 ids, block end
    EXPECT_NE(failed.find("FolderNumber="), std::string::npos);
    EXPECT_NE(failed.find("msgid=;\n"), std::string::npos);
    expectNoRefusal();
}

TEST_F(GmailReader, ElevenRefusedDownloadsInARowEndTheFolder) {
    seedMany("Work", 1, 14);
    std::string answers;
    // One refusal more than in the test before, which is enough to end the folder.
    for (int i = 0; i < 11; ++i)
        answers += std::string(i ? ", " : "") + R"({"status": 404})";
    script(R"({"gmail.users.messages.get": [)" + answers + "]}");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    const ConvertOutcome outcome = convert("Work");
    // The last 3 of the 14 messages would have been answered normally, yet none is written once
    // the limit is passed.
    EXPECT_EQ(outcome.itemsOut, 0);
    EXPECT_TRUE(logHas("QP Error: too many errors, giving up on this folder")) << logText();
    EXPECT_EQ(count(StatusNotWritten), 11);
    expectNoRefusal();
}

TEST_F(GmailReader, A401RenewsTheTokenAndReadsTheMessageAlone) {
    seedMany("Work", 1, 3);
    // Only the second download is refused, so the other two need no repeat.
    script(R"({"gmail.users.messages.get": [{}, {"status": 401}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    EXPECT_EQ(convert("Work").itemsOut, 3) << logText();
    EXPECT_TRUE(logHas("Reauthenticating (6)...")) << logText();
    // Three downloads in the batch and one repeat of the refused message with the new token.
    EXPECT_EQ(countOf("gmail.users.messages.get"), 4u);
    expectNoRefusal();
}

TEST_F(GmailReader, ASecond401EndsTheLoop) {
    seedMany("Work", 1, 3);
    // The first three answers go to the batch. The fourth meets the repeat of the first message
    // after the token was renewed, and a second 401 there is final.
    script(R"({"gmail.users.messages.get": [{"status": 401}, {}, {}, {"status": 401}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    // Nothing is written, although the second and third downloads were answered normally.
    EXPECT_EQ(convert("Work").itemsOut, 0);
    EXPECT_TRUE(logHas("QP Error: authentication token cannot be renewed")) << logText();
    expectNoRefusal();
}

TEST_F(GmailReader, BusyPartsAreFetchedAgainAloneWithTheBackOff) {
    seedMany("Work", 1, 3);
    // The first three answers serve the batch, the last two the separate repeats of the messages
    // that got 429 and 503.
    script(R"({"gmail.users.messages.get": [{"status": 429}, {"status": 503}, {}, {}, {}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    EXPECT_EQ(convert("Work").itemsOut, 3) << logText();
    EXPECT_EQ(count(StatusWritten), 3);
    expectNoRefusal();
}

TEST_F(GmailReader, WriterRefusalsAndTheRunnersStop) {
    seedMany("Work", 1, 5);
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string failedFile = data_.file("failed.txt");
    ASSERT_EQ(logon("/D327^" + failedFile), LogonOk) << logText();
    recording_.answers["message 2"] = WriteMsgItemFailed;
    ConvertOutcome outcome = convert("Work");
    // A refused item does not fail the folder: the other four are still written and the result
    // stays 0.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(count(StatusNotWritten), 1);
    EXPECT_EQ(count(StatusWritten), 4);
    recording_.answers.clear();
    // Takes the third message as delivered in the previous run, so the test depends on the reader
    // offering them in the same order again.
    recording_.answers[recording_.written.at(2).subject] = WriteMsgStopFolder;
    outcome = convert("Work");
    EXPECT_EQ(outcome.result, ConvertFolderAborted);
    // The refused third message is counted because the callback records before it answers.
    EXPECT_EQ(recording_.written.size(), 3u);
    EXPECT_TRUE(logHas("QP Info: folder aborted due to fatal error on target system"));
    recording_.answers.clear();
    // The subject is copied before convert() clears the list it comes from.
    recording_.stopAtSubject = recording_.written.at(1).subject;
    outcome = convert("Work");
    // The stop is raised from the status call that follows a write, so the second message itself
    // is already recorded.
    EXPECT_EQ(recording_.written.size(), 2u);
    EXPECT_TRUE(logHas("QP Info: AbortEx found"));
    (void)logoffGoogle(state_, 0);
    const std::string failed = qp::test::readFile(failedFile);
    EXPECT_NE(failed.find(";message 2\n"), std::string::npos) << failed;
    // One block for each conversion, with a header and an end line. The first two hold one failed
    // id each, the third none because the runner's stop is not a failure.
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 3 + 3 + 2) << failed;
    expectNoRefusal();
}

// ---- Incremental runs and retries ----

TEST_F(GmailReader, HistoryRunsListOnlyNewMessagesAndKeepA64BitHistoryId) {
    // 1099511627776 is 2 to the power 40, so an id cut to 32 bits anywhere on the way would show.
    qp::test::writeFile(seed_.file(kAnn) + "/account.json", R"({"first_history_id": 1099511627776})");
    seedMany("Work", 1, 3);
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string syncFile = data_.file("ann.syn");
    ASSERT_EQ(logon("/D280^" + syncFile), LogonOk) << logText();
    EXPECT_EQ(convert("Work").itemsOut, 3) << "no stored id: full listing";
    const std::uint64_t seen = folder("Work").HistoryId;
    // In the fake each message raises the history id by one, so three messages end at the first id
    // plus 3.
    EXPECT_EQ(seen, 1099511627776ULL + 3);
    (void)logoffGoogle(state_, 0);
    // The file holds the label's id, not its name, then a tab and the history id in decimal.
    EXPECT_NE(qp::test::readFile(syncFile).find(std::string("Label_1\t") + std::to_string(seen) + "\n"),
              std::string::npos)
        << qp::test::readFile(syncFile);

    const std::string added = data_.file("new.eml");
    qp::test::writeFile(added, seedMessage(100));
    // Added while the fake runs and between the two logons, so it is the only change since the
    // stored id.
    EXPECT_NE(fake_->addMessage(kAnn, "Work", added).find("\"id\""), std::string::npos);
    ASSERT_EQ(logon("/D280^" + syncFile), LogonOk) << logText();
    EXPECT_EQ(folder("Work").HistoryId, seen) << "read back from the file";
    // One item instead of four shows that the stored id was used and not a full listing.
    EXPECT_EQ(convert("Work").itemsOut, 1) << logText();
    EXPECT_EQ(recording_.written.at(0).subject, "message 100");
    EXPECT_EQ(folder("Work").HistoryId, seen + 1);
    EXPECT_EQ(countOf("gmail.users.history.list"), 2u);
    expectNoRefusal();
}

TEST_F(GmailReader, AFolderThatStopsEarlyKeepsTheHistoryIdItStartedFrom) {
    seedMany("Work", 1, 3);
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    recording_.stopAtSubject = "*";
    (void)convert("Work");
    EXPECT_EQ(recording_.written.size(), 1u);
    // Had the id moved on, the next run would list only newer changes and the two messages not yet
    // read would be lost.
    EXPECT_EQ(folder("Work").HistoryId, 0u);
    recording_.stopAtSubject.clear();
    EXPECT_EQ(convert("Work").itemsOut, 3);
    // A folder read to its end does move the id on: the full run sees all three messages and keeps
    // the last one's id.
    EXPECT_EQ(folder("Work").HistoryId, 1003u);
    expectNoRefusal();
}

TEST_F(GmailReader, AnExpiredHistoryIdFallsBackToTheFullListingWithNoIdTwice) {
    qp::test::writeFile(seed_.file(kAnn) + "/account.json", R"({"history_floor": 5000})");
    seedMany("Work", 1, 4);
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string syncFile = data_.file("ann.syn");
    ASSERT_EQ(logon("/D280^" + syncFile), LogonOk) << logText();
    // Set after the logon, because the logon fills the folders' ids from the sync file.
    folder("Work").HistoryId = 1002; // older than the floor: 404
    EXPECT_EQ(convert("Work").itemsOut, 4) << logText();
    const std::vector<std::string> all = subjects();
    const std::set<std::string> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), 4u);
    // Four downloads for four messages: none was fetched twice on the way from the failed history
    // listing to the full one.
    EXPECT_EQ(countOf("gmail.users.messages.get"), 4u);
    expectNoRefusal();
}

TEST_F(GmailReader, TheRetryListingFetchesOnlyTheListedMessages) {
    seedMany("Work", 1, 5);
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string failedFile = data_.file("failed.txt");
    ASSERT_EQ(logon("/D327^" + failedFile), LogonOk) << logText();
    // The refusal puts this message in the failed-items file, which the second logon then reads as
    // its list of work.
    recording_.answers["message 3"] = WriteMsgItemFailed;
    (void)convert("Work");
    (void)logoffGoogle(state_, 0);
    ASSERT_NE(qp::test::readFile(failedFile).find(";message 3\n"), std::string::npos);
    // Otherwise the writer would refuse the message again in the retry.
    recording_.answers.clear();
    ASSERT_EQ(logon("/D327^" + failedFile + "^/D328"), LogonOk) << logText();
    // The first run's five downloads are in the same total, so the retry is measured as a
    // difference.
    const std::size_t before = countOf("gmail.users.messages.get");
    EXPECT_EQ(convert("Work").itemsOut, 1) << logText();
    EXPECT_EQ(recording_.written.at(0).subject, "message 3");
    EXPECT_EQ(countOf("gmail.users.messages.get") - before, 1u);
    expectNoRefusal();
}

TEST_F(GmailReader, DeleteMsgDeletesOnlyMarkedMessagesAndD336TheEmptiedLabel) {
    // The marker is a string literal macro, joined to its neighbours by the compiler. It must stay
    // among the header lines, before the blank line that starts the body.
    const std::string marked = "From: a@example.net\r\nSubject: ours\r\n" MigratedMarkerHeader
                               "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\n\r\nx\r\n";
    seedText("Work", "1", marked);
    seed(kAnn, "Work", 2);
    seedText("Done", "1",
             "From: a@example.net\r\nSubject: ours too\r\n" MigratedMarkerHeader
             "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\n\r\ny\r\n");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon("/DELETEMSG^/D336"), LogonOk) << logText();
    const ConvertOutcome outcome = convert("Work");
    EXPECT_EQ(outcome.itemsOut, 1) << logText();
    EXPECT_EQ(countOf("gmail.users.messages.delete"), 1u);
    // The unmarked message is still in Work, so the label is not empty and stays.
    EXPECT_EQ(countOf("gmail.users.labels.delete"), 0u);
    EXPECT_EQ(convert("Done").itemsOut, 1);
    // Done held nothing but a marked message, so deleting that leaves the label empty and it goes
    // too.
    EXPECT_EQ(countOf("gmail.users.labels.delete"), 1u);
    EXPECT_TRUE(logHas("QP Info: all items in folder were deleted, so deleting folder also"));
    const std::string store = fake_->dump();
    EXPECT_EQ(store.find("\"Done\""), std::string::npos) << store;
    // One entry for each stored message: three were seeded and two deleted, which leaves the
    // unmarked one in Work.
    EXPECT_EQ(occurrences(store, "\"sha256\""), 1u) << store;
    expectNoRefusal();
}

// ---- Bad input ----

TEST_F(GmailReader, BadResourcesAreReportedAndListedAsFailedAndTheFolderGoesOn) {
    seedMany("Work", 1, 5);
    // The first three answers have status 200 but useless bodies: raw that is not base64, no raw
    // at all, and JSON that breaks off. A 503 and eight dropped connections follow, so that
    // repeats fail as well.
    script(R"({"gmail.users.messages.get": [
        {"status": 200, "body": "{\"id\": \"x\", \"labelIds\": [\"Label_1\"], \"raw\": \"@@@@\"}"},
        {"status": 200, "body": "{\"id\": \"x\", \"labelIds\": [\"Label_1\"]}"},
        {"status": 200, "body": "{\"id\": \"x\", \"labelIds\": [\"Label_1\"], "}, {"status": 503},
        {"drop": true}, {"drop": true}, {"drop": true}, {"drop": true}, {"drop": true}, {"drop": true},
        {"drop": true}, {"drop": true}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string failedFile = data_.file("failed.txt");
    ASSERT_EQ(logon("/D327^" + failedFile), LogonOk) << logText();
    const ConvertOutcome outcome = convert("Work");
    EXPECT_EQ(outcome.itemsOut, 1) << logText();
    // Together with the one written this accounts for all five messages, each reported once.
    EXPECT_EQ(count(StatusNotWritten), 4);
    EXPECT_TRUE(logHas("QP Info: raw data not found!"));
    EXPECT_TRUE(logHas("QP Info: unable to parse raw data"));
    (void)logoffGoogle(state_, 0);
    const std::string failed = qp::test::readFile(failedFile);
    // Header, four failed ids and the block end.
    EXPECT_EQ(std::count(failed.begin(), failed.end(), '\n'), 6) << failed;
}

TEST_F(GmailReader, ListPagesThatAreNotJsonOrHaveNoEstimateEndTheListing) {
    seedMany("Work", 1, 2);
    // The logon's snoozed and unlabeled counts take the first two answers.
    script(R"({"gmail.users.messages.list": [{}, {}, {"status": 200, "body": "<html>busy</html>"},
        {"status": 200, "json": {"messages": []}}, {"status": 200, "json": {"messages": []}},
        {"status": 200, "json": {"messages": []}}, {"status": 200, "json": {"messages": []}}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    // A listing that cannot be read gives an empty result for the folder, and the reader stays
    // usable for the next convert().
    EXPECT_EQ(convert("Work").itemsOut, 0);
    EXPECT_TRUE(logHas("QP Warning: unable to parse message list")) << logText();
    EXPECT_EQ(convert("Work").itemsOut, 0);
    EXPECT_TRUE(logHas("QP Warning: invalid message list response!"));
    // The HTML page is asked for once and ends the first listing. The answer without an estimate
    // is asked for four times before the second listing gives up.
    EXPECT_EQ(labelListPages(), 1u + 4u);
    expectNoRefusal();
}

} // namespace
} // namespace qp::google
