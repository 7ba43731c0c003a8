// A job from Gmail (the fake Google service, seeded with the 300 messages
// of make_mailbox.py in three labels) into message files (target "EML") or
// a Transport File (target "TF") under /DEDUP, killed by the preloaded
// crash_points library between an item written and its record in the
// duplicate store (and, for comparison, after an item recorded), then run
// again: every message is in the target once, whatever times the killed
// run's message files carry (here those of a copy in name order). The Transport File is read
// back through a second job into message files; both trees are compared in
// Python's email package (same_messages.py), and the Transport File passes
// the independent checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_google_service.h"
#include "tests/servers/fake_https_server.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kAccount = "ann@example.org";
const std::string kPassword = "resume-password";

enum class Target { MessageFiles, TransportFile };

struct GmailKill {
    const char *label;
    Target target;
    const char *crashAt;
    const char *rerunLogText; // a line of the second run's log holds this ("" none)
};
void PrintTo(const GmailKill &c, std::ostream *out) { *out << c.label; }

class GmailSourceKilled : public ::testing::TestWithParam<GmailKill> {};

std::string jobText(const std::string &switches, const std::string &from, const std::string &to) {
    return "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" + from + "[EmailTo]\n" + to +
           "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
}

TEST_P(GmailSourceKilled, RunAgainStoresEveryMessageOnce) {
    const GmailKill &c = GetParam();
    TempDir dir, seed;
    const std::string mailbox = seed.file(kAccount) + "/", output = dir.file("output/");
    CommandResult made = runCommand({python3(), sourceDir() + "/tests/resume/make_mailbox.py", mailbox, "100"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // Their Gmail labels, which name the target folders.
    fs::rename(mailbox + "Inbox", mailbox + "INBOX");
    fs::rename(mailbox + "Sent", mailbox + "SENT");
    FakeGoogleService fake(seed.path());
    QP_REQUIRE_PEER(fake);
    for (const char *folder : {"output", "work", "data", "data2"})
        fs::create_directories(dir.file(folder));
    fs::copy_file(fake.settingsFile(), dir.file("data/settings.conf"));

    const bool intoFile = c.target == Target::TransportFile;
    const std::string trf = dir.file("mail.trf");
    const std::string google = "GOOGLE\n" + std::string(kAccount) + "\n\n" + fake.refreshKey(kAccount) + "\n\n0\n";
    const std::string target =
        intoFile ? "TF\n" + trf + "\nann\n" + kPassword + "\n\n0\n" : "EML\n" + output + "\nann\n\n\n0\n";
    auto run = [&](const std::string &job, const std::string &data, const char *crashAt) {
        writeFile(dir.file("job7.qpd"), job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir.file(data)}, {"HOME", dir.file("home")}};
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
    const std::string job = jobText("/LTEXT /DEDUP", google, target);
    CommandResult killed = run(job, "data", c.crashAt);
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    if (!intoFile) {
        // The killed run's message files with the times a copy of the tree
        // in name order gives them: which file came last is not told by them.
        std::vector<fs::path> files;
        for (const auto &entry : fs::recursive_directory_iterator(output))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        auto time = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const fs::path &file : files)
            fs::last_write_time(file, time += std::chrono::seconds(1));
    }
    CommandResult again = run(job, "data", nullptr);
    std::string logText;
    for (const std::string &line : readLogLines(dir.file("job7/qplog-7.txt")))
        logText += line + "\n";
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors << logText;
    if (*c.rerunLogText) {
        EXPECT_NE(logText.find(c.rerunLogText), std::string::npos) << logText;
    }

    if (intoFile) {
        CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kPassword);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        const std::string out =
            jobText("/LTEXT", "TF\n" + trf + "\nann\n" + kPassword + "\n\n0\n", "EML\n" + output + "\nann\n\n\n0\n");
        ASSERT_EQ(run(out, "data2", nullptr).exitCode, 2);
    }
    CommandResult compared = runCommand({python3(), sourceDir() + "/tests/resume/same_messages.py", mailbox, output});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    EXPECT_NE(compared.output.find("messages: 300 300"), std::string::npos) << compared.output;
}

INSTANTIATE_TEST_SUITE_P(
    Kills, GmailSourceKilled,
    ::testing::Values(GmailKill{"MessageFilesAfterARecord", Target::MessageFiles, "after-close:150:md5.dat", ""},
                      GmailKill{"MessageFilesBetweenAWriteAndItsRecord", Target::MessageFiles, "after-rename:150:.EML",
                                "was written by an interrupted run and is not written again"},
                      GmailKill{"TransportFileAfterARecord", Target::TransportFile, "after-close:150:md5.dat", ""},
                      GmailKill{"TransportFileBetweenAStoreAndItsRecord", Target::TransportFile,
                                "before-close:150:md5.dat",
                                "was stored by an interrupted run and is not stored again"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::test
