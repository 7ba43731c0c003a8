// Series in their own zones through qpcmd: the calendar of
// tests/calendar/testdata/series_in_their_own_zones.ics (New York, Berlin,
// Sydney and Kolkata series with EXDATE values in other zones and RDATE
// occurrences, one of them equal to an instance of its rule, and two series
// whose start is in UTC) as a Kerio calendar folder goes into a Transport
// File on a machine in Tokyo, and from it into the recording writer's
// calendar files (the test connector behind the "CALDAV" tag, told by its
// control file to write them) on a machine in Los Angeles, each series
// expanded by the engine as a writer whose target holds no series expands
// it. Read back with python3-icalendar, the files hold instant by instant
// what python3-dateutil's rrule gives on each series' own zone (Python's
// zoneinfo; a UTC start in UTC), less the EXDATE values, plus the RDATE
// occurrences the rules do not give
// (connectors/qppop/tests/calendar_files_oracle.py).
//
// Both machines' zones and the series' zones come from the machine's zone
// files; the dates lie in 2024, in zones whose rules have not changed since
// 2010, so any tzdata gives the same answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::qppop::test {
namespace {

namespace fs = std::filesystem;

const std::string kPassword = "zones-pw";

class CalendarZones : public ::testing::Test {
protected:
    // Runs job `number` through qpcmd with the machine's zone `zone`: the
    // calendars from `fromTag` at `from` to `toTag` at `to`.
    qp::test::CommandResult runQpcmd(int number, const std::string &zone, const std::string &fromTag,
                                     const std::string &from, const std::string &toTag, const std::string &to) const {
        auto side = [](const char *section, const std::string &tag, const std::string &database) {
            return std::string("[") + section + "]\n" + tag + "\n" + database + "\nann\n" +
                   (tag == "TF" ? kPassword : "") + "\n\n0\n";
        };
        std::string text = "[SwitchData]\n/LTEXT\n[Migrating]\n0 0 1 0\n";
        for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
            text += side(section, fromTag, from);
        for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
            text += side(section, toTag, to);
        text += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string job = dir_.file("job" + std::to_string(number) + ".qpd");
        qp::test::writeFile(job, text);
        return qp::test::runCommand(
            {qp::test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir_.file("work/")}, "",
            {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", zone}});
    }
    std::string logText(int number) const {
        const std::string n = std::to_string(number);
        return qp::test::readFile(dir_.file("job" + n + "/qplog-" + n + ".txt"));
    }

    qp::test::TempDir dir_;
};

TEST_F(CalendarZones, SeriesKeepTheirInstantsThroughATransportFileOnMachinesInOtherZones) {
    const std::string calendar = qp::test::sourceDir() + "/tests/calendar/testdata/series_in_their_own_zones.ics";
    // A Kerio store with one calendar folder whose one message is the calendar.
    const std::string folder = dir_.file("store/Zone Calendar/");
    fs::create_directories(folder + "#msgs");
    qp::test::writeFile(folder + "status.fld", std::string("WIPF.Appointment\0\0binary tail", 29));
    qp::test::writeFile(folder + "#msgs/00000001.eml",
                        "Subject: Entry\r\nContent-Type: text/calendar; method=PUBLISH; component=vevent\r\n\r\n" +
                            qp::test::readFile(calendar));
    fs::create_directories(dir_.file("work"));
    fs::create_directories(dir_.file("output"));
    qp::test::writeFile(dir_.file("output/control.txt"), "calendar-files\n");

    const auto archived = runQpcmd(1, "Asia/Tokyo", "EMLK", dir_.file("store/"), "TF", dir_.file("zones.trf"));
    ASSERT_TRUE(fs::exists(dir_.file("zones.trf"))) << archived.output << archived.errors;
    // One line for the series whose RDATE occurrences became single entries.
    EXPECT_NE(logText(1).find("QP Info: event Berlin every other day across the March change: 1 added date(s) (RDATE) "
                              "written as single entries, 1 already among its instances"),
              std::string::npos)
        << logText(1);
    EXPECT_NE(logText(1).find("QP Info: event UTC Fridays across the March changes: 1 added date(s) (RDATE) written "
                              "as single entries, 1 already among its instances"),
              std::string::npos);

    const auto restored =
        runQpcmd(2, "America/Los_Angeles", "TF", dir_.file("zones.trf"), "CALDAV", dir_.file("output/"));
    ASSERT_TRUE(fs::is_directory(dir_.file("output/calendar-files")))
        << restored.output << restored.errors << logText(2);

    const auto compared = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/qppop/tests/calendar_files_oracle.py", calendar,
         dir_.file("output/calendar-files")});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    EXPECT_EQ(compared.output, "41 instances agree\n");
}

} // namespace
} // namespace qp::qppop::test
