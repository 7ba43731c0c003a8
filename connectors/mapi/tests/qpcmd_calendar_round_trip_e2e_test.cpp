// Calendar entries and tasks through the MAPI connector's writers and back
// through its readers, by qpcmd on the stand-in store:
// - a calendar file (a weekly meeting with attendees, a reminder, one
//   instance moved and one deleted, and a single entry) in a Kerio calendar
//   folder, and a meeting with required, optional and resource attendees
//   and tasks as the test file reader's items go into OUTLOOK and are read
//   back into the recording writer (CALDAV); the instances it writes as
//   calendar files agree with the source file (python3-icalendar and
//   python3-dateutil, calendar_round_trip_check.py) and the recorded fields
//   with those recorded from the sources directly, but for the listed
//   differences;
// - OUTLOOK to a Transport File to OUTLOOK again: read back, every recorded
//   field of every entry and task is the same;
// - the calendar of the fixture SampleOstFile.ost read by QPOST (OST) and,
//   imported into the stand-in, by OUTLOOK: both give what readpst gives
//   (its calendar file, read with python3-icalendar).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "connectors/mapi/tests/exh_session_run.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

namespace fs = std::filesystem;

const char *const kCalendar = "BEGIN:VCALENDAR\r\n"
                              "VERSION:2.0\r\n"
                              "PRODID:-//example.org//round trip//EN\r\n"
                              "BEGIN:VEVENT\r\n"
                              "UID:review-1@example.org\r\n"
                              "DTSTAMP:20240101T120000Z\r\n"
                              "SUMMARY:Design review\r\n"
                              "LOCATION:Room 7\r\n"
                              "DESCRIPTION:Bring the drafts.\r\n"
                              "DTSTART:20240109T080000Z\r\n"
                              "DTEND:20240109T090000Z\r\n"
                              "RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=6\r\n"
                              "EXDATE:20240123T080000Z\r\n"
                              "ORGANIZER;CN=Ann Lee:mailto:ann@example.org\r\n"
                              "ATTENDEE;CN=Bob Roe;PARTSTAT=ACCEPTED;ROLE=REQ-PARTICIPANT:mailto:bob@example.org\r\n"
                              "ATTENDEE;CN=Cy Lo;PARTSTAT=TENTATIVE;ROLE=OPT-PARTICIPANT:mailto:cy@example.org\r\n"
                              "BEGIN:VALARM\r\n"
                              "ACTION:DISPLAY\r\n"
                              "DESCRIPTION:Reminder\r\n"
                              "TRIGGER:-PT15M\r\n"
                              "END:VALARM\r\n"
                              "END:VEVENT\r\n"
                              "BEGIN:VEVENT\r\n"
                              "UID:review-1@example.org\r\n"
                              "DTSTAMP:20240101T120000Z\r\n"
                              "RECURRENCE-ID:20240130T080000Z\r\n"
                              "SUMMARY:Design review (moved)\r\n"
                              "DTSTART:20240131T100000Z\r\n"
                              "DTEND:20240131T110000Z\r\n"
                              "END:VEVENT\r\n"
                              "BEGIN:VEVENT\r\n"
                              "UID:dentist-1@example.org\r\n"
                              "DTSTAMP:20240101T120000Z\r\n"
                              "SUMMARY:Dentist\r\n"
                              "DTSTART:20240201T140000Z\r\n"
                              "DTEND:20240201T143000Z\r\n"
                              "END:VEVENT\r\n"
                              "END:VCALENDAR\r\n";

// A meeting of the test file reader's with attendees of every kind: the
// organizer, a required, an optional and a resource attendee, each with
// its response.
const char *const kMeetingItem = "ObjectType: calendar\n"
                                 "Title: Room booking\n"
                                 "Location: Room 9\n"
                                 "StartDate: 2024-02-05 13:00:00\n"
                                 "EndDate: 2024-02-05 14:00:00\n"
                                 "OrganizerName: Ann Lee\n"
                                 "OrganizerAddress: ann@example.org\n"
                                 "Recipient: type=Organizer; name=Ann Lee; address=ann@example.org\n"
                                 "Recipient: type=To; name=Bob Roe; address=bob@example.org; status=1\n"
                                 "Recipient: type=Cc; name=Cy Lo; address=cy@example.org; status=3\n"
                                 "Recipient: type=8; name=Room 9; address=room9@example.org; status=2\n";

// The same meeting as an event, for the check of the written instances.
const char *const kMeetingEvent = "BEGIN:VEVENT\r\n"
                                  "UID:booking-1@example.org\r\n"
                                  "DTSTAMP:20240101T120000Z\r\n"
                                  "SUMMARY:Room booking\r\n"
                                  "DTSTART:20240205T130000Z\r\n"
                                  "DTEND:20240205T140000Z\r\n"
                                  "END:VEVENT\r\n";

// Machine clock in Central Europe (winter all through the entries).
const char *const kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

struct Jobs {
    MapiWorld world;
    qp::test::TempDir dir;
    Jobs() {
        for (const char *folder : {"work", "kerio/Calendar/#msgs", "files/Chores", "files/Meetings"})
            fs::create_directories(dir.file(folder));
        qp::test::writeFile(dir.file("kerio/Calendar/status.fld"), std::string("WIPF.Appointment\0\0binary tail", 29));
        qp::test::writeFile(dir.file("kerio/Calendar/#msgs/00000001.eml"),
                            std::string("Subject: Design review\r\nContent-Type: text/calendar; method=PUBLISH; "
                                        "component=vevent\r\n\r\n") +
                                kCalendar);
        std::string calendar = kCalendar;
        calendar.insert(calendar.rfind("END:VCALENDAR"), kMeetingEvent);
        qp::test::writeFile(dir.file("calendar.ics"), calendar);
        qp::test::writeFile(dir.file("files/Meetings/folder.txt"), "Class: calendar\n");
        qp::test::writeFile(dir.file("files/Meetings/1.item"), kMeetingItem);
        qp::test::writeFile(dir.file("files/Chores/folder.txt"), "Class: tasks\n");
        qp::test::writeFile(dir.file("files/Chores/1.item"),
                            "ObjectType: task\nTitle: Plan the fair\nStartDate: 2024-03-04 09:00:00\n"
                            "EndDate: 2024-03-08 17:00:00\nReminderTime: 2024-03-08 08:00:00\nPercentComplete: 30\n"
                            "TaskStatus: 2\nImportance: 2\nCategories: Red;Blue\n"
                            "Part: kind=Text; name=Comments; charset=utf-8\nBook the hall.\n.\n");
        qp::test::writeFile(dir.file("files/Chores/2.item"),
                            "ObjectType: task\nTitle: Done already\nStartDate: 2024-02-26 09:00:00\n"
                            "EndDate: 2024-03-01 17:00:00\nPercentComplete: 100\n"
                            "CompletedDate: 2024-03-01 12:00:00\nPrivate: 1\n");
        qp::test::writeFile(dir.file("files/Chores/3.item"),
                            "ObjectType: task\nTitle: Weekly report\nStartDate: 2024-03-04 09:00:00\n"
                            "EndDate: 2024-03-04 17:00:00\nRecurType: 5\nInterval: 1\nDaysOfWeek: 2\nEndType: 0\n"
                            "Occurrences: 10\n");
    }
    // One job: `migrating` is its [Migrating] line; the same source and
    // target for calendars and tasks.
    std::string run(int number, const std::string &migrating, const std::string &from, const std::string &to) {
        std::string text = "[SwitchData]\n/LTEXT\n[Migrating]\n" + migrating + "\n";
        for (const char *section : {"CalFrom", "TaskFrom"})
            text += std::string("[") + section + "]\n" + from;
        for (const char *section : {"CalTo", "TaskTo"})
            text += std::string("[") + section + "]\n" + to;
        text += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        const std::string name = "job" + std::to_string(number);
        qp::test::writeFile(dir.file(name + ".qpd"), text);
        const auto ran =
            qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", dir.file(name + ".qpd"), "/JOBNO",
                                  std::to_string(number), "/D", dir.file("work/"), "/USER", "ann"},
                                 "", {{"QP_DATA_DIR", world.data.path()}, {"HOME", dir.file("home")}, {"TZ", kZone}});
        const std::string log = qp::test::readFile(dir.file(name + "/qplog-" + std::to_string(number) + ".txt"));
        EXPECT_EQ(ran.exitCode, 2) << log << ran.output << ran.errors;
        return log;
    }
    std::string kerio() const { return "EMLK\n" + dir.file("kerio/") + "\nann\n\n\n0\n"; }
    std::string files() const { return "ZIMBRA\n" + dir.file("files") + "\nann\n\n\n0\n"; }
    std::string outlook(const std::string &pst) const { return "OUTLOOK\n" + pst + "\n\n\n\n0\n"; }
    std::string trf(const std::string &path) const { return "TF\n" + path + "\nann\ntf-password\n\n0\n"; }
    // A recording writer's output folder that also writes calendar files.
    std::string recorder(const std::string &name) {
        fs::create_directories(dir.file(name));
        qp::test::writeFile(dir.file(name + "/control.txt"), "calendar-files\n");
        return "CALDAV\n" + dir.file(name) + "\n\n\n\n0\n";
    }
    std::vector<testconnector::RecordedItem> recorded(const std::string &name) {
        return testconnector::readRecording(dir.file(name + "/recording.txt")).items;
    }
};

// The attribute lists as sorted lines, only the attributes named in `kept`
// (all when it is empty).
std::string attributesText(const std::vector<testconnector::Attributes> &list, const std::set<std::string> &kept = {}) {
    std::vector<std::string> lines;
    for (const testconnector::Attributes &attributes : list) {
        std::string line;
        for (const auto &[name, value] : attributes)
            if (kept.empty() || kept.count(name))
                line += name + "=" + value + "; ";
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

// An item's recorded fields, recipients and instances as comparable lines,
// without the fields named in `left`.
std::map<std::string, std::string> comparable(const testconnector::RecordedItem &item,
                                              const std::set<std::string> &left) {
    std::map<std::string, std::string> out;
    for (const auto &[name, value] : item.fields)
        if (!left.count(name))
            out[name] = value;
    // The PST reader gives every attendee as To, without a response.
    if (left.count("RecipientTypeAndStatus"))
        out["Recipient"] = attributesText(item.recipients, {"name", "address"});
    else if (!left.count("Recipient"))
        out["Recipient"] = attributesText(item.recipients);
    if (!left.count("Breakout"))
        out["Breakout"] = attributesText(item.breakouts);
    return out;
}

std::map<std::string, std::map<std::string, std::string>> byTitle(const std::vector<testconnector::RecordedItem> &items,
                                                                  const std::set<std::string> &left) {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (const testconnector::RecordedItem &item : items)
        out[item.field("Title")] = comparable(item, left);
    return out;
}

// The differences of two items' fields, one line each.
std::string differences(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b) {
    std::string text;
    std::set<std::string> names;
    for (const auto &entry : a)
        names.insert(entry.first);
    for (const auto &entry : b)
        names.insert(entry.first);
    for (const std::string &name : names) {
        const auto x = a.find(name), y = b.find(name);
        const std::string first = x == a.end() ? "(none)" : x->second, second = y == b.end() ? "(none)" : y->second;
        if (first != second)
            text += name + ": [" + first + "] against [" + second + "]\n";
    }
    return text;
}

// The calendar files in `folder` against the calendar file `source`; a
// changed instance where the rule puts it (the engine's expansion for a
// target without series hands on the rule's instances less the deleted ones).
qp::test::CommandResult checkInstances(const std::string &source, const std::string &folder) {
    return qp::test::runCommand({qp::test::python3(),
                                 qp::test::sourceDir() + "/connectors/mapi/tests/calendar_round_trip_check.py", source,
                                 folder, "--changed-at-original"});
}

TEST(QpexhQpcmdCalendarRoundTrip, SourcesThroughOutlookReadBackAsTheyCame) {
    Jobs jobs;
    const std::string pst = jobs.world.data.file("written.pst");
    std::string logs = jobs.run(1, "0 0 1 0", jobs.kerio(), jobs.recorder("direct"));
    logs += jobs.run(2, "0 0 1 1", jobs.files(), jobs.recorder("direct"));
    logs += jobs.run(3, "0 0 1 0", jobs.kerio(), jobs.outlook(pst));
    logs += jobs.run(4, "0 0 1 1", jobs.files(), jobs.outlook(pst));
    logs += jobs.run(5, "0 0 1 1", jobs.outlook(pst), jobs.recorder("read"));

    for (const char *folder : {"direct", "read"}) {
        const auto checked =
            checkInstances(jobs.dir.file("calendar.ics"), jobs.dir.file(std::string(folder) + "/calendar-files"));
        EXPECT_EQ(checked.exitCode, 0) << folder << "\n" << checked.output << checked.errors << logs;
        EXPECT_EQ(checked.output, "7 instances agree\n") << folder;
    }

    // What the sources carry that the store does not give back in the same
    // form: the source system, the calendar file's identity, rule text and
    // zone name (the series is in the structure); what the writers and
    // readers add: the calendar reader's ApptType (3 with attendees, 5 for
    // a task) and UntilDate (the structure's end), the task writer's status,
    // EntryType, code page and reminder flag (derived from the percentage
    // and the reminder time). The attendees come back with their kind and
    // response.
    const std::set<std::string> left = {"EntryID",        "ItemNumber",   "ConvertFrom", "MessageId", "UID",
                                        "RecurrenceRule", "TimeZoneName", "ApptType",    "UntilDate", "TaskStatus",
                                        "EntryType",      "CodePage",     "ReminderSet"};
    const auto direct = byTitle(jobs.recorded("direct"), left);
    const auto read = byTitle(jobs.recorded("read"), left);
    ASSERT_EQ(read.size(), 6u) << logs;
    for (const auto &[title, fields] : direct) {
        const auto found = read.find(title);
        ASSERT_NE(found, read.end()) << title;
        EXPECT_EQ(differences(fields, found->second), "") << title;
    }
    const auto raw = byTitle(jobs.recorded("read"), {});
    EXPECT_EQ(raw.at("Plan the fair").at("PercentComplete"), "30");
    EXPECT_EQ(raw.at("Done already").at("TaskStatus"), "3"); // complete
    EXPECT_EQ(raw.at("Weekly report").at("RecurType"), "5");
    EXPECT_EQ(raw.at("Weekly report").at("Occurrences"), "10");
    EXPECT_EQ(raw.at("Design review").at("Breakout"),
              "deleted=0; original=2024-01-30 08:00:00; start=2024-01-31 10:00:00; end=2024-01-31 11:00:00; \n"
              "deleted=1; original=2024-01-23 08:00:00; start=; end=; \n");
}

TEST(QpexhQpcmdCalendarRoundTrip, OutlookThroughATransportFileToOutlookKeepsEveryField) {
    Jobs jobs;
    const std::string first = jobs.world.data.file("first.pst"), second = jobs.world.data.file("second.pst");
    const std::string archive = jobs.dir.file("box.trf");
    std::string logs = jobs.run(1, "0 0 1 0", jobs.kerio(), jobs.outlook(first));
    logs += jobs.run(2, "0 0 1 1", jobs.files(), jobs.outlook(first));
    logs += jobs.run(3, "0 0 1 1", jobs.outlook(first), jobs.trf(archive));
    logs += jobs.run(4, "0 0 1 1", jobs.trf(archive), jobs.outlook(second));
    logs += jobs.run(5, "0 0 1 1", jobs.outlook(first), jobs.recorder("first"));
    logs += jobs.run(6, "0 0 1 1", jobs.outlook(second), jobs.recorder("second"));

    const std::set<std::string> left = {"EntryID", "ItemNumber"};
    const auto before = byTitle(jobs.recorded("first"), left);
    const auto after = byTitle(jobs.recorded("second"), left);
    ASSERT_EQ(before.size(), 6u) << logs;
    ASSERT_EQ(after.size(), before.size()) << logs;
    for (const auto &[title, fields] : before) {
        const auto found = after.find(title);
        ASSERT_NE(found, after.end()) << title;
        EXPECT_EQ(differences(fields, found->second), "") << title;
    }
    const auto checked = checkInstances(jobs.dir.file("calendar.ics"), jobs.dir.file("second/calendar-files"));
    EXPECT_EQ(checked.output, "7 instances agree\n") << checked.errors;
}

TEST(QpexhQpcmdCalendarRoundTrip, FixtureOstCalendarReadsAsReadpstShowsIt) {
    QP_REQUIRE_FIXTURES();
    if (qp::test::runCommand({"sh", "-c", "command -v readpst"}).exitCode != 0)
        GTEST_SKIP() << "readpst is not installed (pst-utils)";
    const std::string ost = qp::test::fixturesDir() + "/pst/SampleOstFile.ost";
    Jobs jobs;
    // readpst's parallel jobs race on a busy machine: one job.
    fs::create_directories(jobs.dir.file("readpst"));
    const auto exported = qp::test::runCommand({"readpst", "-j", "0", "-r", "-o", jobs.dir.file("readpst"), ost});
    ASSERT_EQ(exported.exitCode, 0) << exported.errors;
    const std::string calendar = jobs.dir.file("readpst/SampleOstFile.ost/Calendar/calendar");
    ASSERT_TRUE(fs::exists(calendar)) << exported.output;

    const std::string store = jobs.world.data.file("imported.mst");
    const auto imported = jobs.world.mapisim({"import-pst", store, ost});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    std::string logs = jobs.run(1, "0 0 1 0", "OST\n" + ost + "\n\n\n\n0\n", jobs.recorder("qpost"));
    logs += jobs.run(2, "0 0 1 0", jobs.outlook(store), jobs.recorder("outlook"));
    for (const char *folder : {"qpost", "outlook"}) {
        const auto checked = checkInstances(calendar, jobs.dir.file(std::string(folder) + "/calendar-files"));
        EXPECT_EQ(checked.output, "1 instances agree\n") << folder << "\n" << checked.errors << logs;
    }
    const auto viaQpost = jobs.recorded("qpost"), viaOutlook = jobs.recorded("outlook");
    ASSERT_EQ(viaQpost.size(), 1u) << logs;
    ASSERT_EQ(viaOutlook.size(), 1u) << logs;
    // readpst's LOCATION and STATUS:TENTATIVE (busy status 1).
    EXPECT_EQ(viaOutlook[0].field("Location"), "meeting request");
    EXPECT_EQ(viaOutlook[0].field("BusyStatus"), "1");
    // The two readers alike but for the source system and the organizer:
    // the MAPI attendee reader marks it by its recipient flags and reads its
    // address, the PST reader lists every recipient as To without a
    // response.
    const std::set<std::string> left = {"EntryID", "ItemNumber", "ConvertFrom", "OrganizerAddress",
                                        "RecipientTypeAndStatus"};
    EXPECT_EQ(differences(comparable(viaQpost[0], left), comparable(viaOutlook[0], left)), "");
}

} // namespace
} // namespace qp::exh::test
