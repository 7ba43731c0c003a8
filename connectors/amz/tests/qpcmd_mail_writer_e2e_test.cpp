// Whole jobs through qpcmd from a message-file tree (EML, qppop) to
// WorkMail (EWSAMZ) on the EWS fake in its WorkMail mode: the demo
// mailbox and every shared fixture message are stored once each, in a
// folder tree equal to the source's, and Python's email finds each stored
// MIME equal to its source but for the listed differences of messages
// malformed on purpose; with /D251 the messages travel in bundles; a job
// killed (kill -9) while the fake holds a CreateItem answer and run again
// under /DEDUP leaves every message in the fake once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

// The fake is started with this pair and jobText writes the same pair into the job file, so the
// login of the job and the account of the fake cannot drift apart.
const char *const kUser = "ann@example.org";
const char *const kPassword = "Eml-To-WorkMail-4";

// Every message of the shared MIME fixtures, each in a folder of its own
// (several share a Message-ID or have none), named by its path.
std::vector<std::string> sharedMessages() {
    // The paths are relative to the fixture root and use forward slashes, the form in which
    // kAcceptedDifferences names its files. They are sorted because a directory iterator gives
    // entries in no fixed order.
    std::vector<std::string> found;
    const std::filesystem::path root = fixturesDir() + "/mime";
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".eml")
            found.push_back(entry.path().lexically_relative(root).generic_string());
    std::sort(found.begin(), found.end());
    return found;
}

// Only the last extension is dropped, and the dots that remain become dashes:
// mimekit/partial_rfc2046.0.eml goes to Shared/mimekit/partial_rfc2046-0, apart from
// Shared/mimekit/partial_rfc2046 of its sibling. The slashes stay, so the folders nest as the
// fixtures do.
std::string folderOf(const std::string &shared) {
    std::string folder = "Shared/" + std::filesystem::path(shared).replace_extension().generic_string();
    std::replace(folder.begin(), folder.end(), '.', '-');
    return folder;
}

// What the stored MIME of a shared message may differ in from its source
// (file, field of workmail_store_check.py, why). Each is a message
// malformed on purpose; anything else differing fails the check.
struct AcceptedDifference {
    // Must be spelled as sharedMessages returns it, since folderOf turns both into the same store
    // path.
    const char *file;
    const char *field;
    // Never reaches the checker; it is printed when the check fails, so the reader sees what was
    // already excused.
    const char *reason;
};
const char *const kNoDate = "no Date in the source: the message builder dates a message that has none with the "
                            "time it is written (its rule for every writer)";
// An entry excuses one field of one file, so a file that differs in two fields is listed twice, as
// message_with_from_line.eml is for its date and its parts.
const std::vector<AcceptedDifference> kAcceptedDifferences = {
    {"comm-central/bare-text-type.eml", "date", kNoDate},
    {"comm-central/no-content-type.eml", "date", kNoDate},
    {"comm-central/message_with_from_line.eml", "date", kNoDate},
    {"comm-central/message_with_from_line.eml", "parts",
     "the message builder writes a body line beginning \"From \" with \">\" in front, so that no mail file "
     "it writes can take the line for a message separator"},
    {"comm-central/badly-folded-headers.eml", "subject",
     "the parser joins a folded header line with one blank: the runs of blanks at the folds of this Subject "
     "shrink to one, every word is kept"},
    {"mimekit/partial_rfc2046.eml", "parts",
     "its body claims base64 but is plain text: kept as that text, where Python's email decodes the letters "
     "into noise; the message builder writes every attachment as application/octet-stream"},
    {"mimekit/partial_rfc2046.0.eml", "parts",
     "a message/partial fragment (its other half is another file) cannot be put together from one file: "
     "its content is kept whole as a text body"},
};

// A test calls start() first, because it makes the folders and the port that jobText writes into
// the job file. Then it fills src, runs the job and compares src with store.
class EmlToWorkMail : public ::testing::Test {
protected:
    bool start(const std::string &config = "{}") {
        // src is the tree the job reads, and store is where the fake puts what it receives and
        // where checkStore looks. seed stays empty, so whatever is found in the store came from
        // the job.
        for (const char *folder : {"src", "seed", "store", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        // The job talks https to the fake, so qpcmd needs the test CA's file; environment() points
        // QP_DATA_DIR at this folder.
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
        server_ = std::make_unique<FakeEwsServer>(
            dir_.file("seed"), kUser, kPassword, config,
            std::vector<std::string>{"--workmail", "--service-token", "unused", "--store", dir_.file("store")});
        return server_->running();
    }
    void addDemoMailbox() {
        const CommandResult made =
            runCommand({python3(), sourceDir() + "/scripts/make-demo-mailbox", dir_.file("src/demo")});
        ASSERT_EQ(made.exitCode, 0) << made.errors;
        // The mailbox is generated in a folder of its own and moved up one level, so that its
        // folders become top-level folders of the source. Call this before addMessage: renaming a
        // folder onto an existing one that is not empty throws. The emptied demo folder is then
        // removed, or it would count as a source folder too.
        for (const auto &entry : std::filesystem::directory_iterator(dir_.file("src/demo")))
            std::filesystem::rename(entry.path(), dir_.file("src/") + entry.path().filename().string());
        std::filesystem::remove(dir_.file("src/demo"));
    }
    void addMessage(const std::string &folder, const std::string &name, const std::string &text) {
        std::filesystem::create_directories(dir_.file("src/" + folder));
        writeFile(dir_.file("src/" + folder + "/" + name), text);
    }
    // Both mail sections keep the same line order: tag, location, user, password, an empty line
    // and 0. The empty lines hold places, so the EML side keeps one for the password it does not
    // have. The first flag under [Migrating] selects mail.
    std::string jobText(const std::string &switches) const {
        return "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n" + dir_.file("src/") +
               "\nann\n\n\n0\n[EmailTo]\nEWSAMZ\nhttps://workmail.us-east-1.localhost:" +
               std::to_string(server_->port()) + "/EWS/Exchange.asmx\n" + kUser + "\n" + kPassword +
               "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    }
    // The job number also appears in the path log() reads, job4/qplog-4.txt, so change them
    // together.
    std::vector<std::string> qpcmd() const {
        return {
            binDir() + "/qpcmd", "/F", dir_.file("job4.qpd"), "/JOBNO", "4", "/D", dir_.file("work/"), "/USER", "ann"};
    }
    std::map<std::string, std::string> environment() const {
        return {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
    }
    // The exit code is returned but not checked here; the tests judge a job by its log, its
    // requests and the store.
    CommandResult run(const std::string &switches = "") {
        writeFile(dir_.file("job4.qpd"), jobText(switches));
        return runCommand(qpcmd(), "", environment());
    }
    std::string log() const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file("job4/qplog-4.txt")))
            text += line + "\n";
        return text;
    }
    // Each accepted difference has the form folder/name:field and gets its own --accept. Without
    // any, every stored message must equal its source.
    CommandResult checkStore(const std::vector<std::string> &accepted = {}) const {
        std::vector<std::string> command = {python3(),   sourceDir() + "/connectors/amz/tests/workmail_store_check.py",
                                            "--store",   dir_.file("store"),
                                            "--source",  dir_.file("src"),
                                            "--servers", serversFolder()};
        for (const std::string &difference : accepted) {
            command.push_back("--accept");
            command.push_back(difference);
        }
        return runCommand(command);
    }
    // One count for each CreateItem, in the order the fake recorded them. A request whose answer
    // is still held is counted too, which the kill test relies on to know when to strike.
    std::vector<int> messagesPerCreateItem() const {
        std::vector<int> counts;
        for (const auto &request : server_->requests()) {
            if (request.operation != "CreateItem")
                continue;
            int count = 0;
            // The search text starts with the angle bracket, so closing tags do not match and each
            // message counts once.
            for (std::size_t at = request.body.find("<t:Message>"); at != std::string::npos;
                 at = request.body.find("<t:Message>", at + 1))
                ++count;
            counts.push_back(count);
        }
        return counts;
    }
    void expectSchemaValid() const {
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }

    // Members are destroyed in reverse order, so the fake goes before the folders it works on.
    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
};

TEST_F(EmlToWorkMail, TheDemoMailboxAndFixtureMessagesAreStoredEqualInTheSameTree) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    addDemoMailbox();
    const std::vector<std::string> shared = sharedMessages();
    // Keeps the test from passing on a fixture folder that has lost its messages; added fixtures
    // need no change here.
    ASSERT_GE(shared.size(), 17u);
    for (const std::string &file : shared)
        addMessage(folderOf(file), std::filesystem::path(file).filename().string(),
                   readFile(fixturesDir() + "/mime/" + file));
    const CommandResult job = run();
    const std::string jobLog = log();
    EXPECT_EQ(jobLog.find("QP Error"), std::string::npos) << jobLog;
    // Even the messages malformed on purpose have to pass without a warning.
    EXPECT_EQ(jobLog.find("QP Warning"), std::string::npos) << jobLog;
    // The demo mailbox contributes 5 messages. Without /D251 each message travels alone, so 17
    // shared ones would mean 22 requests of one message each.
    const std::size_t items = 5 + shared.size();
    EXPECT_EQ(messagesPerCreateItem(), std::vector<int>(items, 1)) << job.output << jobLog;
    std::vector<std::string> accepted;
    std::string reasons;
    for (const AcceptedDifference &difference : kAcceptedDifferences) {
        // Rebuilds the path addMessage stored the file under: the date entry of
        // comm-central/bare-text-type.eml becomes
        // Shared/comm-central/bare-text-type/bare-text-type.eml:date.
        accepted.push_back(folderOf(difference.file) + "/" +
                           std::filesystem::path(difference.file).filename().string() + ":" + difference.field);
        reasons +=
            std::string("accepted: ") + difference.file + " " + difference.field + ": " + difference.reason + "\n";
    }
    const CommandResult check = checkStore(accepted);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors << reasons;
    EXPECT_NE(check.output.find("items: " + std::to_string(items)), std::string::npos) << check.output;
    expectSchemaValid();
}

TEST_F(EmlToWorkMail, BundlesCarryTheMessagesOfAFolder) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    // Each message has a Date of its own, since the builder would add one otherwise and checkStore
    // accepts no difference here.
    for (int n = 1; n <= 7; ++n)
        addMessage("Archive", "m" + std::to_string(n) + ".eml",
                   "From: bob@example.org\r\nTo: ann@example.org\r\nSubject: bundled " + std::to_string(n) +
                       "\r\nMessage-ID: <b" + std::to_string(n) +
                       "@example.org>\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\n\r\nBody.\r\n");
    const CommandResult job = run("/D251 3");
    // Seven messages at three to a bundle make two full requests and a last one with the remaining
    // message.
    EXPECT_EQ(messagesPerCreateItem(), (std::vector<int>{3, 3, 1})) << job.output << log();
    const CommandResult check = checkStore();
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    expectSchemaValid();
}

TEST_F(EmlToWorkMail, AJobKilledWhileAnAnswerIsHeldLeavesEveryMessageOnceAfterItsRerun) {
    QP_REQUIRE_FIXTURES();
    // The third CreateItem's answer is held back long enough to kill the job.
    ASSERT_TRUE(start("{\"answers\": [{\"operation\": \"CreateItem\", \"times\": 2}, "
                      "{\"operation\": \"CreateItem\", \"times\": 1, \"delay_after\": 3}]}"))
        << server_->why();
    for (int n = 1; n <= 5; ++n)
        addMessage("Inbox", "k" + std::to_string(n) + ".eml",
                   "From: bob@example.org\r\nTo: ann@example.org\r\nSubject: kept " + std::to_string(n) +
                       "\r\nMessage-ID: <k" + std::to_string(n) +
                       "@example.org>\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\n\r\nBody.\r\n");
    // Written once and used by both runs, so the killed run already works under /DEDUP.
    writeFile(dir_.file("job4.qpd"), jobText("/DEDUP"));
    // PeerProcess::start is given no environment, so the variables are set in the test process for
    // the job to inherit, and must stay set until it has started.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto &[name, value] : environment())
        env.push_back(std::make_unique<ScopedEnv>(name, value));
    PeerProcess job;
    ASSERT_TRUE(job.start(qpcmd(), dir_.file("killed.out")));
    bool held = false;
    // Waits up to 20 seconds (400 times 50 ms) and gives up early if the job ends by itself. Once
    // the third request is seen the loop leaves without sleeping, so that the kill falls within
    // the 3 seconds the answer is held.
    for (int tries = 0; tries < 400 && !held && job.alive(); ++tries) {
        held = messagesPerCreateItem().size() >= 3;
        if (!held)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(held) << readFile(dir_.file("killed.out")) << log();
    // SIGKILL cannot be caught, so the job gets no chance to finish or tidy up its records.
    ASSERT_EQ(::kill(job.pid(), SIGKILL), 0);
    job.stop();
    // The held answer finds its client gone: the fake keeps nothing of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    env.clear();

    const CommandResult rerun = runCommand(qpcmd(), "", environment());
    const CommandResult check = checkStore();
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors << rerun.output << log();
    EXPECT_NE(check.output.find("items: 5"), std::string::npos) << check.output;
    // The rerun sends only messages 3, 4 and 5. Had it repeated the two already stored, there
    // would be 3 + 5 = 8 requests.
    EXPECT_EQ(messagesPerCreateItem().size(), 6u) << "two written, one lost, three in the rerun";
    expectSchemaValid();
}

} // namespace
} // namespace qp::test
