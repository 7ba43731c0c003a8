// A GOOGLE to message-file job (qppop's EML writer) under /DEDUP, killed
// (SIGKILL, by the preloaded crash_points library of tests/resume) after
// the first and the 50th recorded message, and while a message file is
// being written, then run again, against the fake Google service seeded
// with 300 messages in three labels: every message is in the target once,
// as Python's email reads it (tests/resume/same_messages.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/servers/fake_google_service.h"
#include "tests/servers/fake_https_server.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// Each case runs the same qpcmd job twice over one set of temporary folders: first with a crash
// point preloaded, then without. The source mailbox is generated on disk and its folders renamed
// before the fake service starts on it, and the job text is built only then, because it needs the
// refresh key the fake hands out. What the killed run left in the work, data and output folders is
// all the second run has to go on. A Python script then compares the source mailbox with the
// output.
const char *const kAccount = "ann@example.org";

struct KillCase {
    const char *label;
    // Handed on unchanged as QP_CRASH_AT. Each value used here joins a moment, a number and part
    // of a file name with colons.
    const char *crashAt;
};
// GoogleTest finds this by argument-dependent lookup and prints the label in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const KillCase &c, std::ostream *out) { *out << c.label; }
class GmailKilledJob : public ::testing::TestWithParam<KillCase> {};

TEST_P(GmailKilledJob, RunAgainLeavesEveryMessageOnce) {
    const KillCase &c = GetParam();
    TempDir dir, seed;
    // Both paths end in a slash because folder names are appended to them directly, as in the
    // renames below.
    const std::string mailbox = seed.file(kAccount) + "/", output = dir.file("output/");
    CommandResult made = runCommand({python3(), sourceDir() + "/tests/resume/make_mailbox.py", mailbox, "100"});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // Their Gmail labels, which name the output folders.
    fs::rename(mailbox + "Inbox", mailbox + "INBOX");
    fs::rename(mailbox + "Sent", mailbox + "SENT");
    FakeGoogleService fake(seed.path());
    QP_REQUIRE_PEER(fake);
    fs::create_directories(output);
    fs::create_directories(dir.file("work"));
    fs::create_directories(dir.file("data"));
    fs::copy_file(fake.settingsFile(), dir.file("data/settings.conf"));
    const std::string job = "[SwitchData]\n/LTEXT /DEDUP\n[Migrating]\n1 0 0 0\n[EmailFrom]\nGOOGLE\n" +
                            std::string(kAccount) + "\n\n" + fake.refreshKey(kAccount) + "\n\n0\n[EmailTo]\nEML\n" +
                            output +
                            "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    // Writes the job file afresh before each run, so both start from the same job text whatever
    // the first one did to it. A null crashAt leaves the crash library out of the environment
    // altogether.
    auto run = [&](const char *crashAt) {
        writeFile(dir.file("job7.qpd"), job);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            // Options already set by the caller are kept and this one is added after a colon.
            // AddressSanitizer otherwise refuses to start when a preloaded library comes before
            // its runtime.
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D", dir.file("work/"), "/USER", "ann"},
            "", env);
    };
    CommandResult killed = run(c.crashAt);
    // A job that ran to its end would make the second run prove nothing, so the test stops here
    // unless the first one was killed.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    CommandResult again = run(nullptr);
    std::string logText;
    for (const std::string &line : readLogLines(dir.file("job7/qplog-7.txt")))
        logText += line + "\n";
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors << logText;
    CommandResult compared = runCommand({python3(), sourceDir() + "/tests/resume/same_messages.py", mailbox, output});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    // The equal count guards against a comparison of two empty or short mailboxes: three folders
    // of 100 messages make 300 on each side.
    EXPECT_NE(compared.output.find("messages: 300 300"), std::string::npos) << compared.output;
    for (const auto &request : fake.requests())
        EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
}

// The label becomes the end of the test name, so it may hold only letters, digits and underscores
// and must differ between cases.
INSTANTIATE_TEST_SUITE_P(Kills, GmailKilledJob,
                         ::testing::Values(KillCase{"AfterTheFirst", "after-close:1:md5.dat"},
                                           KillCase{"AfterTheFiftieth", "after-close:50:md5.dat"},
                                           KillCase{"WhileWritingAMessage", "before-close:30:.qp-partial-"}),
                         [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::test
