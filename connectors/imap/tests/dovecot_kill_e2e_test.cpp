// A qpcmd job from one Dovecot user to another, killed (SIGKILL) while an
// APPEND is in flight and run again under /DEDUP: every message is in the
// target exactly once, byte for byte as an uninterrupted job stores it. A
// proxy in front of the target (tests/servers/imap_kill_proxy.py) kills the
// job at an exact moment of its n-th APPEND: inside the literal (the server
// never has the message), after the server stored it and before its answer
// reached the job, and right after the answer reached the job (before or
// after the engine recorded the item).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::DovecotOptions;
using test::DovecotServer;

struct KillCase {
    const char *label;
    const char *killAt; // the proxy's MOMENT:N
    const char *user;   // the target user of the killed job
    bool foundOnRerun;  // the rerun surely finds the noted message in the target
};

void PrintTo(const KillCase &c, std::ostream *out) { *out << c.label; }

const KillCase kKillCases[] = {
    {"InsideTheLiteral", "literal:3", "literal", false},
    {"StoredButUnanswered", "answer:6", "answer", true},
    {"RightAfterTheAnswer", "answered:10", "answered", false},
};

const std::vector<std::string> kFolders = {"INBOX", "Archive"};

class KilledImapJob : public ::testing::TestWithParam<KillCase> {
protected:
    static void SetUpTestSuite() {
        DovecotOptions options;
        options.separator = "/";
        options.users = {{"clean", "clean-password", ""}};
        for (const KillCase &c : kKillCases)
            options.users.push_back({c.user, std::string(c.user) + "-password", ""});
        server = new DovecotServer(options);
        if (!server->running())
            return;
        // The source: eight messages in INBOX and four in Archive, small
        // and larger than one send block, each with its Message-ID.
        seeded = new test::TempDir;
        for (const std::string &folder : kFolders) {
            std::vector<std::string> argv = {test::python3(),      test::sourceDir() + "/tests/support/imap_seed.py",
                                             server->host(),       std::to_string(server->port()),
                                             server->user(),       server->password(),
                                             "\"" + folder + "\"", seeded->file("fetched/")};
            std::filesystem::create_directories(seeded->file("fetched"));
            const int count = folder == "INBOX" ? 8 : 4;
            for (int i = 1; i <= count; ++i) {
                const std::string id = folder + "-" + std::to_string(i);
                const std::string body(static_cast<std::size_t>(i % 3 == 0 ? 50000 : 300 * i), 'a' + i);
                const std::string file = seeded->file(id + ".eml");
                test::writeFile(file, "From: Ann Lee <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Item " + id +
                                          "\r\nDate: Fri, 15 Jan 2021 09:30:00 +0000\r\nMessage-ID: <" + id +
                                          "@example.org>\r\nContent-Type: text/plain\r\n\r\n" + body + "\r\n");
                argv.push_back(file + "|" + (i % 2 ? "\\Seen" : "") + "|");
            }
            const test::CommandResult result = test::runCommand(argv);
            ASSERT_EQ(result.exitCode, 0) << result.errors;
        }
        // What an uninterrupted job stores (its own folders and data).
        const test::TempDir cleanDir;
        const test::CommandResult clean = run(cleanDir, "clean", server->port());
        ASSERT_EQ(clean.exitCode, 2) << clean.output << clean.errors;
        expected = new std::vector<std::string>(digest("clean"));
    }
    static void TearDownTestSuite() {
        delete server;
        delete seeded;
        delete expected;
        server = nullptr;
        seeded = nullptr;
        expected = nullptr;
    }

    // Runs the job into `user`, its target reached through `targetPort`
    // (the proxy or the server itself); the job's process id goes to
    // "pid" first, for the proxy.
    static test::CommandResult run(const test::TempDir &dir, const std::string &user, int targetPort) {
        const std::string job = dir.file("job1.qpd");
        test::writeFile(job, "[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n1 0 0 0\n[EmailFrom]\nIMAP8\n127.0.0.1;143\n" +
                                 server->user() + "\n" + server->password() +
                                 "\n\n0\n[EmailTo]\nIMAP8\n127.0.0.1;144\n" + user + "\n" + user +
                                 "-password\n\n0\n[FolderConvert]\n[FolderExclude]\n"
                                 "[FolderMap]\n[TranslationTable]\n");
        std::filesystem::create_directories(dir.file("work"));
        const std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir.file("data")},
            {"HOME", dir.file("home")},
            {"TZ", "UTC0"},
            {"QP_PORT_MAP", "143=" + std::to_string(server->port()) + ",144=" + std::to_string(targetPort)}};
        const std::string command = "echo $$ > '" + dir.file("pid") + "'; exec '" + test::binDir() + "/qpcmd' /F '" +
                                    job + "' /JOBNO 1 /D '" + dir.file("work/") + "'";
        return test::runCommand({"/bin/sh", "-c", command}, "", env);
    }

    static std::vector<std::string> digest(const std::string &user) {
        std::vector<std::string> argv = {test::python3(),
                                         test::sourceDir() + "/connectors/imap/tests/imap_digest.py",
                                         server->host(),
                                         std::to_string(server->port()),
                                         user,
                                         user + "-password"};
        argv.insert(argv.end(), kFolders.begin(), kFolders.end());
        const test::CommandResult result = test::runCommand(argv);
        EXPECT_EQ(result.exitCode, 0) << result.errors;
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end = result.output.find('\n'); end != std::string::npos;
             start = end + 1, end = result.output.find('\n', start))
            lines.push_back(result.output.substr(start, end - start));
        return lines;
    }

    static DovecotServer *server;
    static test::TempDir *seeded;
    static std::vector<std::string> *expected;
    test::TempDir dir;
};

DovecotServer *KilledImapJob::server = nullptr;
test::TempDir *KilledImapJob::seeded = nullptr;
std::vector<std::string> *KilledImapJob::expected = nullptr;

bool logHolds(const std::string &path, const std::string &text) {
    for (const std::string &line : test::readLogLines(path))
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

TEST_P(KilledImapJob, RerunStoresEveryMessageOnce) {
    const KillCase &c = GetParam();
    QP_REQUIRE_DOVECOT(*server);
    ASSERT_NE(expected, nullptr) << "the uninterrupted job did not run";
    ASSERT_EQ(expected->size(), 12u);

    test::PeerProcess proxy;
    ASSERT_TRUE(proxy.start({test::python3(), test::serversFolder() + "imap_kill_proxy.py", "--upstream-port",
                             std::to_string(server->port()), "--port-file", dir.file("proxy-port"), "--pid-file",
                             dir.file("pid"), "--kill-at", c.killAt, "--log", dir.file("proxy.log")},
                            dir.file("proxy.out")));
    const int proxyPort = test::waitForPortFile(dir.file("proxy-port"), proxy);
    ASSERT_NE(proxyPort, 0) << test::readFile(dir.file("proxy.out"));

    const test::CommandResult killed = run(dir, c.user, proxyPort);
    ASSERT_EQ(killed.exitCode, -1) << "the job was not killed: " << test::readFile(dir.file("proxy.log"));
    ASSERT_NE(test::readFile(dir.file("proxy.log")).find(std::string("killed ") + c.killAt), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dir.file("job1/imapappend.tmp"))) << "the note of the message in flight";

    const test::CommandResult again = run(dir, c.user, proxyPort);
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors;
    EXPECT_EQ(digest(c.user), *expected) << "every message once, byte for byte";
    const std::string log = dir.file("job1/qplog-1.txt");
    EXPECT_TRUE(logHolds(log, "QP Info: the last run stopped while storing the message")) << log;
    if (c.foundOnRerun) {
        EXPECT_TRUE(logHolds(log, "that the last run was storing is in the target folder; it is not sent again"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("job1/imapappend.tmp"))) << "removed when the folder ended";
}

INSTANTIATE_TEST_SUITE_P(Kills, KilledImapJob, ::testing::ValuesIn(kKillCases),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::imap
