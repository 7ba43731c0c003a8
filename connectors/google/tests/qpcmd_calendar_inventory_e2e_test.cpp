// A calendar inventory through qpcmd (/INVENT, calendar data type) from a
// seeded account of the fake Google service: the primary calendar "Ann
// Lee" is offered as "Calendar" with its 3 events, the owned "Team" with 2,
// and the read-only "Other" not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/servers/fake_google_service.h"
#include "tests/servers/fake_https_server.h"
#include "tests/support/test_support.h"

namespace {

const char *const kAnn = "ann@example.org";

// Writes a calendar with the given number of one-hour events on successive days. The index is
// appended as a digit to "2024031", so event 0 falls on 10 March and event 2 on 12 March. More
// than ten events would give a nine-digit date.
std::string calendarText(int events) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//inventory//EN\r\n"
                       "X-WR-TIMEZONE:Europe/London\r\n";
    for (int i = 0; i < events; ++i)
        text += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@test\r\nSUMMARY:Event " + std::to_string(i) +
                "\r\nDTSTART:2024031" + std::to_string(i) + "T090000Z\r\nDTEND:2024031" + std::to_string(i) +
                "T100000Z\r\nEND:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
}

TEST(GoogleQpcmd, CalendarInventoryListsTheOwnedCalendarsWithTheirCounts) {
    qp::test::TempDir dir;
    const std::string account = dir.file("seed/") + kAnn;
    std::filesystem::create_directories(account + "/calendars");
    // The file's name is the calendar's name. The three calendars have different numbers of
    // events, so a count in the log cannot belong to the wrong one.
    qp::test::writeFile(account + "/calendars/Ann Lee.ics", calendarText(3));
    qp::test::writeFile(account + "/calendars/Team.ics", calendarText(2));
    qp::test::writeFile(account + "/calendars/Other.ics", calendarText(4));
    qp::test::writeFile(account + "/calendars.json", R"({"primary": "Ann Lee", "accessRole": {"Other": "reader"}})");
    // Started only after the seed files are written. Its settings file is then copied into the
    // job's data folder, which is how qpcmd comes to talk to the fake.
    qp::test::FakeGoogleService fake(dir.file("seed"));
    QP_REQUIRE_PEER(fake);
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("work"));
    std::filesystem::copy_file(fake.settingsFile(), dir.file("data/settings.conf"));

    // Only the third flag is set, the one for calendars. The four source and four target sections
    // are filled all the same, with identical entries.
    std::string job = "[SwitchData]\n/LTEXT\n[Migrating]\n0 0 1 0\n";
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\nGOOGLE\n" + kAnn + "\n\n" + fake.refreshKey(kAnn) + "\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + dir.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/"), "/INVENT"},
        "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    const std::string log = qp::test::readFile(dir.file("job1/qplog-1.txt"));
    // Without a log the checks below would say little, so the test stops here and shows what the
    // command printed.
    ASSERT_FALSE(log.empty()) << run.output << run.errors;

    EXPECT_NE(log.find("testing source folder Calendar, message count=3, folder class=2"), std::string::npos) << log;
    EXPECT_NE(log.find("testing source folder Team, message count=2, folder class=2"), std::string::npos) << log;
    EXPECT_EQ(log.find("testing source folder Other"), std::string::npos) << log;
    const std::string inventory = qp::test::readFile(dir.file("job1/inv1.txt"));
    // A line holds the folder class, name and count, separated by tabs. The newline is part of the
    // search so that a count of 3 does not match 30.
    EXPECT_NE(inventory.find("2\tCalendar\t3\n"), std::string::npos) << inventory;
    EXPECT_NE(inventory.find("2\tTeam\t2\n"), std::string::npos) << inventory;
    // Lists any request that the fake turned down, which might otherwise go unnoticed when the
    // inventory still looks right.
    for (const auto &request : fake.requests())
        EXPECT_NE(request.mark, "refused") << request.path << ": " << request.schemaError;
}

} // namespace
