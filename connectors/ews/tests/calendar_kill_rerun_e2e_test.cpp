// An EWS calendar to Transport File job under /DEDUP, killed (SIGKILL, by
// the preloaded crash_points library of tests/resume) half-way through a
// calendar of 60 entries (a fifth of them series with a deleted and a
// changed occurrence) and run again: check_trf.py finds every entry in the
// file, none twice but at most the one in flight at the kill.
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
const char *const kPassword = "Cal-Pw-5";
const char *const kTrfPassword = "trf-password";
// The kill comes at 30, half of this number, and the archive must show 60 different titles in the
// end.
constexpr int kEntries = 60;

TEST(CalendarKilledJob, RunAgainLeavesEveryEntryOnce) {
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    const std::string seed = dir.file("seed/");
    CommandResult made = runCommand(
        {python3(), sourceDir() + "/connectors/ews/tests/calendar_seed.py", seed, "bulk", std::to_string(kEntries)});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    FakeEwsServer server(seed, kUser, kPassword);
    QP_REQUIRE_PEER(server);
    fs::create_directories(dir.file("work"));
    fs::create_directories(dir.file("data"));
    writeFile(dir.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\n");
    const std::string trf = dir.file("cal.trf");
    // Both runs get this same text with the same archive path, server port and work folder, so the
    // second run meets what the killed one left behind.
    const std::string job = "[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n0 0 1 0\n[CalFrom]\nEWSS\n127.0.0.1:" +
                            std::to_string(server.port()) + "\n" + kUser + "\n" + kPassword + "\n\n0\n[CalTo]\nTF\n" +
                            trf + "\nann\n" + kTrfPassword +
                            "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    // A null crashAt gives a plain run. Otherwise the crash library is preloaded through the
    // environment handed to qpcmd, and the test's own process stays untouched.
    auto run = [&](const char *crashAt) {
        writeFile(dir.file("job7.qpd"), job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            // AddressSanitizer stops a program at its start when another library is loaded ahead
            // of its runtime, as LD_PRELOAD does here, so that check is turned off. Options
            // already set are kept in front, joined by a colon.
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D", dir.file("work/"), "/USER", "ann"},
            "", env);
    };
    CommandResult killed = run("after-close:30:md5.dat");
    // Without this check a first job that ran to its end would go unnoticed, and the rerun would
    // prove nothing about a kill.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    CommandResult again = run(nullptr);
    std::string logText;
    for (const std::string &line : readLogLines(dir.file("job7/qplog-7.txt")))
        logText += line + "\n";
    // The 30 entries finished before the kill must be recognised, which leaves the other 30 for
    // the rerun to write.
    EXPECT_NE(logText.find("QP Info: Duplicates skipped (total): 30"), std::string::npos) << logText;
    CommandResult checked =
        runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors << again.output << logText;
    std::map<std::string, int> titles;
    std::map<std::string, int> breakouts;
    std::string current;
    for (std::size_t at = 0; at < checked.output.size();) {
        std::size_t end = checked.output.find('\n', at);
        if (end == std::string::npos)
            end = checked.output.size();
        const std::string line = checked.output.substr(at, end - at);
        at = end + 1;
        if (line.rfind("calendar\t", 0) == 0) {
            const std::size_t start = line.find("\ttitle=") + 7;
            current = line.substr(start, line.find('\t', start) - start);
            ++titles[current];
        } else if (line.rfind("breakout\t", 0) == 0) {
            // A breakout counts for the calendar line read last, so this relies on the order of
            // the checker's output.
            ++breakouts[current];
        }
    }
    // Counts different titles, so an entry written twice cannot make up for a lost one. It has to
    // stay ahead of the lookups below, because operator[] would add a missing title to the map.
    EXPECT_EQ(titles.size(), static_cast<std::size_t>(kEntries)) << checked.output;
    int twice = 0;
    for (const auto &[title, count] : titles) {
        EXPECT_LE(count, 2) << title;
        // A title found once adds 0 and one found twice adds 1, so the sum is the number of
        // surplus copies.
        twice += count - 1;
    }
    EXPECT_LE(twice, 1);
    // Every series kept its two occurrences however often it was written.
    EXPECT_EQ(breakouts["Series 000000"], 2 * titles["Series 000000"]);
    // If this series was written twice, 4 breakouts must stand against 2 titles.
    EXPECT_EQ(breakouts["Series 000055"], 2 * titles["Series 000055"]);
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
} // namespace qp::test
