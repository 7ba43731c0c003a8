// The Gmail writer through qpcmd against the fake Google service, whose
// messages.insert checks every upload against Gmail's discovery document
// and stores the decoded message: message files (qppop's EML reader) go
// into the account and, for the round trip, back out through the Gmail
// reader, compared by Python's email (tests/resume/same_messages.py). A
// run stopped by tests/resume's crash library and run again, and an upload
// whose answer is lost, leave every message in the account once.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connectors/google/tests/gmail_job_fixture.h"
#include "tests/servers/fake_google_service.h"
#include "tests/support/test_support.h"
#include "toolkit/tests/email_oracle.h"
#include "toolkit/tests/mime_fixture_messages.h"

namespace qp::test {
namespace {

using namespace gmail_job;
namespace fs = std::filesystem;

TEST_F(GmailWriterJob, MessageFilesGoInAndComeBackAsTheyWere) {
    const std::string mailbox = makeMailbox(20);
    ASSERT_TRUE(startFake()) << fake_->why();
    CommandResult written = writeMailbox(1, mailbox);
    ASSERT_EQ(uploads().size(), 60u) << written.output << written.errors << logText_;
    const std::map<std::string, int> stored = storedMessageIds(fake_->dump());
    EXPECT_EQ(stored.size(), 60u);
    const std::string output = dir_.file("output/");
    CommandResult read = run(2, "", googleLogon(), "EML\n" + output + "\nann\n\n\n0\n");
    CommandResult compared = runCommand({python3(), sourceDir() + "/tests/resume/same_messages.py", mailbox, output});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors << logText_;
    EXPECT_NE(compared.output.find("messages: 60 60"), std::string::npos) << compared.output;
    expectNoRefusal();
}

// The shared MIME fixtures' messages (those qppop reads as messages), in a
// folder of their own: back out of Gmail, each has its subject, addresses
// and date as Python's email reads them in its source (attachment
// differences are only noted by same_envelopes.py).
TEST_F(GmailWriterJob, FixtureMessagesComeBackWithTheirEnvelopes) {
    QP_REQUIRE_FIXTURES();
    TempDir split;
    const std::string mailbox = dir_.file("mailbox/");
    fs::create_directories(mailbox + "Fixtures");
    int count = 0;
    std::set<std::string> seen;
    for (const std::string &file : toolkit::test::singleMessages(split.path())) {
        const std::string text = readFile(file);
        if (text.empty() || text.find('\0') != std::string::npos || !seen.insert(text).second)
            continue;
        ++count;
        fs::copy_file(file, mailbox + "Fixtures/" + fs::path(file).stem().string() + ".eml",
                      fs::copy_options::overwrite_existing);
    }
    ASSERT_GT(count, 40);
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox);
    const std::string writerLog = logText_;
    const std::string output = dir_.file("output/");
    (void)run(2, "", googleLogon(), "EML\n" + output + "\nann\n\n\n0\n");
    std::string warnings;
    for (const std::string &text : {writerLog, logText_}) {
        std::size_t at = 0;
        while ((at = text.find("QP ", at)) != std::string::npos) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            if (line.rfind("QP Warning", 0) == 0 || line.rfind("QP Error", 0) == 0)
                warnings += line + "\n";
            at = end;
        }
    }
    CommandResult compared = runCommand(
        {python3(), sourceDir() + "/connectors/google/tests/same_envelopes.py", mailbox + "Fixtures", output});
    // What differs, by file and field; each is the message parser's reading
    // of the source, not the writer's.
    const std::set<std::string> known = {
        // a To entry without "@", which Python leaves out: the placeholder address
        "mbox_content-length.mbox.txt.27.eml: to and cc",
        // "(EDT) -0400": Python takes the time as UTC, the parser reads the zone
        "messages_disposition-notification.eml: date",
    };
    std::set<std::string> found;
    std::size_t at = 0;
    while (at < compared.output.size()) {
        const std::size_t end = std::min(compared.output.find('\n', at), compared.output.size());
        const std::string line = compared.output.substr(at, end - at);
        const std::size_t colon = line.find(": ");
        const std::size_t second = colon == std::string::npos ? colon : line.find(": ", colon + 2);
        if (line.rfind("note:", 0) != 0 && line.rfind("compared", 0) != 0 && second != std::string::npos)
            found.insert(line.substr(0, second));
        at = end + 1;
    }
    EXPECT_EQ(found, known) << compared.output << compared.errors << warnings;
    EXPECT_NE(compared.output.find("compared " + std::to_string(count) + " of " + std::to_string(count)),
              std::string::npos)
        << compared.output;
    expectNoRefusal();
}

TEST_F(GmailWriterJob, AnUploadWhoseAnswerIsLostIsStoredOnce) {
    const std::string mailbox = makeMailbox(2);
    writeFile(seed_.file("script.json"), R"({"gmail.users.messages.insert": [{}, {"drop": true}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox);
    const std::map<std::string, int> stored = storedMessageIds(fake_->dump());
    EXPECT_EQ(stored.size(), 6u) << logText_;
    for (const auto &[id, count] : stored)
        EXPECT_EQ(count, 1) << id;
    EXPECT_NE(logText_.find("arrived though its answer was lost"), std::string::npos) << logText_;
    EXPECT_EQ(uploads().size(), 6u);
    expectNoRefusal();
}

TEST_F(GmailWriterJob, FoldersGoToTheirLabels) {
    const std::string mailbox = dir_.file("mailbox/");
    const struct {
        const char *folder;
        const char *label;
    } rows[] = {
        {"Sent Items", "SENT"},
        {"sent mail", "SENT"},
        {"SENT", "SENT"},
        {"Junk", "SPAM"},
        {"inbox", "INBOX"},
        {"root/Archive/2019", "Archive-Migrated/2019"},
        {"Say \"hi\"\tthere", "Say \"hi\"\tthere"},
    };
    int number = 0;
    for (const auto &row : rows)
        writeMessageFile(mailbox + row.folder, "label" + std::to_string(++number) + "@example.net");
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox);
    const std::map<std::string, StoredMessage> stored = storedMessages(fake_->dump());
    number = 0;
    for (const auto &row : rows) {
        const auto found = stored.find("label" + std::to_string(++number) + "@example.net");
        ASSERT_NE(found, stored.end()) << row.folder << "\n" << logText_;
        EXPECT_NE(std::find(found->second.labels.begin(), found->second.labels.end(), row.label),
                  found->second.labels.end())
            << row.folder;
    }
    EXPECT_TRUE(logHas("QP Info: top level folder 'Archive' not allowed - changing to 'Archive-Migrated'"));
    std::vector<std::string> created;
    for (const auto &request : fake_->requests())
        if (request.operation == "gmail.users.labels.create")
            created.push_back(request.body);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_NE(created[0].find("\"name\":\"Archive-Migrated\""), std::string::npos) << created[0];
    EXPECT_NE(created[1].find("\"name\":\"Archive-Migrated/2019\""), std::string::npos) << created[1];
    EXPECT_NE(created[2].find("\"name\":\"Say \\\"hi\\\"\\tthere\""), std::string::npos) << created[2];
    expectNoRefusal();
}

// Without the logon's label list a label that exists answers 409 and is
// found in Gmail's list; a 401 renews the token once and a 400 adds
// " (migrated)".
TEST_F(GmailWriterJob, LabelCreationAnswers) {
    writeMessageFile(seed_.file(kAccount) + "/Existing", "seeded@example.net");
    writeFile(seed_.file("script.json"), R"({"gmail.users.labels.create": [{}, {"status": 401}, {"status": 400}]})");
    const std::string mailbox = dir_.file("mailbox/");
    writeMessageFile(mailbox + "Existing", "existing@example.net");
    writeMessageFile(mailbox + "Odd", "odd@example.net");
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox, "/NOINVENTORY");
    const std::map<std::string, StoredMessage> stored = storedMessages(fake_->dump());
    ASSERT_EQ(stored.count("existing@example.net"), 1u) << logText_;
    EXPECT_EQ(stored.at("existing@example.net").labels, (std::vector<std::string>{"UNREAD", "Existing"}));
    ASSERT_EQ(stored.count("odd@example.net"), 1u) << logText_;
    EXPECT_EQ(stored.at("odd@example.net").labels, (std::vector<std::string>{"UNREAD", "Odd (migrated)"}));
    EXPECT_TRUE(logHas("QP Info: folder Odd failed with http error 401, re-authenticating")) << logText_;
    EXPECT_TRUE(logHas("QP Info: folder Odd failed, adding (migrated) (2)")) << logText_;
}

// Groups mode: the bare message goes to the group's archive; no label is
// looked up or made.
TEST_F(GmailWriterJob, GroupsModePostsToTheArchive) {
    const std::string mailbox = dir_.file("mailbox/");
    writeMessageFile(mailbox + "Work", "group1@example.net");
    writeMessageFile(mailbox + "Work", "group2@example.net");
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox, "/D256 team@example.org");
    const std::string dump = fake_->dump();
    EXPECT_NE(dump.find("\"team@example.org\""), std::string::npos) << dump << logText_;
    EXPECT_EQ(storedMessageIds(dump),
              (std::map<std::string, int>{{"group1@example.net", 1}, {"group2@example.net", 1}}));
    int archived = 0;
    for (const auto &request : fake_->requests()) {
        EXPECT_NE(request.operation, "gmail.users.labels.create");
        EXPECT_NE(request.operation, "gmail.users.messages.insert");
        if (request.operation == "groupsmigration.archive.insert") {
            ++archived;
            EXPECT_EQ(request.headers.count("Content-Type") ? request.headers.at("Content-Type") : "",
                      "message/rfc822");
        }
    }
    EXPECT_EQ(archived, 2);
    EXPECT_TRUE(logHas("debug: uploading to Google Group"));
    expectNoRefusal();
}

// /D320 on a Google-to-Google job: the reader leaves each message's Gmail
// thread id in ConversationIndex; the writer sends the reply with the
// thread id the first message's answer gave and the logoff writes the pair
// into the thread file.
TEST_F(GmailWriterJob, ThreadFileKeepsAConversationTogether) {
    const std::string bob = "bob@example.org";
    const std::string inbox = seed_.file(bob) + "/INBOX";
    writeMessageFile(inbox, "first@example.net");
    writeMessageFile(inbox, "reply@example.net", "In-Reply-To: <first@example.net>\r\n");
    writeMessageFile(inbox, "alone@example.net");
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string threads = dir_.file("job.thr");
    (void)run(1, "/D320 " + threads, "GOOGLE\n" + bob + "\n\n" + fake_->refreshKey(bob) + "\n\n0\n", googleLogon());
    const std::map<std::string, StoredMessage> stored = storedMessages(fake_->dump());
    ASSERT_EQ(stored.count("first@example.net"), 1u) << logText_;
    ASSERT_EQ(stored.count("reply@example.net"), 1u) << logText_;
    ASSERT_EQ(stored.count("alone@example.net"), 1u) << logText_;
    EXPECT_EQ(stored.at("reply@example.net").threadId, stored.at("first@example.net").threadId);
    EXPECT_NE(stored.at("alone@example.net").threadId, stored.at("first@example.net").threadId);
    int withThread = 0;
    for (const RecordedRequest &upload : uploads())
        withThread +=
            upload.body.find("\"threadId\": \"" + stored.at("first@example.net").threadId + "\"") != std::string::npos
                ? 1
                : 0;
    EXPECT_EQ(withThread, 1);
    // One line per source conversation: two conversations.
    const std::string file = readFile(threads);
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 2) << file;
    EXPECT_NE(file.find(";" + stored.at("first@example.net").threadId + "\n"), std::string::npos) << file;
    EXPECT_TRUE(logHas("2 threads created")) << logText_;
    expectNoRefusal();
}

// `answer` (a scripted answer's JSON) `times` times, as a JSON array.
std::string answers(const std::string &answer, int times) {
    std::string out = "[";
    for (int i = 0; i < times; ++i)
        out += (i ? ", " : "") + answer;
    return out + "]";
}

struct AnswerCase {
    const char *name;
    std::string script; // messages.insert's answers
    int messages;
    std::size_t stored;
    const char *logLine;
};
void PrintTo(const AnswerCase &c, std::ostream *out) { *out << c.name; }
class GmailWriterAnswers : public GmailWriterJob, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GmailWriterAnswers, GiveTheirResults) {
    const AnswerCase &c = GetParam();
    const std::string mailbox = dir_.file("mailbox/");
    for (int i = 1; i <= c.messages; ++i)
        writeMessageFile(mailbox + "Work", std::string(c.name) + std::to_string(i) + "@example.net");
    writeFile(seed_.file("script.json"), "{\"gmail.users.messages.insert\": " + c.script + "}");
    ASSERT_TRUE(startFake()) << fake_->why();
    (void)writeMailbox(1, mailbox, "", nullptr, true);
    EXPECT_EQ(storedMessages(fake_->dump()).size(), c.stored) << logText_;
    if (*c.logLine) {
        EXPECT_TRUE(logHas(c.logLine)) << logText_;
    }
    expectNoRefusal();
}

// The transport asks a 429 and a 5xx five times; ten items throttled on
// every attempt stop the folder; a 403 stops it at once.
INSTANTIATE_TEST_SUITE_P(
    Uploads, GmailWriterAnswers,
    ::testing::Values(AnswerCase{"Stored", "[]", 1, 1, ""},
                      AnswerCase{"ThrottledTenTimes", answers("{\"status\": 429}", 60), 12, 0,
                                 "QP Error: too many throttling errors, aborting migration"},
                      AnswerCase{"Forbidden", "[{\"status\": 403}]", 2, 0,
                                 "QP Error: unable to store message, http response=403"},
                      AnswerCase{"NotFoundOnce", "[{\"status\": 404}]", 1, 1, "QP Info: http 404 found, retrying"},
                      AnswerCase{"UnauthorizedOnce", "[{\"status\": 401}]", 1, 1, "Reauthenticating (3)..."},
                      AnswerCase{"ServerError", answers("{\"status\": 500}", 5), 2, 1,
                                 "QP Warning: unable to store message, http response=500"},
                      AnswerCase{"DroppedEveryTime", answers("{\"status\": 503, \"drop\": true}", 5), 1, 0,
                                 "QP Warning: unable to store message, http response=0"}),
    [](const auto &info) { return std::string(info.param.name); });

struct KillCase {
    const char *label;
    const char *crashAt;
    bool uploadInFlight; // the stopped run had sent a message it did not record
};
void PrintTo(const KillCase &c, std::ostream *out) { *out << c.label; }
class GmailWriterKilled : public GmailWriterJob, public ::testing::WithParamInterface<KillCase> {};

TEST_P(GmailWriterKilled, RunAgainStoresEveryMessageOnce) {
    const std::string mailbox = makeMailbox(25);
    ASSERT_TRUE(startFake()) << fake_->why();
    CommandResult killed = writeMailbox(1, mailbox, "/DEDUP", GetParam().crashAt);
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors << logText_;
    (void)writeMailbox(1, mailbox, "/DEDUP");
    EXPECT_EQ(logText_.find("arrived in an earlier run, it is not sent again") != std::string::npos,
              GetParam().uploadInFlight)
        << logText_;
    const std::map<std::string, int> stored = storedMessageIds(fake_->dump());
    EXPECT_EQ(stored.size(), 75u) << logText_;
    for (const auto &[id, count] : stored)
        EXPECT_EQ(count, 1) << id;
    expectNoRefusal();
}

// inrfc.tmp is written twice per message: composed, then the upload's
// answer; its 20th close is the 10th answer, before the engine records it.
INSTANTIATE_TEST_SUITE_P(Kills, GmailWriterKilled,
                         ::testing::Values(KillCase{"AfterTheFirst", "after-close:1:md5.dat", false},
                                           KillCase{"AfterTheFiftieth", "after-close:50:md5.dat", false},
                                           KillCase{"BetweenUploadAndRecord", "after-close:20:inrfc.tmp", true}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::test
