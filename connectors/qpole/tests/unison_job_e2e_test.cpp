// Unison calendar files through qpcmd (CalFrom "VCS" with a ".txt" source)
// into the recording writer ("CALDAV"): the times of S and D in three
// zones, attendees, the folder's count against the entries written, an
// entry outside the calendar date range, and a /DEDUP rerun. The files are
// made here by hand; the zones are POSIX rules, so no tzdata plays a part.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

// Three entries (S 0 is none) and a file that ends without a separator.
const std::string kUnisonFile =
    "S 60\nD 30\nT Early start\nG Room 1\nM Ann Organizer\nC [Bob Builder <bob@example.org>]\n"
    "C First line of notes\nC Second line\n\n"
    "S 0\nD 45\nT Not an entry\n\n"
    "S 17409600\r\nD 90\r\nT Windows lines\r\n \r\n"
    "S 17411040\nD 15\nT Last without separator";

class UnisonJob : public ::testing::Test {
protected:
    void writeSource() {
        fs::create_directories(dir.file("in"));
        test::writeFile(dir.file("in/unison.txt"), kUnisonFile);
    }
    test::CommandResult runJob(int number, const std::string &switches, const std::string &zone) {
        const std::string job = dir.file("job" + std::to_string(number) + ".qpd");
        test::writeFile(job, "[SwitchData]\n" + switches + "\n[Migrating]\n0 0 1 0\n[CalFrom]\nVCS\n" +
                                 dir.file("in/unison.txt") + "\nann\n\n\n0\n[CalTo]\nCALDAV\n" + dir.file("out/") +
                                 "\nann\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("out"));
        return test::runCommand(
            {test::binDir() + "/qpcmd", "/F", job, "/JOBNO", std::to_string(number), "/D", dir.file("work/")}, "",
            {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"TZ", zone}});
    }
    std::string log(int number) {
        return test::readFile(dir.file("job" + std::to_string(number) + "/qplog-" + std::to_string(number) + ".txt"));
    }
    std::vector<testconnector::RecordedItem> calendarItems() {
        std::vector<testconnector::RecordedItem> items;
        for (const auto &item : testconnector::readRecording(dir.file("out/recording.txt")).items)
            if (item.field("ObjectType") == "2")
                items.push_back(item);
        return items;
    }

    test::TempDir dir;
};

struct ZoneCase {
    const char *name;
    const char *zone;
};

class UnisonZones : public UnisonJob, public ::testing::WithParamInterface<ZoneCase> {};

// S counts minutes on the UTC clock: the entries' times are the same
// whatever the machine's zone (New York is in standard time on 1 January
// 1991, Sydney in daylight time).
TEST_P(UnisonZones, EntriesKeepTheirUtcTimes) {
    writeSource();
    const test::CommandResult job = runJob(1, "/LTEXT", GetParam().zone);
    ASSERT_EQ(job.exitCode, 2) << job.output << log(1);
    const auto items = calendarItems();
    ASSERT_EQ(items.size(), 3u) << log(1);
    const std::map<std::string, std::string> expected = {
        {"Early start", "1991-01-01 01:00:00|1991-01-01 01:30:00"},
        {"Windows lines", "2024-02-07 00:00:00|2024-02-07 01:30:00"},
        {"Last without separator", "2024-02-08 00:00:00|2024-02-08 00:15:00"},
    };
    for (const auto &item : items) {
        ASSERT_EQ(expected.count(item.field("Title")), 1u) << item.field("Title");
        EXPECT_EQ(item.field("StartDate") + "|" + item.field("EndDate"), expected.at(item.field("Title")))
            << item.field("Title");
    }
    const auto &first = items[0];
    EXPECT_EQ(first.field("Title"), "Early start");
    EXPECT_EQ(first.field("Location"), "Room 1");
    EXPECT_EQ(first.field("OrganizerName"), "Ann Organizer");
    ASSERT_EQ(first.recipients.size(), 1u);
    EXPECT_EQ(testconnector::attribute(first.recipients[0], "name").value_or("?"), "[Bob Builder");
    EXPECT_EQ(testconnector::attribute(first.recipients[0], "address").value_or("?"), "bob@example.org");
    const std::string text = log(1);
    EXPECT_NE(text.find("Opened Unison file " + dir.file("in/unison.txt")), std::string::npos) << text;
    // The folder's count is the entries written.
    EXPECT_NE(text.find("testing source folder Calendar, message count=3, folder class=2"), std::string::npos);
    EXPECT_NE(text.find("Folder Calendar: Entries=3, Atts=0"), std::string::npos);
    EXPECT_EQ(text.find("QP Error"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir.file("work/unison.tmp")));
}

INSTANTIATE_TEST_SUITE_P(Zones, UnisonZones,
                         ::testing::Values(ZoneCase{"Utc", "UTC0"}, ZoneCase{"NewYork", "EST5EDT,M3.2.0,M11.1.0"},
                                           ZoneCase{"Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UnisonJob, EntryOutsideTheDateRangeIsNotWrittenAndARerunWritesNothing) {
    writeSource();
    const test::CommandResult first = runJob(1, "/LTEXT /DEDUP /CALDATE 1/1/2024-12/31/2024", "UTC0");
    ASSERT_EQ(first.exitCode, 2) << first.output << log(1);
    std::vector<std::string> titles;
    for (const auto &item : calendarItems())
        titles.push_back(item.field("Title"));
    EXPECT_EQ(titles, (std::vector<std::string>{"Windows lines", "Last without separator"})) << log(1);
    EXPECT_NE(log(1).find("QP Info: Calendar date (01/01/1991"), std::string::npos) << log(1);

    const test::CommandResult again = runJob(2, "/LTEXT /DEDUP /CALDATE 1/1/2024-12/31/2024", "UTC0");
    ASSERT_EQ(again.exitCode, 2) << again.output << log(2);
    EXPECT_EQ(calendarItems().size(), 2u) << "the rerun wrote nothing\n" << log(2);
}

} // namespace
} // namespace qp::qpole
