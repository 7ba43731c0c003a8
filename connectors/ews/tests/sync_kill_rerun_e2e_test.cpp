// An incremental (/D257) EWS to message-file job (qppop's EML writer)
// under /DEDUP, against the fake EWS server: a first run saves the
// folders' states; the server gains 30 messages in the Inbox; the next run
// is killed (SIGKILL, by the preloaded crash_points library of
// tests/resume) after ten of them and leaves the state file of the first
// run as it was; the run after it brings the other twenty, so every
// message is in the target once (tests/resume/same_messages.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Ews-Sync-9";

TEST(EwsSyncKilledJob, KilledRunKeepsTheStatesAndTheRerunBringsTheRest) {
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    const std::string mailbox = dir.file("mailbox/"), output = dir.file("output/");
    CommandResult made = runCommand({python3(), sourceDir() + "/tests/resume/make_mailbox.py", mailbox, "20"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    FakeEwsServer server(mailbox, kUser, kPassword);
    QP_REQUIRE_PEER(server);
    fs::create_directories(output);
    fs::create_directories(dir.file("work"));
    fs::create_directories(dir.file("data"));
    writeFile(dir.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\n");
    const std::string stateFile = dir.file("ann.sync");
    const std::string job = "[SwitchData]\n/LTEXT /DEDUP /D252 3 /D257 " + stateFile +
                            "\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\n127.0.0.1:" + std::to_string(server.port()) +
                            "\n" + kUser + "\n" + kPassword + "\n\n0\n[EmailTo]\nEML\n" + output +
                            "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    auto run = [&](const char *crashAt) {
        writeFile(dir.file("job7.qpd"), job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D", dir.file("work/"), "/USER", "ann"},
            "", env);
    };
    const CommandResult first = run(nullptr);
    ASSERT_TRUE(fs::exists(stateFile)) << first.output << first.errors;
    const std::string savedStates = readFile(stateFile);

    // Thirty new messages in the Inbox, kept beside the seed for the comparison.
    std::vector<std::string> upload = {python3(),
                                       sourceDir() + "/connectors/ews/tests/mailbox_changes.py",
                                       std::to_string(server.port()),
                                       testCa().caFile(),
                                       kUser,
                                       kPassword,
                                       "upload",
                                       "inbox",
                                       "30"};
    for (int n = 0; n < 30; ++n) {
        const std::string file = mailbox + "Inbox/new-" + std::to_string(n) + ".eml";
        writeFile(file, "From: Ann <ann@contoso.example>\r\nTo: Bob <bob@example.org>\r\nSubject: New " +
                            std::to_string(n) + "\r\nMessage-ID: <new-" + std::to_string(n) +
                            "@contoso.example>\r\nDate: Fri, 01 Mar 2024 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=utf-8\r\n\r\nNew message.\r\n");
        upload.push_back(file);
    }
    const CommandResult uploaded = runCommand(upload);
    ASSERT_EQ(uploaded.exitCode, 0) << uploaded.output << uploaded.errors;

    // Killed after the tenth new message was recorded as migrated.
    const CommandResult killed = run("after-close:10:md5.dat");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    EXPECT_EQ(readFile(stateFile), savedStates);
    EXPECT_FALSE(fs::exists(stateFile + ".tmp"));

    const CommandResult again = run(nullptr);
    const std::vector<std::string> log = readLogLines(dir.file("job7/qplog-7.txt"));
    std::string logText;
    for (const std::string &line : log)
        logText += line + "\n";
    EXPECT_NE(logText.find("QP Info: Duplicates skipped (total): 10"), std::string::npos) << logText;
    EXPECT_NE(readFile(stateFile), savedStates) << "the Inbox's state moved on";
    CommandResult compared = runCommand({python3(), sourceDir() + "/tests/resume/same_messages.py", mailbox, output});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    EXPECT_NE(compared.output.find("messages: 90 90"), std::string::npos) << compared.output;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
} // namespace qp::test
