// An EWS to message-file job (qppop's EML writer) under /DEDUP, killed
// (SIGKILL, by the preloaded crash_points library of tests/resume) in the
// middle of the mailbox and run again, against the fake EWS server seeded
// with 300 messages in three folders: every message is in the target
// once, as Python's email reads it (tests/resume/same_messages.py).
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

// Runs one qpcmd job twice over the same mailbox, work, data and output folders: the first run is
// killed at a named point, the second runs to its end. The second must skip as duplicates exactly
// the items recorded before the kill. Its log gives the skip count, same_messages.py then compares
// the mailbox with the output, and last the requests of both runs are checked for schema errors.
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Ews-Pw-2";

struct KillCase {
    const char *label;
    const char *crashAt;
    // Equals the number inside crashAt (50 in after-close:50:md5.dat) and is the duplicate count
    // the second run must log, so the two values of a case change together.
    int recorded; // items recorded as migrated before the kill
};
void PrintTo(const KillCase &c, std::ostream *out) { *out << c.label; }
class EwsKilledJob : public ::testing::TestWithParam<KillCase> {};

TEST_P(EwsKilledJob, RunAgainLeavesEveryMessageOnce) {
    const KillCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    const std::string mailbox = dir.file("mailbox/"), output = dir.file("output/");
    CommandResult made = runCommand({python3(), sourceDir() + "/tests/resume/make_mailbox.py", mailbox, "100"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    FakeEwsServer server(mailbox, kUser, kPassword);
    QP_REQUIRE_PEER(server);
    fs::create_directories(output);
    fs::create_directories(dir.file("work"));
    fs::create_directories(dir.file("data"));
    writeFile(dir.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\n");
    const std::string job = "[SwitchData]\n/LTEXT /DEDUP /D252 7\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\n127.0.0.1:" +
                            std::to_string(server.port()) + "\n" + kUser + "\n" + kPassword +
                            "\n\n0\n[EmailTo]\nEML\n" + output +
                            "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    // Both runs get the same job text and folders, so the second finds what the first left behind.
    // A null crashAt adds no crash variables, and nothing is preloaded.
    auto run = [&](const char *crashAt) {
        writeFile(dir.file("job7.qpd"), job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            // AddressSanitizer refuses to start when a preloaded library comes before its runtime;
            // this option turns that check off. Options already set are kept in front, joined by a
            // colon.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D", dir.file("work/"), "/USER", "ann"},
            "", env);
    };
    CommandResult killed = run(c.crashAt);
    // A process that exits by itself gives 0 to 255, so -1 cannot be a normal end. Without the
    // kill the second run would prove nothing.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    CommandResult again = run(nullptr);
    const std::vector<std::string> log = readLogLines(dir.file("job7/qplog-7.txt"));
    std::string logText;
    for (const std::string &line : log)
        logText += line + "\n";
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors << logText;
    EXPECT_NE(logText.find("QP Info: Duplicates skipped (total): " + std::to_string(c.recorded)), std::string::npos)
        << logText;
    CommandResult compared = runCommand({python3(), sourceDir() + "/tests/resume/same_messages.py", mailbox, output});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    EXPECT_NE(compared.output.find("messages: 300 300"), std::string::npos) << compared.output;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

// With 100 messages in each folder, 50 falls inside the first folder and 150 halfway through the
// second, when one folder is already complete.
INSTANTIATE_TEST_SUITE_P(Kills, EwsKilledJob,
                         ::testing::Values(KillCase{"MidFolder", "after-close:50:md5.dat", 50},
                                           KillCase{"SecondFolder", "after-close:150:md5.dat", 150}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::test
