// A whole job through qpcmd from a message-file tree (EML) to the fake EWS
// server (EWSS): the writer's InitWrite creates Projects, 2024 and Q1 in
// that order, a real EWS client (python3-exchangelib) lists them nested,
// and the job run again creates nothing; a job killed between two
// CreateFolder requests and run again creates only the rest.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

// Used for the server, for the job's [EmailTo] section and for the Python client, so a change here
// reaches all three.
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Eml-To-Ews-3";

class EmlToEwsJob : public ::testing::Test {
protected:
    bool start() {
        std::filesystem::create_directories(dir_.file("src/Projects/2024/Q1"));
        // The only message lies in the deepest folder. Projects and 2024 hold none of their own,
        // yet they are needed as parents of Q1, so one message makes the job create three levels.
        writeFile(dir_.file("src/Projects/2024/Q1/one.eml"),
                  "From: a@example.org\r\nSubject: one\r\nMessage-ID: <one@example.org>\r\n"
                  "Date: Fri, 01 Mar 2024 10:00:00 +0000\r\n\r\nbody\r\n");
        std::filesystem::create_directories(dir_.file("seed"));
        std::filesystem::create_directories(dir_.file("work"));
        std::filesystem::create_directories(dir_.file("data"));
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
        server_ = std::make_unique<FakeEwsServer>(dir_.file("seed"), kUser, kPassword, R"({"auth": ["NTLM"]})");
        return server_->running();
    }
    // Can be called again in one test: job number, work folder and server stay the same, so a
    // second run meets what the first one left behind. With `crashAt` the job is killed at that
    // point; with null it runs to its end.
    CommandResult run(const char *crashAt = nullptr) {
        const std::string job = "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEML\n" + dir_.file("src/") +
                                "\nann\n\n\n0\n[EmailTo]\nEWSS\n127.0.0.1:" + std::to_string(server_->port()) + "\n" +
                                kUser + "\n" + kPassword +
                                "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir_.file("job3.qpd"), job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}};
        // The crash point goes in through a preloaded library and only into this run's
        // environment, so the next run without `crashAt` is not affected.
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            // In an AddressSanitizer build the runtime expects to be loaded first and stops the
            // program when a preloaded library comes before it, unless this check is off. Options
            // already set are kept: detect_leaks=0 becomes
            // detect_leaks=0:verify_asan_link_order=0.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file("job3.qpd"), "/JOBNO", "3", "/D", dir_.file("work/"), "/USER", "ann"},
            "", env);
    }
    // The DisplayName of each CreateFolder so far.
    std::vector<std::string> created() const {
        // The server records requests from its start on, so the list spans all runs of a test. A
        // folder requested twice appears twice.
        std::vector<std::string> names;
        for (const auto &request : server_->requests()) {
            if (request.operation != "CreateFolder")
                continue;
            // 15 is the length of "<t:DisplayName>", so the name starts right after the tag. The
            // text is taken as it stands in the XML, with no entities decoded, which suits the
            // plain names used here.
            const std::size_t start = request.body.find("<t:DisplayName>") + 15;
            names.push_back(request.body.substr(start, request.body.find("</t:DisplayName>") - start));
        }
        return names;
    }
    std::string log() const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file("job3/qplog-3.txt")))
            text += line + "\n";
        return text;
    }
    // The tree as exchangelib lists it.
    CommandResult clientTree() const {
        return runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_folders.py", "--url",
                           server_->url(), "--ca", testCa().caFile(), "--user", kUser, "--password", kPassword,
                           "--servers", serversFolder()});
    }
    void expectSchemaValid() const {
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }

    // Comes before server_ so that the server, whose seed folder is in here, is destroyed first.
    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
};

TEST_F(EmlToEwsJob, CreatesTheTreeOnceAndAClientListsItNested) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    const CommandResult first = run();
    const std::string firstLog = log();
    // The order matters as well as the names: CreateFolder needs the id of an existing parent, so
    // each level has to be there before the next is asked for.
    EXPECT_EQ(created(), (std::vector<std::string>{"Projects", "2024", "Q1"})) << first.output << firstLog;
    EXPECT_NE(firstLog.find("Created new folder: Projects^2024^Q1"), std::string::npos) << firstLog;
    EXPECT_EQ(firstLog.find("QP Error: cannot create folder"), std::string::npos) << firstLog;

    const CommandResult tree = clientTree();
    ASSERT_EQ(tree.exitCode, 0) << tree.output << tree.errors;
    // The line breaks on both sides make each search match a whole line, so Projects/2024 does not
    // pass for Projects. The one put before the output lets its first line match too.
    for (const char *path : {"\nProjects\n", "\nProjects/2024\n", "\nProjects/2024/Q1\n"})
        EXPECT_NE(("\n" + tree.output).find(path), std::string::npos) << tree.output;

    (void)run();
    // Three requests came from the first run, so a total that is still three means the second sent
    // none.
    EXPECT_EQ(created().size(), 3u) << "the second run finds the tree: " << log();
    expectSchemaValid();
}

TEST_F(EmlToEwsJob, KilledBetweenTwoCreationsCreatesOnlyTheRestWhenRunAgain) {
    QP_REQUIRE_FIXTURES();
    ASSERT_TRUE(start()) << server_->why();
    const CommandResult killed = run("after-close:2:create.xml");
    // The test ends here if the job was not killed, because a job that ran to its end would leave
    // nothing for the second run to prove.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << log();
    EXPECT_EQ(created(), (std::vector<std::string>{"Projects", "2024"}));
    (void)run();
    // Both runs are in this list. Q1 can only come from the second, and creating Projects or 2024
    // anew would show up as a further entry.
    EXPECT_EQ(created(), (std::vector<std::string>{"Projects", "2024", "Q1"})) << log();
    // The second run has to hang Q1 under the 2024 folder that the killed run created, which the
    // requests' names alone do not show. The nested path in the client's listing does.
    const CommandResult tree = clientTree();
    ASSERT_EQ(tree.exitCode, 0) << tree.output << tree.errors;
    EXPECT_NE(("\n" + tree.output).find("\nProjects/2024/Q1\n"), std::string::npos) << tree.output;
    EXPECT_EQ(tree.output.find("-Email"), std::string::npos) << tree.output;
    expectSchemaValid();
}

} // namespace
} // namespace qp::test
