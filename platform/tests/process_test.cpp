// Starting programs with an argument vector, the opener, and locale numbers.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/system_locale.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

// The search passes over a PATH folder that does not exist and a file without execute permission.
// An empty string means not found, and a name that is already a path comes back unchanged.
TEST(Process, FindsProgramsOnPath) {
    qp::test::TempDir dir;
    std::string tool = dir.file("qp-tool");
    qp::test::writeFile(tool, "#!/bin/sh\n");
    qp::test::writeFile(dir.file("not-executable"), "");
    chmod(tool.c_str(), 0700);
    qp::test::ScopedEnv path("PATH", "/nonexistent:" + dir.path());
    EXPECT_EQ(findProgram("qp-tool"), dir.path() + "/qp-tool");
    EXPECT_EQ(findProgram("not-executable"), "");
    EXPECT_EQ(findProgram(tool), tool);
    EXPECT_EQ(findProgram("missing"), "");
}

TEST(Process, StartsWithoutWaitingAndReportsFailures) {
    qp::test::TempDir dir;
    std::string marker = dir.file("ran");
    ProgramStarter &starter = programStarter();
    // After the script, "sh" becomes $0, "a b;c" $1 and the marker $2. The blank and the semicolon
    // must arrive inside one argument, neither split nor run.
    auto started = starter.startDetached({"/bin/sh", "-c", "echo \"$1\" > \"$2\"", "sh", "a b;c", marker});
    ASSERT_TRUE(started.ok()) << started.message();
    // Nothing waits for the program, so its output is polled for, 500 times 10 ms or about five
    // seconds at most.
    for (int i = 0; i < 500 && qp::test::readFile(marker).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(qp::test::readFile(marker), "a b;c\n");

    // A program that cannot be run is reported by the start itself, not later as an exit code.
    auto missing = starter.startDetached({dir.file("no-such-program")});
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(starter.startDetached({}).ok());
}

// Environment values reach the program as they are, replacing a name the
// starting process has; the wait gives the exit code, or 128 + the signal.
TEST(Process, WaitsForExitWithGivenEnvironment) {
    qp::test::TempDir dir;
    std::string out = dir.file("env.out");
    qp::test::ScopedEnv home("QP_TEST_REPLACED", "old");
    SystemProgramStarter starter;
    // The values hold quotes and a command on purpose. They travel in the environment, and the
    // shell does not parse the result of an expansion again, so printf must write them out
    // unchanged.
    auto started = starter.startWithEnvironment(
        {"/bin/sh", "-c", "printf '%s|%s' \"$QP_TEST_VALUE\" \"$QP_TEST_REPLACED\" > \"$1\"; exit 3", "sh", out},
        {{"QP_TEST_VALUE", "x\"; rm -rf ~; \""}, {"QP_TEST_REPLACED", "new"}});
    ASSERT_TRUE(started.ok()) << started.message();
    Result<int> code = starter.waitForExit(started.value());
    ASSERT_TRUE(code.ok()) << code.message();
    EXPECT_EQ(code.value(), 3);
    EXPECT_EQ(qp::test::readFile(out), "x\"; rm -rf ~; \"|new");

    // A program that ignores SIGTERM is killed after the grace time.
    auto stubborn = starter.startDetached({"/bin/sh", "-c", "trap '' TERM; while :; do sleep 1; done"});
    ASSERT_TRUE(stubborn.ok());
    // The shell needs time to set its trap; a SIGTERM before that would end it at once and the
    // forced kill would go untested.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(starter.terminate(stubborn.value(), 200).ok());
    // terminate has already collected the process, so there is no child left to wait for.
    EXPECT_FALSE(starter.waitForExit(stubborn.value()).ok()) << "already collected";
}

// The exit check does not wait: nothing while the program runs, then its
// exit code (or 128 + the signal) once, after which it is collected.
TEST(Process, ChecksForExitWithoutWaiting) {
    qp::test::TempDir dir;
    // The script loops until this file appears, so the first check is sure to find it running.
    std::string go = dir.file("go");
    SystemProgramStarter starter;
    struct Case {
        const char *name;
        const char *script;
        // A shell that kills itself with signal 9 must give 128 + 9 = 137.
        int code;
    } cases[] = {{"exit code", "exit 7", 7}, {"killed", "kill -KILL $$", 128 + 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file left by the first case would let the second script finish before its first
        // check.
        std::remove(go.c_str());
        std::string script = std::string("while [ ! -e \"$1\" ]; do sleep 0.02; done; ") + c.script;
        auto started = starter.startDetached({"/bin/sh", "-c", script, "sh", go});
        ASSERT_TRUE(started.ok()) << started.message();
        Result<std::optional<int>> running = starter.checkExit(started.value());
        ASSERT_TRUE(running.ok()) << running.message();
        EXPECT_FALSE(running.value().has_value()) << "still waiting for its go";

        qp::test::writeFile(go, "");
        std::optional<int> code;
        // The exit is polled for, 1000 times 10 ms or about ten seconds at most.
        for (int i = 0; i < 1000 && !code; ++i) {
            Result<std::optional<int>> check = starter.checkExit(started.value());
            ASSERT_TRUE(check.ok()) << check.message();
            code = check.value();
            if (!code)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(code, c.code);
        EXPECT_FALSE(starter.checkExit(started.value()).ok()) << "already collected";
    }
    EXPECT_FALSE(starter.checkExit(1).ok()) << "not a child";
    // To waitpid, 0 means any child in the caller's process group, so passing it on could collect
    // some other program's exit.
    EXPECT_FALSE(starter.checkExit(0).ok()) << "never any child of the group";
}

TEST(Process, OpenerIsTheBrowserSettingElseXdgOpen) {
    {
        qp::test::ScopedEnv browser("QP_BROWSER", "/opt/browser");
        EXPECT_EQ(openerProgram(), "/opt/browser");
    }
    qp::test::TempDir dir;
    // An empty setting counts as none. PATH then holds only the temporary folder, so an xdg-open
    // installed on the machine cannot be found.
    qp::test::ScopedEnv browser("QP_BROWSER", "");
    qp::test::ScopedEnv path("PATH", dir.path());
    EXPECT_EQ(openerProgram(), "");
    qp::test::writeFile(dir.file("xdg-open"), "#!/bin/sh\n");
    chmod(dir.file("xdg-open").c_str(), 0700);
    EXPECT_EQ(openerProgram(), dir.path() + "/xdg-open");
}

// The real opener runs $QP_BROWSER with the link as its one argument.
TEST(Process, OpenerGetsTheLinkAsOneArgument) {
    qp::test::TempDir dir;
    const std::string script = dir.file("browser.sh");
    const std::string out = dir.file("browser.out");
    // The script writes under another name and renames, so the polling below cannot read a
    // half-written file. Its first line is the number of arguments it got.
    qp::test::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$QP_TEST_BROWSER_OUT.tmp\"\n"
                                "mv \"$QP_TEST_BROWSER_OUT.tmp\" \"$QP_TEST_BROWSER_OUT\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    qp::test::ScopedEnv browser("QP_BROWSER", script);
    qp::test::ScopedEnv output("QP_TEST_BROWSER_OUT", out);

    // Semicolon, backquotes and $( ) would each take effect if the link ever went through a shell.
    const std::string link = "mailto:a@b.c?subject=x%20y&body=$(touch%20pwned);`id`";
    ASSERT_TRUE(openWithOpener(link).ok());
    for (int i = 0; i < 200 && qp::test::readFile(out).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(qp::test::readFile(out), "1\n" + link + "\n");

    qp::test::ScopedEnv missing("QP_BROWSER", dir.file("no such browser"));
    EXPECT_FALSE(openWithOpener(link).ok());
}

// The waiting form returns only once the opener has exited, with its exit
// code, so what the opener left behind is there when it returns.
TEST(Process, WaitingOpenerReturnsAfterTheOpenerExits) {
    qp::test::TempDir dir;
    const std::string script = dir.file("browser.sh");
    const std::string out = dir.file("browser.out");
    // The script sleeps before it writes, so returning too early would find no output. That is why
    // nothing polls here.
    qp::test::writeFile(script, "#!/bin/sh\nsleep 0.3\nprintf '%s\\n' \"$1\" > \"$QP_TEST_BROWSER_OUT\"\nexit 3\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    qp::test::ScopedEnv browser("QP_BROWSER", script);
    qp::test::ScopedEnv output("QP_TEST_BROWSER_OUT", out);

    Result<int> exited = openWithOpenerAndWait("https://example.org/sign in?state=1");
    ASSERT_TRUE(exited.ok()) << exited.message();
    // A non-zero exit is still a successful wait and is handed back as the value; only an opener
    // that cannot be started is an error.
    EXPECT_EQ(exited.value(), 3);
    EXPECT_EQ(qp::test::readFile(out), "https://example.org/sign in?state=1\n");

    qp::test::ScopedEnv missing("QP_BROWSER", dir.file("no such browser"));
    EXPECT_FALSE(openWithOpenerAndWait("https://example.org/").ok());
}

// With a recording starter installed, nothing runs: the opener and the
// target are what it sees. Without any opener, opening fails.
TEST(Process, OpeningGoesThroughTheInstalledStarter) {
    RecordingProgramStarter recording;
    // The starter is installed by pointer, so the recorder must live until it is taken out again.
    setProgramStarter(&recording);
    {
        qp::test::ScopedEnv browser("QP_BROWSER", "/opt/browser");
        EXPECT_TRUE(openWithOpener("https://example.org/a b").ok());
    }
    qp::test::TempDir dir;
    qp::test::ScopedEnv browser("QP_BROWSER", "");
    qp::test::ScopedEnv path("PATH", dir.path());
    Status none = openWithOpener("file.txt");
    // The system starter goes back before the checks: a failed ASSERT leaves the test at once, and
    // the pointer would then outlive the recorder.
    setProgramStarter(nullptr);

    // Only the first opening was recorded, so without an opener the failure comes before any
    // starter is asked.
    ASSERT_EQ(recording.started().size(), 1u);
    EXPECT_EQ(recording.started()[0], (std::vector<std::string>{"/opt/browser", "https://example.org/a b"}));
    EXPECT_FALSE(none.ok());
    EXPECT_NE(dynamic_cast<SystemProgramStarter *>(&programStarter()), nullptr) << "the system starter is back";
}

// The codeset and the @modifier do not count. A number is the region times 1024 plus the language:
// fr_CA is 3 * 1024 + 12 = 3084. A French region without a row of its own falls back to 1036, and
// an unknown language, C, POSIX or no name to 1033.
TEST(SystemLocale, NumbersForLocaleNames) {
    struct Row {
        const char *name;
        unsigned id;
    } rows[] = {{"fr_FR.UTF-8", 1036}, {"fr_CA", 3084}, {"de_DE@euro", 1031}, {"en_GB.UTF-8", 2057},
                {"fr_LU.UTF-8", 1036}, {"C", 1033},     {"POSIX", 1033},      {"", 1033},
                {"xx_YY", 1033}};
    for (const auto &row : rows)
        EXPECT_EQ(localeIdForName(row.name), row.id) << row.name;
    // An empty LC_ALL counts as unset, so LC_TIME decides.
    qp::test::ScopedEnv all("LC_ALL", "");
    qp::test::ScopedEnv time("LC_TIME", "fr_FR.UTF-8");
    EXPECT_EQ(systemLocaleId(), 1036u);
}

} // namespace
} // namespace qp::platform
