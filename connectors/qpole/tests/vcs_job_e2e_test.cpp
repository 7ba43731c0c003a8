// qpcmd jobs from the test file reader (tag ZIMBRA) into vCalendar files
// (CalTo and TaskTo "VCS"), read back by python3-vobject and, for one
// calendar per event (/D301), by python3-icalendar (vcs_items.py holds the
// items and what each must read back as); a task target that cannot be
// opened; and a job killed mid-folder (the preloaded crash points of
// tests/resume) and run again under /DEDUP. The jobs run with New York's
// rules written out as a POSIX zone, so no tzdata plays a part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

constexpr const char *kZone = "EST5EDT,M3.2.0,M11.1.0";

class VcsJob : public ::testing::Test {
protected:
    static std::string side(const std::string &section, const std::string &tag, const std::string &database) {
        return "[" + section + "]\n" + tag + "\n" + database + "\nann\npw\n\n0\n";
    }
    // Runs job `number`: `kinds` is its [Migrating] line (mail, contacts,
    // calendar, tasks).
    test::CommandResult runJob(int number, const std::string &switches, const std::string &kinds,
                               const std::string &sides, const char *crashAt = nullptr) {
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        test::writeFile(job, "[SwitchData]\n" + switches + "\n[Migrating]\n" + kinds + "\n" + sides +
                                 "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("out"));
        std::map<std::string, std::string> env{
            {"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", kZone}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "", env);
    }
    std::string log(int number) {
        return test::readFile(dir.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt"));
    }
    test::CommandResult items(const std::vector<std::string> &arguments) {
        std::vector<std::string> command{test::python3(), test::sourceDir() + "/connectors/qpole/tests/vcs_items.py"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return test::runCommand(command);
    }

    test::TempDir dir;
};

TEST_F(VcsJob, EventsAndTasksReadBackAsTheirItems) {
    ASSERT_EQ(items({"make", dir.file("store")}).exitCode, 0);
    const std::string store = dir.file("store");
    const test::CommandResult job =
        runJob(1, "/LTEXT /EVCS", "0 0 1 1",
               side("CalFrom", "ZIMBRA", store) + side("CalTo", "VCS", dir.file("out/calendar.vcs")) +
                   side("TaskFrom", "ZIMBRA", store) + side("TaskTo", "VCS", dir.file("out/tasks.vcs")));
    ASSERT_EQ(job.exitCode, 2) << job.output << log(1);
    const test::CommandResult checked = items({"check", dir.file("out/calendar.vcs"), dir.file("out/tasks.vcs")});
    EXPECT_EQ(checked.exitCode, 0) << checked.output << checked.errors;
    EXPECT_EQ(log(1).find("QP Error"), std::string::npos) << log(1);

    // One calendar per event, with the engine's VTIMEZONE for the entry
    // that names its zone.
    const test::CommandResult perEvent =
        runJob(2, "/LTEXT /D301", "0 0 1 0",
               side("CalFrom", "ZIMBRA", store) + side("CalTo", "VCS", dir.file("out/d301.vcs")));
    ASSERT_EQ(perEvent.exitCode, 2) << perEvent.output << log(2);
    const test::CommandResult icalendar = items({"icalendar", dir.file("out/d301.vcs")});
    EXPECT_EQ(icalendar.exitCode, 0) << icalendar.output << icalendar.errors;
    EXPECT_NE(
        test::readFile(dir.file("out/d301.vcs")).find("DTSTART;TZID=\"W. Europe Standard Time\":20240506T100000\n"),
        std::string::npos);
    const test::CommandResult titles = items({"titles", dir.file("out/d301.vcs")});
    EXPECT_EQ(titles.exitCode, 0) << titles.errors;
    EXPECT_NE(titles.output.find("In the second folder\n"), std::string::npos) << titles.output;
}

TEST_F(VcsJob, TaskTargetThatCannotBeOpenedRecordsNothing) {
    ASSERT_EQ(items({"make", dir.file("store")}).exitCode, 0);
    fs::create_directories(dir.file("out/a-folder"));
    const test::CommandResult job =
        runJob(1, "/LTEXT /DEDUP", "0 0 0 1",
               side("TaskFrom", "ZIMBRA", dir.file("store")) + side("TaskTo", "VCS", dir.file("out/a-folder")));
    ASSERT_EQ(job.exitCode, 2) << job.output << log(1);
    const std::string text = log(1);
    EXPECT_NE(text.find("QP Warning: no task file is open; \"Report\" is not written"), std::string::npos) << text;
    EXPECT_NE(text.find("Folder Tasks: Entries=0, Atts=0, Failed=2"), std::string::npos) << text;
    EXPECT_NE(text.find("QP Info: Entries added to Dup File: 0"), std::string::npos) << text;
}

// Killed after the tenth entry was recorded as migrated (the duplicate
// store closed for it), the job left a frame without its end; the rerun
// ends it, writes the rest, and the file holds every entry once.
TEST_F(VcsJob, KilledJobRunAgainUnderDedupWritesEveryEventOnce) {
    constexpr int kEvents = 30;
    ASSERT_EQ(items({"series", dir.file("store"), std::to_string(kEvents)}).exitCode, 0);
    const std::string sides =
        side("CalFrom", "ZIMBRA", dir.file("store")) + side("CalTo", "VCS", dir.file("out/calendar.vcs"));
    const test::CommandResult killed = runJob(1, "/LTEXT /DEDUP", "0 0 1 0", sides, "after-close:10:md5.dat");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was never reached\n" << log(1);
    const std::string left = test::readFile(dir.file("out/calendar.vcs"));
    EXPECT_EQ(left.find("END:VCALENDAR"), std::string::npos);

    const test::CommandResult again = runJob(2, "/LTEXT /DEDUP", "0 0 1 0", sides);
    ASSERT_EQ(again.exitCode, 2) << again.output << log(2);
    EXPECT_NE(log(2).find("QP Info: the last calendar of " + dir.file("out/calendar.vcs") +
                          " was left open by an earlier run and is now ended"),
              std::string::npos);
    const test::CommandResult titles = items({"titles", dir.file("out/calendar.vcs")});
    ASSERT_EQ(titles.exitCode, 0) << titles.errors;
    std::string expected;
    for (int n = 0; n < kEvents; ++n) {
        char title[32];
        std::snprintf(title, sizeof title, "Event %05d\n", n);
        expected += title;
    }
    EXPECT_EQ(titles.output, expected);
}

} // namespace
} // namespace qp::qpole
