// The Graph mail writer through qpcmd (/USEGRAPH2 with app-only
// /AUTHEWSO2) against the Graph fake run from its command line, every
// request body checked against the npm Graph types: message-file trees
// written into the fake, where the created messages are kept with their
// attachments (graph_message_creation.py). Attachments by size (one POST
// up to 3,000,000 bytes, an upload session above, a dropped segment sent
// again), inline ones and an embedded message as a ".eml" file Python's
// email reads; a refused message and a refused attachment; a create answer lost to a dropped connection, a job
// killed while the fake holds a create's answer and a Transport File job
// killed half-way under /DEDUP, each run again: every message is stored
// once.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "connectors/ews/item_bundle.h"
#include "connectors/ews/tests/trf_archive.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// The fake's configuration registers this app id and secret, and the job's /AUTHEWSO2 switch sends
// the same pair; the address must also match the one user in that configuration.
const char *const kUser = "ann@contoso.example";
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
const char *const kAppSecret = "app-secret-1";

// The same size and seed give the same bytes, so a failing comparison can be repeated; a different
// seed for each file makes swapped contents show up as a difference.
std::string bytesOf(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::minstd_rand random(seed);
    for (char &byte : bytes)
        byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Cuts the encoded text into MIME lines of at most 76 characters. The last, shorter line gets its
// CR LF too, so a boundary line can follow directly: the 13 bytes of "PNG-ish bytes" become one
// line of 20 characters.
std::string base64Lines(const std::string &bytes) {
    const std::string text =
        qp::ews::Base64EncodeToText(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 76)
        out += text.substr(at, 76) + "\r\n";
    return out;
}

// The subject also forms the Message-ID, so messages with different subjects have different ids,
// and two with the same subject share one. The day is written behind a fixed "0" and must stay
// between 1 and 9.
std::string plainMessage(const std::string &subject, int day = 2) {
    return "From: Bob <bob@contoso.example>\r\nTo: Ann <ann@contoso.example>\r\nSubject: " + subject +
           "\r\nDate: Tue, 0" + std::to_string(day) + " Mar 2021 09:30:00 +0000\r\nMessage-ID: <" + subject +
           "@contoso.example>\r\n\r\ntext of " + subject + "\r\n";
}

// A created message as the fake kept it.
struct Created {
    // The three vectors run in parallel: index i is the same attachment in each. The files entry
    // is a path to the stored content, not the content itself.
    std::string subject, json;
    std::vector<std::string> attachmentNames, attachmentFiles;
    std::vector<bool> inline_;
};

// One temporary folder with the fake, the message files and the qpcmd runs of a test. The order of
// calls is startServer, then archive when a Transport File is the source, then start; sources must
// be written before the job that reads them. Members are destroyed in reverse order, so graph goes
// before dir, which holds the folders the fake works in.
class GraphWriterJob {
public:
    TempDir dir;
    // Initialised from dir, so it must stay declared after it. The closing slash matters, as
    // stored() appends only a number and ".json".
    std::string created = dir.file("created/");
    CommandResult run;
    std::string logText;
    std::vector<RecordedRequest> requests;
    std::string serverOutput;

    // The subfolder name becomes the mail folder's name, which is why the tests look for "Folder
    // Archive" in the log.
    void source(const std::string &name, const std::string &text) {
        fs::create_directories(dir.file("src/Archive"));
        writeFile(dir.file("src/Archive/" + name), text);
    }
    // Starts the fake; false with why() when it cannot run.
    bool startServer(const std::string &configExtra = "") {
        // Without the installed types the request bodies could not be checked, so the test is
        // skipped rather than run with less proof.
        if (!fs::exists(serversFolder() +
                        "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts")) {
            why = "the Graph types are not installed (scripts/setup test)";
            return false;
        }
        fs::create_directories(dir.file("seed"));
        // configExtra is pasted in just before the closing brace, so it has to begin with a comma
        // and hold whole JSON members, as in `, "faults": [...]`; the empty default leaves the
        // object valid.
        const std::string config = std::string(R"({"client_id": "c",
            "apps": [{"tenant": "contoso.example", "client_id": ")") +
                                   kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                       "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}],
            "groups": ["group-1"], "created_folder": ")" +
                                   created + "\"" + configExtra + "}";
        graph = std::make_unique<FakeIdentityServer>(config, "", 1, dir.file("seed"));
        if (!graph->running()) {
            why = graph->why() + graph->output();
            return false;
        }
        // Both folders have to exist before the first job: the settings file goes into data, and
        // work is given to qpcmd as /D.
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        // Sign-in and Graph requests both go to the one fake, and the test CA's file is named so
        // that its certificate can be accepted.
        writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\nMicrosoftIdentityHost=" +
                                                      graph->host() + "\nMicrosoftGraphHost=" + graph->host() + "\n");
        return true;
    }
    // Archives the message-file tree into box.trf; false when it failed.
    bool archive() {
        // The password written here must be the one start() gives when it reads box.trf and the
        // one the round-trip test hands to check_trf.py.
        const std::string job = "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n" + dir.file("src/") +
                                "\nann\n\n\n0\n[EmailTo]\nTF\n" + dir.file("box.trf") +
                                "\nann\ntf-password\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                "[TranslationTable]\n";
        writeFile(dir.file("job3.qpd"), job);
        run = runCommand(
            {binDir() + "/qpcmd", "/F", dir.file("job3.qpd"), "/JOBNO", "3", "/D", dir.file("work/"), "/USER", "ann"},
            "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
        // Only the file's presence decides; the exit code stays in run for the caller to look at.
        return fs::exists(dir.file("box.trf"));
    }
    // One qpcmd job from `from` ("EML" tree or "TF" file) into the fake.
    void start(const std::string &switches, const std::vector<std::string> &prefix = {}, const char *crashAt = nullptr,
               const std::string &from = "EML") {
        // A value of `from` other than "TF" reads the message-file tree. The "TF" source needs
        // archive() to have made box.trf first.
        const std::string source = from == "TF" ? "TF\n" + dir.file("box.trf") + "\nann\ntf-password\n\n0\n"
                                                : "EML\n" + dir.file("src/") + "\nann\n\n\n0\n";
        const std::string job = "[SwitchData]\n/LTEXT /USEGRAPH2 /AUTHEWSO2 contoso.example|" + std::string(kAppId) +
                                "|" + kAppSecret + " " + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" + source +
                                "[EmailTo]\nEWSS\nworldwide\n" + kUser +
                                "\nunused\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        // Each run uses job number 6 and so the same work folder, job6. That is what lets a second
        // run find what a killed first run left there.
        writeFile(dir.file("job6.qpd"), job);
        // An old log would otherwise be taken for this run's if the job died before writing its
        // own.
        fs::remove(dir.file("job6/qplog-6.txt"));
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        // The crash library is preloaded only on request. AddressSanitizer refuses to start when
        // another library is loaded ahead of its runtime, so that check is switched off, with the
        // caller's own options kept in front and joined by a colon.
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        // The prefix comes before the program, so {"timeout", "-s", "KILL", "20"} runs qpcmd as
        // the child of timeout.
        std::vector<std::string> command = prefix;
        for (const std::string &arg :
             {binDir() + "/qpcmd", std::string("/F"), dir.file("job6.qpd"), std::string("/JOBNO"), std::string("6"),
              std::string("/D"), dir.file("work/"), std::string("/USER"), std::string("ann")})
            command.push_back(arg);
        run = runCommand(command, "", env);
        logText.clear();
        for (const std::string &line : readLogLines(dir.file("job6/qplog-6.txt")))
            logText += line + "\n";
        // Taken after the job has ended, so the counts in the tests work on a fixed copy.
        requests = graph->requests();
        serverOutput = graph->output();
        // These checks are part of each run, so a test fails on a malformed request even when its
        // own expectations hold.
        EXPECT_EQ(serverOutput.find("fails Graph's metadata"), std::string::npos) << serverOutput;
        for (const RecordedRequest &request : requests)
            EXPECT_EQ(request.schemaError, "") << request.path << ": " << request.body.substr(0, 300);
    }
    std::size_t logCount(const std::string &part) const {
        std::size_t count = 0;
        for (std::size_t at = logText.find(part); at != std::string::npos; at = logText.find(part, at + 1))
            ++count;
        return count;
    }
    // Matches a part of the path, not its end: "/attachments" also counts the posts to
    // "/attachments/createUploadSession". The query is a separate field and is not searched.
    std::size_t requestsTo(const std::string &part, const std::string &method) const {
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [&](const auto &request) {
            return request.method == method && request.path.find(part) != std::string::npos;
        }));
    }
    // The created messages, in the order they were made.
    std::vector<Created> stored() const {
        // The fake numbers its files from 1, and the loop ends at the first number that is
        // missing.
        std::vector<Created> found;
        for (int n = 1; fs::exists(created + std::to_string(n) + ".json"); ++n) {
            Created entry;
            entry.json = readFile(created + std::to_string(n) + ".json");
            cJSON *all = cJSON_Parse(entry.json.c_str());
            // cJSON's getters pass a null through, so unreadable JSON or a missing subject ends up
            // as an empty subject instead of a crash.
            const char *subject =
                cJSON_GetStringValue(cJSON_GetObjectItem(cJSON_GetObjectItem(all, "message"), "subject"));
            entry.subject = subject ? subject : "";
            const cJSON *attachment = nullptr;
            cJSON_ArrayForEach(attachment, cJSON_GetObjectItem(all, "attachments")) {
                entry.attachmentNames.push_back(cJSON_GetStringValue(cJSON_GetObjectItem(attachment, "name")));
                entry.attachmentFiles.push_back(cJSON_GetStringValue(cJSON_GetObjectItem(attachment, "file")));
                entry.inline_.push_back(cJSON_IsTrue(cJSON_GetObjectItem(attachment, "isInline")));
            }
            // The names and paths belong to the parsed tree; they were copied into strings above,
            // so it can be freed here.
            cJSON_Delete(all);
            found.push_back(entry);
        }
        return found;
    }
    // A message stored twice shows as 2 and one never stored has no key, so comparing the whole
    // map finds losses, duplicates and strangers at once.
    std::map<std::string, int> subjectCounts() const {
        std::map<std::string, int> counts;
        for (const Created &entry : stored())
            ++counts[entry.subject];
        return counts;
    }

    // Null until startServer() makes it; start() uses it without a check.
    std::unique_ptr<FakeIdentityServer> graph;
    std::string why;
};

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would go on without a server. Extra arguments go to
// startServer() and may be left out.
#define QP_START_FAKE(job, ...)                                                                                        \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        if (!(job).startServer(__VA_ARGS__))                                                                           \
            GTEST_SKIP() << (job).why;                                                                                 \
    } while (0)

TEST(GraphMailWriter, AttachmentsBySizeInlineAndEmbeddedArriveWhole) {
    GraphWriterJob job;
    // The fault lets three segment uploads through and drops the connection on the next, so one
    // segment has to be sent a second time.
    QP_START_FAKE(job, R"(, "mail_tips": {"maxMessageSize": 157286400},
        "faults": [{"method": "PUT", "path": "/attachment-upload/", "after": 3, "drop": true}])");
    // The first two sizes sit on either side of the limit: 3,000,000 bytes still go in a single
    // POST, one byte more needs an upload session.
    const std::vector<std::pair<std::string, std::size_t>> sizes = {
        {"exactly.bin", 3'000'000}, {"one more.bin", 3'000'001}, {"almost 4.bin", 3'999'999}, {"big.bin", 20'000'000}};
    std::string mime = "From: bob@example.org\r\nTo: Ann <ann@contoso.example>\r\nSubject: Files\r\n"
                       "Message-ID: <files@example.org>\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\nMIME-Version: "
                       "1.0\r\nContent-Type: multipart/mixed; boundary=\"m1\"\r\n\r\n--m1\r\n"
                       "Content-Type: text/plain; charset=us-ascii\r\n\r\nSee the files.\r\n";
    std::vector<std::string> contents;
    unsigned seed = 1;
    for (const auto &[name, size] : sizes) {
        contents.push_back(bytesOf(size, seed++));
        mime += "--m1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" +
                name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(contents.back());
    }
    // The logo carries a Content-ID, which is to make it inline, and the embedded message has no
    // file name, so the writer must supply one.
    mime += "--m1\r\nContent-Type: image/png\r\nContent-ID: <logo@example.org>\r\nContent-Disposition: inline; "
            "filename=\"logo.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            base64Lines("PNG-ish bytes") +
            "--m1\r\nContent-Type: message/rfc822\r\n\r\nFrom: carl@example.org\r\nSubject: Inner note\r\n"
            "Date: Thu, 29 Feb 2024 08:00:00 +0000\r\n\r\nthe inner text\r\n--m1--\r\n";
    job.source("files.eml", mime);
    job.start("");
    ASSERT_NE(job.logText.find("Folder Archive: Msgs=1"), std::string::npos) << job.logText << job.run.errors;
    const std::vector<Created> stored = job.stored();
    ASSERT_EQ(stored.size(), 1u) << job.logText;
    const Created &files = stored[0];
    // Four sized files, the logo and the embedded message make six.
    ASSERT_EQ(files.attachmentNames.size(), 6u) << files.json.substr(0, 2000);
    // The fake keeps attachments in the order they arrived: part order.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(files.attachmentNames[i], sizes[i].first);
        // Compared inside EXPECT_TRUE so that a mismatch prints the file's name and not megabytes
        // of binary data.
        EXPECT_TRUE(readFile(files.attachmentFiles[i]) == contents[i]) << sizes[i].first << " differs";
    }
    EXPECT_EQ(files.attachmentNames[4], "logo.png");
    EXPECT_TRUE(files.inline_[4]) << "a content id makes it inline";
    EXPECT_FALSE(files.inline_[0]);
    EXPECT_EQ(files.attachmentNames[5].substr(files.attachmentNames[5].size() - 4), ".eml");
    EXPECT_EQ(job.requestsTo("/attachments/createUploadSession", "POST"), 3u) << "above 3,000,000 bytes";
    // Three plain posts (exactly.bin, the logo and the embedded message) plus the three session
    // requests, whose path contains the same text.
    EXPECT_EQ(job.requestsTo("/attachments", "POST"), 6u);
    // A segment is 327,680 bytes. 3,000,001 bytes fill 9 and start a 10th, 3,999,999 need 13, and
    // 20,000,000 fill 61 with a rest, so 62; the last 1 is the repeated segment.
    EXPECT_EQ(job.requestsTo("/attachment-upload/", "PUT"), 10u + 13u + 62u + 1u)
        << "segments of 320 KiB; the dropped one went again";
    // An independent parser reads the attachment, so it has to be a well-formed message. The
    // source gave only the bare address; the expected From line has the name "carl" in front of
    // it.
    const CommandResult inner =
        runCommand({python3(), "-c",
                    "import email,email.policy,sys\nm=email.message_from_binary_file(open(sys.argv[1],'rb'),"
                    "policy=email.policy.default)\nprint(m['Subject']);print(m['From'])",
                    files.attachmentFiles[5]});
    EXPECT_EQ(inner.output, "Inner note\ncarl <carl@example.org>\n") << inner.errors;
    EXPECT_NE(readFile(files.attachmentFiles[5]).find("the inner text"), std::string::npos);
}

TEST(GraphMailWriter, ARefusedMessageFailsAndARefusedAttachmentLeavesTheMessage) {
    GraphWriterJob job;
    // The patterns end in "$", so the first fault hits only message creation and not the
    // attachment posts below a message. It passes one create and refuses the second, message
    // "two"; the other fault refuses the first attachment post, that of message "one".
    QP_START_FAKE(job, R"(, "faults": [
        {"method": "POST", "path": "mailFolders/[^/]+/messages$", "after": 1, "times": 1, "status": 400,
         "json": {"error": {"code": "ErrorInvalidRecipients", "message": "refused"}}},
        {"method": "POST", "path": "/attachments$", "times": 1, "status": 400,
         "json": {"error": {"code": "ErrorAttachmentSizeLimitExceeded", "message": "refused"}}}])");
    job.source("1.eml", "From: bob@example.org\r\nSubject: one\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\n"
                        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                        "Content-Type: text/plain\r\n\r\nbody\r\n--b\r\nContent-Type: text/plain; name=\"n.txt\"\r\n"
                        "Content-Disposition: attachment; filename=\"n.txt\"\r\n\r\nnote\r\n--b--\r\n");
    job.source("2.eml", plainMessage("two"));
    job.source("3.eml", plainMessage("three"));
    job.start("");
    EXPECT_EQ(job.logCount("QP Warning: unable to create message, error 400"), 1u) << job.logText;
    EXPECT_EQ(job.logCount("QP Warning: message \"two\" was not created; the answer is kept in "), 1u);
    EXPECT_EQ(job.logCount("QP Warning: unable to create attachment, error 400"), 1u);
    EXPECT_EQ(job.logCount("QP Warning: attachment n.txt of message \"one\" was not added; the answer is kept in "),
              1u);
    // The message that lost its attachment still counts as migrated, the refused one does not:
    // "one" and "three" make 2.
    EXPECT_NE(job.logText.find("Folder Archive: Msgs=2"), std::string::npos) << job.logText;
    EXPECT_EQ(job.subjectCounts(), (std::map<std::string, int>{{"one", 1}, {"three", 1}}));
    // The whole temporary folder is searched, so the test does not fix where the answer is kept,
    // only its file name.
    bool kept = false;
    for (const auto &entry : fs::recursive_directory_iterator(job.dir.path()))
        kept = kept || entry.path().filename() == "msgerror1.js";
    EXPECT_TRUE(kept);
}

TEST(GraphMailWriter, ACreateAnswerLostToADroppedConnectionStoresOnce) {
    GraphWriterJob job;
    // The fake keeps the message and then drops the connection instead of answering, so the writer
    // cannot tell from the failure alone whether the message exists.
    QP_START_FAKE(job, R"(, "create_answers": [{"subject": "lost", "drop": true}])");
    job.source("1.eml", plainMessage("first"));
    job.source("2.eml", plainMessage("lost"));
    job.source("3.eml", plainMessage("last"));
    job.start("");
    EXPECT_EQ(job.subjectCounts(), (std::map<std::string, int>{{"first", 1}, {"lost", 1}, {"last", 1}})) << job.logText;
    EXPECT_NE(job.logText.find("Folder Archive: Msgs=3"), std::string::npos) << job.logText;
    EXPECT_EQ(job.logCount("QP Info: message \"lost\" is in the target folder already; it is not created again"), 1u);
    // The search by message id is made once, for the message in doubt; the two creates that were
    // answered cause no extra request.
    std::size_t lookUps = 0;
    for (const RecordedRequest &request : job.requests)
        lookUps += request.method == "GET" && request.query.find("internetMessageId") != std::string::npos;
    EXPECT_EQ(lookUps, 1u) << job.serverOutput;
}

TEST(GraphMailWriter, AJobKilledWhileTheFakeHoldsACreateAnswerStoresOnceWhenRunAgain) {
    GraphWriterJob job;
    // The delay must be longer than the 20 seconds after which the job is killed below, so that
    // the kill falls while the answer to "held" is still awaited.
    QP_START_FAKE(job, R"(, "create_answers": [{"subject": "held", "delay": 60}])");
    for (int i = 1; i <= 6; ++i)
        job.source(std::to_string(i) + ".eml", plainMessage(i == 4 ? "held" : "m" + std::to_string(i)));
    job.start("/DEDUP", {"timeout", "-s", "KILL", "20"});
    ASSERT_NE(job.run.exitCode, 0) << "killed";
    // Proves the critical state: the message is already stored although the job never got the
    // answer. Without it the second run would prove nothing.
    ASSERT_EQ(job.subjectCounts().count("held"), 1u) << job.logText;
    EXPECT_TRUE(fs::exists(job.dir.file("job6/graph-message.txt"))) << "the note outlives the kill";
    job.start("/DEDUP");
    EXPECT_EQ(job.run.exitCode, 2) << "duplicates skipped: " << job.logText;
    // Three cases meet here: m1 to m3 were finished in the first run, "held" was stored but
    // unconfirmed, and m5 and m6 are new to the second run.
    const std::map<std::string, int> counts = job.subjectCounts();
    EXPECT_EQ(counts, (std::map<std::string, int>{{"m1", 1}, {"m2", 1}, {"m3", 1}, {"held", 1}, {"m5", 1}, {"m6", 1}}))
        << job.logText;
    EXPECT_EQ(job.logCount("QP Info: message \"held\" is in the target folder already; it is not created again"), 1u);
    // Once the doubt is settled the note must go, or a later run would take up the same message
    // again.
    EXPECT_FALSE(fs::exists(job.dir.file("job6/graph-message.txt")));
}

TEST(GraphMailWriter, ATransportFileJobKilledHalfWayStoresEveryMessageOnce) {
    GraphWriterJob job;
    QP_START_FAKE(job);
    // Numbers 10 to 39 give thirty names of equal length, which sort alike as text and as numbers.
    // 1 + i % 9 keeps the day between 1 and 9: 17 gives 9 and 18 gives 1.
    for (int i = 10; i < 40; ++i)
        job.source(std::to_string(i) + ".eml", plainMessage("t" + std::to_string(i), 1 + i % 9));
    // The Transport File first, from the message files.
    ASSERT_TRUE(job.archive()) << job.run.output << job.run.errors;
    job.start("/DEDUP", {}, "after-close:12:md5.dat", "TF");
    // If the crash point is not reached the job ends normally, and the rest of the test would pass
    // without having tested a restart.
    ASSERT_EQ(job.run.exitCode, -1) << "the crash point was not reached: " << job.logText;
    const std::size_t before = job.stored().size();
    // Between 1 and 29 messages must be there, so that the second run has both some to skip and
    // some to create.
    EXPECT_GT(before, 0u);
    EXPECT_LT(before, 30u);
    job.start("/DEDUP", {}, nullptr, "TF");
    EXPECT_EQ(job.run.exitCode, 2) << "duplicates skipped: " << job.logText;
    const std::map<std::string, int> counts = job.subjectCounts();
    // Thirty different subjects show that nothing was lost; the loop below shows that nothing was
    // stored twice.
    EXPECT_EQ(counts.size(), 30u) << job.logText;
    for (const auto &[subject, count] : counts)
        EXPECT_EQ(count, 1) << subject;
}

TEST(GraphMailWriter, TransportFileToGraphAndBackKeepsWhatTheMessageSays) {
    GraphWriterJob job;
    QP_START_FAKE(job);
    job.source("1.eml", plainMessage("plain"));
    // The harder of the two messages: an encoded subject with accents, two To recipients and one
    // Cc, a date with a +0100 offset, an HTML body and a 70,000-byte attachment.
    job.source("2.eml",
               "From: \"Dora D\" <dora@example.org>\r\nTo: Ann <ann@contoso.example>, carl@example.org\r\n"
               "Cc: Eve <eve@example.org>\r\nSubject: =?UTF-8?Q?R=C3=A9sum=C3=A9_and_files?=\r\n"
               "Message-ID: <rt2@example.org>\r\nDate: Wed, 06 Mar 2024 17:45:12 +0100\r\nMIME-Version: 1.0\r\n"
               "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/html; "
               "charset=utf-8\r\n\r\n<p>Hello <b>there</b></p>\r\n--b\r\nContent-Type: application/pdf; "
               "name=\"a.pdf\"\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" +
                   base64Lines(bytesOf(70'000, 9)) + "--b--\r\n");
    ASSERT_TRUE(job.archive()) << job.run.output << job.run.errors;
    job.start("", {}, nullptr, "TF");
    ASSERT_EQ(job.stored().size(), 2u) << job.logText;
    // Back through the Graph mail reader into a second Transport File.
    const std::string back = "[SwitchData]\n/LTEXT /USEGRAPH /AUTHEWSO contoso.example|" + std::string(kAppId) + "|" +
                             kAppSecret + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\nworldwide\n" + kUser +
                             "\nunused\n\n0\n[EmailTo]\nTF\n" + job.dir.file("back.trf") +
                             "\nann\ntf-password\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                             "[TranslationTable]\n";
    // Its own job number keeps the reader's work folder apart from the writer's job6.
    writeFile(job.dir.file("job8.qpd"), back);
    const CommandResult read = runCommand(
        {binDir() + "/qpcmd", "/F", job.dir.file("job8.qpd"), "/JOBNO", "8", "/D", job.dir.file("work/"), "/USER",
         "ann"},
        "", {{"QP_DATA_DIR", job.dir.file("data")}, {"HOME", job.dir.file("home")}, {"QP_TEST_CLOCK", "manual"}});
    ASSERT_TRUE(fs::exists(job.dir.file("back.trf"))) << read.output << read.errors;
    // The checker takes the archive's password on its standard input; its output is parsed, and
    // only the items of the folder "Archive" are returned.
    auto summary = [&](const std::string &file) {
        const CommandResult checked = runCommand(
            {python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", job.dir.file(file)}, "tf-password");
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        return trf_archive::readArchive(checked.output)["Archive"];
    };
    const std::vector<trf_archive::ArchivedItem> before = summary("box.trf"), after = summary("back.trf");
    ASSERT_EQ(before.size(), 2u);
    ASSERT_EQ(after.size(), 2u) << read.output;
    // Name and SHA-1 together stand for an attachment, so its content is compared without holding
    // the bytes. The order of the parts counts here.
    auto attachments = [](const trf_archive::ArchivedItem &item) {
        std::vector<std::string> found;
        for (const auto &part : item.parts)
            if (part.at("kind") == "0")
                found.push_back(part.at("name") + " " + part.at("sha1"));
        return found;
    };
    // Sorted, so the recipients may come back in a different order; the type keeps a Cc from
    // passing as a To. Display names are not compared.
    auto addresses = [](const trf_archive::ArchivedItem &item) {
        std::vector<std::string> found;
        for (const auto &recipient : item.recipients)
            found.push_back(recipient.at("type") + " " + recipient.at("address"));
        std::sort(found.begin(), found.end());
        return found;
    };
    for (std::size_t i = 0; i < before.size(); ++i) {
        const trf_archive::ArchivedItem &was = before[i];
        // Items are paired by subject, as the second archive may list them in another order; this
        // works because the two subjects differ.
        const auto same = std::find_if(after.begin(), after.end(), [&](const trf_archive::ArchivedItem &item) {
            return item.fields.at("subject") == was.fields.at("subject");
        });
        // Must stop the test here, since the iterator is dereferenced in the lines that follow.
        ASSERT_NE(same, after.end()) << was.fields.at("subject");
        for (const char *field : {"senderAddress", "messageDate", "msgUnRead", "flagStatus", "categories"})
            EXPECT_EQ(same->fields.at(field), was.fields.at(field)) << field;
        EXPECT_EQ(addresses(*same), addresses(was));
        EXPECT_EQ(attachments(*same), attachments(was));
        // The body keeps its kind; its bytes may differ in line ends, as
        // Graph takes the text without them in HTML and with CR LF in text.
        auto bodyKinds = [](const trf_archive::ArchivedItem &item) {
            std::vector<std::string> kinds;
            for (const auto &part : item.parts)
                if (part.at("kind") == "1" || part.at("kind") == "9")
                    kinds.push_back(part.at("kind"));
            return kinds;
        };
        EXPECT_EQ(bodyKinds(*same), bodyKinds(was)) << was.fields.at("subject");
    }
}

} // namespace
} // namespace qp::test
