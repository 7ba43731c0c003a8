// Tests of the small platform services: folders, clock, identity and message
// boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/log_sink.h"
#include "platform/message_box.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

using qp::test::ScopedEnv;

// Exercises each platform service through its global accessor, such as folders() or clock(), so
// the tests take the same route as calling code. The default implementation is compared with
// environment variables, the host or Python, and then in many tests a double is passed by address
// to the matching setter and the accessor is asked again. Passing nullptr to the setter brings the
// default back. That accessor state is shared by the whole process and the doubles are locals, so
// the reset has to come before the double goes out of scope.
TEST(Folders, DataFolderFollowsTheEnvironmentInOrder) {
    ScopedEnv home("HOME", "/home/ann");
    {
        // QP_DATA_DIR wins over XDG_DATA_HOME and is used as given, space included, with just the
        // closing slash added.
        ScopedEnv data("QP_DATA_DIR", "/srv/qp data");
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg");
        EXPECT_EQ(folders().dataFolder(), "/srv/qp data/");
        EXPECT_EQ(folders().debugFolder(), "/srv/qp data/debug/");
    }
    {
        // An empty variable counts as unset, so the choice falls to XDG_DATA_HOME. Here the
        // program's own subfolder is appended, and the slash already present is not doubled.
        ScopedEnv data("QP_DATA_DIR", "");
        ScopedEnv xdg("XDG_DATA_HOME", "/xdg/");
        EXPECT_EQ(folders().dataFolder(), "/xdg/quorvane/");
    }
    ScopedEnv data("QP_DATA_DIR", "");
    ScopedEnv xdg("XDG_DATA_HOME", "");
    EXPECT_EQ(folders().dataFolder(), "/home/ann/.local/share/quorvane/");
    EXPECT_EQ(folders().homeFolder(), "/home/ann/");
}

TEST(Folders, WorkAndProgramFolders) {
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp/jobs");
        EXPECT_EQ(folders().workFolder(), "/var/tmp/jobs/");
    }
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(folders().workFolder(), "/tmp/");
    // The test program runs from the build's tests folder.
    std::string program = folders().programFolder();
    EXPECT_EQ(program.back(), '/');
    EXPECT_NE(program.find("/tests/"), std::string::npos) << program;

    // The double also closes each path with a slash and derives the debug folder from the data
    // folder.
    FixedFolders fixed("/opt/qp", "/data", "/work", "/home/bob");
    setFolders(&fixed);
    EXPECT_EQ(folders().programFolder(), "/opt/qp/");
    EXPECT_EQ(folders().debugFolder(), "/data/debug/");
    setFolders(nullptr);
    // TMPDIR is still empty here, so "/tmp/" instead of "/work/" shows that the default folders
    // are back.
    EXPECT_EQ(folders().workFolder(), "/tmp/");
}

TEST(Clock, SystemClockAgreesWithPython) {
    auto result = qp::test::runCommand({qp::test::python3(), "-c", "import time; print(int(time.time()))"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    // Python's print ends the number with a newline, where stoll stops.
    std::int64_t pythonSeconds = std::stoll(result.output);
    std::int64_t ours = unixSecondsFromTicks(clock().nowTicks());
    // The five seconds allow for the time Python takes to start and exit and for both sides
    // cutting to whole seconds.
    EXPECT_LE(std::llabs(ours - pythonSeconds), 5);
    auto before = clock().monotonicMilliseconds();
    clock().sleepMilliseconds(20);
    // Only a lower bound is checked, since a busy machine may sleep longer than asked.
    EXPECT_GE(clock().monotonicMilliseconds() - before, 20u);
}

TEST(Clock, ManualClockStandsStillAndRecordsSettings) {
    ManualClock manual(ticksFromUnixSeconds(1'700'000'000));
    setClock(&manual);
    EXPECT_EQ(unixSecondsFromTicks(clock().nowTicks()), 1'700'000'000);
    clock().sleepMilliseconds(1500);
    // A tick is 100 ns, so 1500 ms times 10,000 ticks gives 15,000,000. Sleeping moves the wall
    // clock and the monotonic count together, the latter starting from 0.
    EXPECT_EQ(clock().nowTicks(), ticksFromUnixSeconds(1'700'000'000) + 15'000'000);
    EXPECT_EQ(clock().monotonicMilliseconds(), 1500u);

    // SYSTEMTIME holds the weekday between month and day, so this is 5 March 2024, 09:07:03. That
    // day was a Tuesday, yet the weekday 0 is accepted.
    SYSTEMTIME st{2024, 3, 0, 5, 9, 7, 3, 0};
    EXPECT_TRUE(clock().setSystemTime(st).ok());
    SYSTEMTIME back;
    ASSERT_TRUE(fileTimeToSystemTime(clock().now(), &back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wDay, 5);
    EXPECT_EQ(manual.setSystemTimeCalls(), 1);
    // Month 13 has no file time, so the call must report failure instead of setting a time.
    SYSTEMTIME bad{2024, 13, 0, 5, 9, 7, 3, 0};
    EXPECT_FALSE(clock().setSystemTime(bad).ok());
    setClock(nullptr);
}

TEST(Identity, UuidsAreVersion4AndDistinct) {
    // xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx in lower-case hex
    auto wellFormed = [](const std::string &uuid) {
        // The length is tested first because the two fixed positions are indexed right after it:
        // 14 holds the version digit, 19 the variant.
        if (uuid.size() != 36 || uuid[14] != '4' || !std::strchr("89ab", uuid[19]))
            return false;
        for (size_t i = 0; i < uuid.size(); ++i) {
            // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? uuid[i] != '-' : !std::strchr("0123456789abcdef", uuid[i]))
                return false;
        }
        return true;
    };
    // A set drops duplicates, so a final size of 1000 proves that no UUID came twice.
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string uuid = identity().newUuid();
        ASSERT_TRUE(wellFormed(uuid)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Identity, HostNameAgreesWithPython) {
    auto result = qp::test::runCommand({qp::test::python3(), "-c", "import socket; print(socket.gethostname())"});
    ASSERT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(identity().hostName() + "\n", result.output);

    FixedIdentity fixed("host1", {"10.0.0.5"});
    setIdentity(&fixed);
    EXPECT_EQ(identity().newUuid(), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(identity().hostName(), "host1");
    setIdentity(nullptr);
}

TEST(MessageBoxes, AnswerFromConfigurationAndLogTheText) {
    std::vector<std::string> lines;
    // The view is copied into a string because the text behind it need not outlive the call.
    setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    {
        // With no configured answer, show returns the default button given as its last argument.
        ScopedEnv answer("QP_MESSAGEBOX_ANSWER", "");
        EXPECT_EQ(messageBoxes().show("Overwrite?", "Job", MessageBoxButton::No), MessageBoxButton::No);
    }
    {
        ScopedEnv answer("QP_MESSAGEBOX_ANSWER", "Yes");
        EXPECT_EQ(messageBoxes().show("Overwrite?", "Job", MessageBoxButton::No), MessageBoxButton::Yes);
    }
    ScriptedMessageBoxes scripted;
    // One answer is queued for two calls: the first takes Retry, and the second finds the queue
    // empty and returns its default, Cancel.
    scripted.queueAnswer(MessageBoxButton::Retry);
    setMessageBoxes(&scripted);
    EXPECT_EQ(messageBoxes().show("Busy", "Store", MessageBoxButton::Cancel), MessageBoxButton::Retry);
    EXPECT_EQ(messageBoxes().show("Busy", "Store", MessageBoxButton::Cancel), MessageBoxButton::Cancel);
    EXPECT_EQ(scripted.shown().size(), 2u);
    // Both resets precede the size check, which leaves the test on failure. The sink refers to the
    // local lines, so it must not stay installed after them.
    setMessageBoxes(nullptr);
    setLogSink(nullptr);
    // Two boxes from the default service and two from the scripted one make four, so the double
    // logs as well.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Message box Job: Overwrite? [answered No]");
    EXPECT_EQ(lines[1], "Message box Job: Overwrite? [answered Yes]");
}

} // namespace
} // namespace qp::platform
