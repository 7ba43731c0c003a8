// Graph mail reading through qpcmd (/USEGRAPH with app-only /AUTHEWSO)
// against the Graph fake run from its command line: the shared MIME
// fixtures archived into a Transport File as Python's email reads them
// (check_trf.py), and generated messages with their
// read state, follow-up flag, categories and conversation index into the
// recording writer; a message throttled on every try and one kept as TNEF,
// both reported not written and listed as failed, and the retry run that
// reads exactly those; a listing that fails on its second page; answers
// that cannot be read; delete mode; and a Graph to message-file job under
// /DEDUP killed half-way and run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/ews/tests/trf_archive.h"
#include "tests/connectors/common/recording.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kUser = "ann@contoso.example";
// The id and the secret go into the fake's configuration and into the job's /AUTHEWSO switch; the
// two must agree or the logon gets no token.
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
const char *const kAppSecret = "app-secret-1";

// A small message with a fixed date. The subject is also the left part of the Message-ID, so
// messages with different subjects have different ids, and a subject must suit both places.
std::string message(const std::string &subject) {
    return "From: Bob <bob@contoso.example>\r\nTo: ann@contoso.example\r\nSubject: " + subject +
           "\r\nDate: Tue, 02 Mar 2021 09:30:00 +0000\r\nMessage-ID: <" + subject + "@contoso.example>\r\n\r\ntext\r\n";
}

// A qpcmd job from the Graph fake seeded from `seed` into the recording
// writer (following `control`) or a Transport File.
struct GraphJob {
    // Stands first because seed and target are built from it, and members are initialised in the
    // order they are declared.
    TempDir dir;
    std::string seed = dir.file("seed/");
    std::string target = dir.file("target/");
    CommandResult run;
    std::string logText;
    std::vector<std::string> recorded; // "folder/subject=result"
    testconnector::Recording recording;
    std::vector<RecordedRequest> requests;
    std::string serverOutput;
    int runs = 0;

    // The text in side goes into a .eml.json file beside the message, from which the fake takes
    // what the MIME text cannot say: read state, flag, categories, marker and the like. Without it
    // no such file is written.
    void seedMessage(const std::string &folder, const std::string &name, const std::string &subject,
                     const std::string &side = "") {
        fs::create_directories(seed + "mail/" + folder);
        writeFile(seed + "mail/" + folder + "/" + name + ".eml", message(subject));
        if (!side.empty())
            writeFile(seed + "mail/" + folder + "/" + name + ".eml.json", side);
    }

    // Runs qpcmd once and gathers what the tests look at. It may be called again on the same
    // object: the seed, the work folder and the job's other files stay, so a second run finds the
    // first one's list of failed items, while the log and the recording are started afresh. Each
    // call has a fake of its own, so ids and faults have to be given again.
    void start(const std::string &switches, const std::string &control = "", const std::string &configExtra = "",
               const std::string &targetSystem = "TESTREC") {
        const std::string config = std::string(R"({"client_id": "c",
            "apps": [{"tenant": "contoso.example", "client_id": ")") +
                                   kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}])" +
                                   configExtra + "}";
        fs::create_directories(seed);
        // Lives only until the end of this call, which is why its requests and output are copied
        // into members below.
        FakeIdentityServer graph(config, "", 1, seed);
        // The skip leaves only this function; QP_RUN then ends the test itself.
        if (!graph.running())
            GTEST_SKIP() << graph.why() << graph.output();
        fs::create_directories(target);
        writeFile(target + "control.txt", control);
        // An old recording would otherwise be read again if this run wrote none.
        fs::remove(target + "recording.txt");
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        // Both the logon host and the Graph host are the one fake, reached over TLS with the test
        // CA.
        writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\nMicrosoftIdentityHost=" +
                                                      graph.host() + "\nMicrosoftGraphHost=" + graph.host() + "\n");
        // The archive password here is the one FixtureMessagesArchivedAsPythonsEmailReadsThem
        // later hands to check_trf.py.
        const std::string to = targetSystem == "TF" ? "TF\n" + dir.file("box.trf") + "\nann\ntf-password\n\n0\n"
                                                    : "TESTREC\n" + target + "\nbob\npw\n\n0\n";
        std::string job = "[SwitchData]\n/LTEXT /USEGRAPH /AUTHEWSO contoso.example|" + std::string(kAppId) + "|" +
                          kAppSecret + " " + switches + "\n[Migrating]\n1 0 0 0\n";
        // All four kinds of data name the same source account and, below, the same target.
        for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
            job += std::string("[") + section + "]\nEWSS\nworldwide\n" + kUser + "\nunused\n\n0\n";
        for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
            job += std::string("[") + section + "]\n" + to;
        job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir.file("job5.qpd"), job);
        // The log is counted line by line in the tests, so lines of an earlier run must not
        // remain.
        fs::remove(dir.file("job5/qplog-5.txt"));
        // Job number 5 decides the names job5/ and qplog-5.txt, and the user ann the name of
        // ann.err.
        run = runCommand({binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D", dir.file("work/"),
                          "/ERRSW", "1", "/USER", "ann"},
                         "",
                         {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}});
        ++runs;
        logText.clear();
        for (const std::string &line : readLogLines(dir.file("job5/qplog-5.txt")))
            logText += line + "\n";
        recorded.clear();
        recording = testconnector::readRecording(target + "recording.txt");
        for (const auto &item : recording.items)
            recorded.push_back(item.folder + "/" + item.field("Subject") + "=" + std::to_string(item.result));
        requests = graph.requests();
        serverOutput = graph.output();
        // The fake checks its answers against Graph's metadata and prints this text when one does
        // not fit, so each run also tests that the fake stays true to Graph.
        EXPECT_EQ(serverOutput.find("fails Graph's metadata"), std::string::npos) << serverOutput;
    }
    std::size_t logCount(const std::string &part) const {
        std::size_t count = 0;
        // Moves on by one character after a hit, so overlapping hits would count separately. The
        // part must not be empty.
        for (std::size_t at = logText.find(part); at != std::string::npos; at = logText.find(part, at + 1))
            ++count;
        return count;
    }
    // Matches any piece of the path, so "/messages/msg-tnef" counts the request for the message as
    // well as the one for its $value.
    std::size_t requestsTo(const std::string &part, const std::string &method = "GET") const {
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto &request) {
            return request.method == method && request.path.find(part) != std::string::npos;
        }));
    }
    // Gives the first item with this subject, or null. The pointer goes into the current recording
    // and does not outlive the next start().
    const testconnector::RecordedItem *item(const std::string &subject) const {
        for (const auto &found : recording.items)
            if (found.field("Subject") == subject)
                return &found;
        return nullptr;
    }
};

// A fatal failure or a skip inside start() returns only from start(). This macro looks for either
// and returns from the test, so that no checks run on a job that never ran.
#define QP_RUN(job, ...)                                                                                               \
    do {                                                                                                               \
        (job).start(__VA_ARGS__);                                                                                      \
        if (HasFatalFailure() || IsSkipped())                                                                          \
            return;                                                                                                    \
    } while (0)

TEST(GraphMailJobs, PropertiesBesideTheMimeTextReachTheWriter) {
    QP_REQUIRE_FIXTURES();
    GraphJob job;
    // The conversation index is 27 bytes: the 22-byte header that opens a thread and one 5-byte
    // block for a reply. The writer must receive the header alone.
    job.seedMessage("Inbox", "1", "flagged", R"({"isRead": true, "categories": ["Red", "Blue"],
        "flagStatus": "flagged", "conversationIndex": "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAAACDDAA"})");
    // A null is not the same as true: the message has to arrive as unread.
    job.seedMessage("Inbox", "2", "no read state", R"({"isRead": null})");
    // A completed flag is not an open one, so FlagStatus stays 0 and is missing from the
    // recording.
    job.seedMessage("Inbox", "3", "read", R"({"isRead": true, "flagStatus": "complete", "categories": ["a^b"]})");
    QP_RUN(job, "");
    EXPECT_EQ(job.recorded, (std::vector<std::string>{"Inbox/flagged=0", "Inbox/no read state=0", "Inbox/read=0"}))
        << job.run.errors << job.logText;
    const auto *flagged = job.item("flagged");
    ASSERT_NE(flagged, nullptr);
    EXPECT_EQ(flagged->field("MsgUnRead"), "") << "read (the recording leaves out fields that hold 0)";
    EXPECT_EQ(flagged->field("FlagStatus"), "1");
    // Each category is followed by a semicolon, the last one too.
    EXPECT_EQ(flagged->field("Categories"), "Red;Blue;");
    EXPECT_EQ(flagged->field("ConversationIndex"), "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAA==") << "27 bytes cut to 22";
    const auto *unread = job.item("no read state");
    ASSERT_NE(unread, nullptr);
    EXPECT_EQ(unread->field("MsgUnRead"), "1");
    EXPECT_EQ(unread->field("Categories"), "");
    const auto *read = job.item("read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->field("MsgUnRead"), "");
    EXPECT_EQ(read->field("FlagStatus"), "");
    EXPECT_EQ(read->field("Categories"), "a^b;") << "a category holding the list's separator stays whole";
    // One listing page with the two extended properties, one $value per message.
    EXPECT_EQ(job.requestsTo("/$value"), 3u);
    // Other requests for messages, such as the discovery's counts, carry no expand, so this word
    // picks out the reader's own listings.
    std::size_t listings = 0;
    for (const auto &request : job.requests)
        if (request.path.find("/messages") != std::string::npos && request.query.find("expand") != std::string::npos) {
            ++listings;
            // The query is looked at as it was sent, hence %20 for the blank.
            EXPECT_NE(request.query.find("'String%200x3004'"), std::string::npos) << request.query;
            EXPECT_NE(request.query.find("'Binary%200x71'"), std::string::npos) << request.query;
        }
    // Inbox, Drafts, Sent Items and Deleted Items; the three empty ones are listed as well.
    EXPECT_EQ(listings, 4u) << "one page for each mail folder";
}

// Each fixture goes through the fake, the reader and the archive, and is then compared with two
// other readings of the same file: the parts with the parser run directly, the header fields with
// Python's email.
TEST(GraphMailJobs, FixtureMessagesArchivedAsPythonsEmailReadsThem) {
    QP_REQUIRE_FIXTURES();
    GraphJob job;
    TempDir split;
    const std::vector<std::string> files = toolkit::test::singleMessages(split.path());
    // Keeps the test from passing on an empty or half-read fixture folder.
    ASSERT_GT(files.size(), 40u);
    fs::create_directories(job.seed + "mail/Fixtures");
    for (std::size_t i = 0; i < files.size(); ++i) {
        char name[48];
        // Four digits with leading zeros make name order equal to index order, and the loop below
        // pairs items[i] with files[i]. A name is 22 characters long and fits the buffer.
        std::snprintf(name, sizeof name, "mail/Fixtures/%04zu.eml", i);
        fs::copy_file(files[i], job.seed + name);
    }
    job.seedMessage("Inbox", "1", "generated", R"({"isRead": true, "categories": ["Red", "Blue"],
        "conversationIndex": "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAAACDDAA"})");
    // Keyed by the path of the split file, not by that of its copy in the seed.
    std::map<std::string, toolkit::test::OracleMessage> oracle = toolkit::test::runOracle("message", files);
    QP_RUN(job, "", "", "", "TF");
    CommandResult checked = runCommand(
        {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", job.dir.file("box.trf")}, "tf-password");
    ASSERT_EQ(checked.exitCode, 0) << checked.errors << job.logText;
    auto folders = trf_archive::readArchive(checked.output);
    ASSERT_EQ(folders["Inbox"].size(), 1u);
    const auto &generated = folders["Inbox"][0].fields;
    EXPECT_EQ(generated.at("subject"), "generated");
    EXPECT_EQ(generated.at("categories"), "Red;Blue;");
    EXPECT_EQ(generated.at("msgUnRead"), "0");
    EXPECT_EQ(generated.at("conversationIndex"), "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAA==");
    const std::vector<trf_archive::ArchivedItem> &items = folders["Fixtures"];
    // A single lost message would shift all later pairs, so the test stops here when the numbers
    // differ.
    ASSERT_EQ(items.size(), files.size()) << job.logText;
    // One parser serves all files and is stopped after the loop.
    trf_archive::InProcessParser parser;
    parser.start();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        SCOPED_TRACE(file);
        const trf_archive::ArchivedItem &item = items[i];
        toolkit::test::ParsedMessage ours = parser.parsePath(file);
        // Compares the parts of the archived item with those the parser gives for the file, before
        // the header fields of ours are replaced.
        EXPECT_EQ(trf_archive::partDigests(item), trf_archive::partDigests(ours, split.path()));
        // From here on ours takes its subject, sender, recipients and date from the archive, so
        // the comparison with Python tests what was archived and not what the parser said.
        ours.subject = item.fields.at("subject");
        ours.senderAddress = item.fields.at("senderAddress");
        ours.recipients.clear();
        for (const auto &recipient : item.recipients)
            ours.recipients.push_back({0, "", recipient.at("address")});
        ours.date = std::stoull(item.fields.at("messageDate"));
        // The result must equal the recorded list for this file. A new difference fails the test,
        // and so does a listed one that has gone away.
        EXPECT_EQ(toolkit::test::messageDifferences(oracle[file], ours), toolkit::test::knownDifferences(file));
    }
    parser.stop();
}

// Two messages fail for different reasons between two that succeed. The first run must write the
// good ones and list the others; the second must read the listed ones alone.
TEST(GraphMailJobs, ThrottledAndTnefMessagesAreListedAsFailedAndRetriedAlone) {
    QP_REQUIRE_FIXTURES();
    GraphJob job;
    job.seedMessage("Inbox", "1", "one");
    job.seedMessage("Inbox", "2", "throttled");
    job.seedMessage("Inbox", "3", "tnef", R"({"tnef": true})");
    job.seedMessage("Inbox", "4", "four");
    // Fixed ids make the requests and the lines of ann.err predictable. They are kept in a
    // variable because the retry run's new fake must know the same messages.
    const std::string ids = R"(, "ids": {"mail/Inbox/2.eml": "msg-throttled", "mail/Inbox/3.eml": "msg-tnef"})";
    QP_RUN(job, "/D327B", "", ids + R"(, "faults": [{"path": "/messages/msg-throttled/\\$value", "status": 429,
        "times": 0}])");
    EXPECT_EQ(job.recorded, (std::vector<std::string>{"Inbox/one=0", "Inbox/four=0"})) << job.logText;
    // The transport gives up on a 429 after five requests and the reader then starts again, four
    // times in all, which makes 20.
    EXPECT_EQ(job.requestsTo("/messages/msg-throttled/$value"), 4u * 5u)
        << "four tries by the reader, each the transport's five";
    // One line between each two of the four tries.
    EXPECT_EQ(job.logCount("QP Info: message retrieval throttled, retrying"), 3u);
    EXPECT_EQ(job.logCount("QP Warning: unable to retrieve message, error=429"), 1u);
    EXPECT_EQ(job.requestsTo("/messages/msg-tnef", "GET"), 2u)
        << "the TNEF case ends after the $value and the message JSON";
    EXPECT_EQ(job.logCount("QP Warning: unable to retrieve message, error=500"), 1u);
    // The folder's total counts the two written messages, not the four listed.
    EXPECT_NE(job.logText.find("Folder Inbox: Msgs=2, Atts=0"), std::string::npos) << job.logText;
    const std::string failed = readFile(job.dir.file("job5/ann.err"));
    // A folder line comes first, then one line for each failed id, and a line with an empty id
    // closes the folder.
    EXPECT_NE(failed.find("FolderType=0;Inbox\nmsgid=msg-throttled;;\nmsgid=msg-tnef;;\nmsgid=;;\n"), std::string::npos)
        << failed;

    // The retry run lists nothing and reads the two listed ids alone.
    QP_RUN(job, "/D327B /D328", "", ids);
    EXPECT_EQ(job.recorded, (std::vector<std::string>{"Inbox/throttled=0"})) << job.logText;
    EXPECT_EQ(job.requestsTo("/$value"), 2u);
    EXPECT_EQ(job.requestsTo("/mailfolders/msg", "GET"), 0u);
    std::size_t listings = 0;
    for (const auto &request : job.requests)
        listings +=
            request.path.find("/messages") != std::string::npos && request.query.find("expand") != std::string::npos;
    EXPECT_EQ(listings, 0u);
}

// Nothing has run before in this job folder, so there is no list to retry from. The job must then
// read the folder as usual and not end with nothing done.
TEST(GraphMailJobs, RetryModeWithoutAFailedItemsFileListsTheFolder) {
    QP_REQUIRE_FIXTURES();
    GraphJob job;
    job.seedMessage("Inbox", "1", "one");
    QP_RUN(job, "/D327B /D328");
    EXPECT_EQ(job.recorded, (std::vector<std::string>{"Inbox/one=0"})) << job.logText;
}

TEST(GraphMailJobs, AListingThatFailsOnItsSecondPageStillReadsTheFirst) {
    QP_REQUIRE_FIXTURES();
    GraphJob job;
    fs::create_directories(job.seed + "mail/Big");
    // One page holds 1000 messages, so five are left for the second page, which fails.
    for (int i = 0; i < 1005; ++i)
        writeFile(job.seed + "mail/Big/" + std::to_string(10000 + i) + ".eml", message("m" + std::to_string(i)));
    QP_RUN(job, "", "", R"(, "ids": {"mail/Big": "big-id"},
        "faults": [{"path": "/mailfolders/big-id/messages\\?.*skip=1000", "status": 503, "times": 0}])");
    std::size_t big = 0;
    // The prefix is tested first, which also guarantees that the line is long enough for the
    // substr.
    for (const std::string &line : job.recorded)
        big += line.rfind("Big/", 0) == 0 && line.substr(line.size() - 2) == "=0";
    EXPECT_EQ(big, 1000u) << job.logText;
    EXPECT_EQ(job.logCount("QP Warning: unable to retrieve message list, error=503"), 1u);
    EXPECT_NE(job.logText.find("Error file in "), std::string::npos);
    // The saved answer may lie anywhere below the job's folder, so the whole tree is searched for
    // its name.
    bool kept = false;
    for (const auto &entry : fs::recursive_directory_iterator(job.dir.path()))
        kept = kept || entry.path().filename() == "badrequest.htm";
    EXPECT_TRUE(kept);
}

TEST(GraphMailJobs, AnswersThatCannotBeReadGiveItemResults) {
    QP_REQUIRE_FIXTURES();
    GraphJob job;
    job.seedMessage("Inbox", "1", "one");
    // The empty MIME text makes the $value answer a success without content. The message must be
    // reported once and not written, and the next one still read.
    job.seedMessage("Inbox", "2", "empty", R"({"mime": ""})");
    job.seedMessage("Inbox", "3", "three");
    job.seedMessage("Other", "1", "unlisted");
    // The pattern asks for expand, so only the reader's listing of Other gets the answer without a
    // value array; the discovery's count of the same folder passes and the folder is found.
    QP_RUN(job, "", "", R"(, "ids": {"mail/Other": "other-id"},
        "faults": [{"path": "/mailfolders/other-id/messages\\?.*expand", "status": 200, "json": {"items": []}}])");
    EXPECT_EQ(job.recorded, (std::vector<std::string>{"Inbox/one=0", "Inbox/three=0"})) << job.logText;
    EXPECT_EQ(job.logCount("QP Warning: unable to parse message"), 1u);
    EXPECT_NE(job.logText.find("QP Warning: the message list of folder Other cannot be read (no value array)"),
              std::string::npos)
        << job.logText;
}

// The marker has to match in case as well, so the message with a small q stays. Two DELETE
// requests in all, one for each marked id, leave no room for a third message.
TEST(GraphMailJobs, DeleteModeDeletesExactlyTheMarkedMessages) {
    QP_REQUIRE_FIXTURES();
    GraphJob job;
    job.seedMessage("Inbox", "1", "marked", R"({"marker": "Quorvane migrated item"})");
    job.seedMessage("Inbox", "2", "other case", R"({"marker": "quorvane migrated item"})");
    job.seedMessage("Inbox", "3", "plain");
    job.seedMessage("Inbox", "4", "marked too", R"({"marker": "Quorvane migrated item"})");
    QP_RUN(job, "/DELETEMSG", "", R"(, "ids": {"mail/Inbox/1.eml": "m1", "mail/Inbox/4.eml": "m4"})");
    EXPECT_EQ(job.recorded, std::vector<std::string>{}) << job.logText;
    EXPECT_EQ(job.requestsTo("/messages/", "DELETE"), 2u);
    EXPECT_EQ(job.requestsTo("/messages/m1", "DELETE"), 1u);
    EXPECT_EQ(job.requestsTo("/messages/m4", "DELETE"), 1u);
    // Deleting is decided without reading the content of a message.
    EXPECT_EQ(job.requestsTo("/$value"), 0u);
    EXPECT_EQ(job.logCount("QP Info: 2 messages deleted"), 1u) << job.logText;
}

// The job is killed after half of its messages and run again under the same job number and
// folders. Whatever the first run finished must be recognised as a duplicate, so that the output
// holds each message once.
TEST(GraphMailJobs, AKilledJobRunAgainLeavesEveryMessageOnce) {
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    const std::string seed = dir.file("seed/"), output = dir.file("output/");
    CommandResult made = runCommand({python3(), sourceDir() + "/tests/resume/make_mailbox.py", seed + "mail", "100"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    const std::string config = std::string(R"({"client_id": "c",
        "apps": [{"tenant": "contoso.example", "client_id": ")") +
                               kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
        "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                   "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}]})";
    // Unlike GraphJob::start(), one fake serves both runs, so the second sees the same mailbox as
    // the first.
    FakeIdentityServer graph(config, "", 1, seed);
    QP_REQUIRE_PEER(graph);
    fs::create_directories(output);
    fs::create_directories(dir.file("work"));
    fs::create_directories(dir.file("data"));
    writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\nMicrosoftIdentityHost=" +
                                                  graph.host() + "\nMicrosoftGraphHost=" + graph.host() + "\n");
    std::string job = "[SwitchData]\n/LTEXT /DEDUP /USEGRAPH /AUTHEWSO contoso.example|" + std::string(kAppId) + "|" +
                      kAppSecret + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\nworldwide\n" + kUser +
                      "\nunused\n\n0\n[EmailTo]\nEML\n" + output +
                      "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    writeFile(dir.file("job7.qpd"), job);
    // With a crash point the child is killed there; with null the same job runs to its end.
    auto run = [&](const char *crashAt) {
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            // The crash points come from a library loaded ahead of the program's own.
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            // AddressSanitizer refuses to start when another library is loaded before its runtime,
            // so that check is turned off. Options already in the environment are kept, separated
            // by a colon.
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D", dir.file("work/"), "/USER", "ann"},
            "", env);
    };
    CommandResult killed = run("after-close:150:md5.dat");
    // Without this check a job that simply finished would make the second run look right for the
    // wrong reason.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    CommandResult again = run(nullptr);
    std::string logText;
    for (const std::string &line : readLogLines(dir.file("job7/qplog-7.txt")))
        logText += line + "\n";
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors << logText;
    // The crash point names the 150th close of md5.dat, and the second run skips just those 150
    // messages.
    EXPECT_NE(logText.find("QP Info: Duplicates skipped (total): 150"), std::string::npos) << logText;
    CommandResult compared =
        runCommand({python3(), sourceDir() + "/tests/resume/same_messages.py", seed + "mail", output});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    // The mailbox and the output both hold 300 messages: 150 from the killed run and 150 from the
    // second.
    EXPECT_NE(compared.output.find("messages: 300 300"), std::string::npos) << compared.output;
}

} // namespace
} // namespace qp::test
