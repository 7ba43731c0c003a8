// The calendar reader through qpcmd against the fake Google service (every
// request checked against the calendar.v3 and drive.v3 discovery
// documents), GOOGLE to a Transport File read back with check_trf.py:
// series with changed and cancelled instances and EXDATE dates as
// breakouts at their UTC instants, a series without end ending at its last
// instance, all-day events at local noon in winter and summer, attendees,
// attachments and reminders, values that look like the work file's own
// lines, a page refused mid-calendar and a download dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "connectors/google/tests/calendar_job_fixture.h"
#include "tests/calendar/ical_oracle.h"
#include "tests/connectors/common/recording.h"

namespace qp::test::calendar_job {
namespace {

// Each breakout becomes one line, "deleted original start end", with the times in UTC. Sorting
// makes the comparison independent of the order the archive holds them in: the deleted flag leads,
// so changed instances ("0") come before cancelled ones ("1"), and within each group the instants
// sort by time.
std::vector<std::string> breakoutLines(const Entry &entry) {
    std::vector<std::string> lines;
    for (const Fields &breakout : entry.breakouts)
        lines.push_back(breakout.at("deleted") + " " + utc(breakout.at("original")) + " " + utc(breakout.at("start")) +
                        " " + utc(breakout.at("end")));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Weekly on Mondays at 09:30 New York time from 8 January 2024, ten times:
// 15 and 22 January moved, 12 February cancelled, 29 January and 5
// February excluded by EXDATE.
std::string seriesWithChanges() {
    // The zone parameter and the colon that ends the property name travel together, so the text is
    // put straight between name and value: "DTSTART" + zone + "20240108T093000".
    const std::string zone = ";TZID=America/New_York:";
    // All four VEVENTs share one UID. The first holds the rule; the others name, in RECURRENCE-ID,
    // the original start of the instance they replace, not its new start. COUNT=10 also counts the
    // excluded and cancelled dates, so the tenth Monday is 11 March.
    return vevent("weekly-1@example.org", "Weekly",
                  "DTSTART" + zone + "20240108T093000\r\nDTEND" + zone +
                      "20240108T103000\r\nRRULE:FREQ=WEEKLY;COUNT=10\r\nEXDATE" + zone +
                      "20240129T093000,20240205T093000\r\n") +
           vevent("weekly-1@example.org", "Weekly (later)",
                  "RECURRENCE-ID" + zone + "20240115T093000\r\nDTSTART" + zone + "20240115T110000\r\nDTEND" + zone +
                      "20240115T120000\r\n") +
           vevent("weekly-1@example.org", "Weekly (earlier)",
                  "RECURRENCE-ID" + zone + "20240122T093000\r\nDTSTART" + zone + "20240122T080000\r\nDTEND" + zone +
                      "20240122T090000\r\n") +
           vevent("weekly-1@example.org", "Weekly",
                  "RECURRENCE-ID" + zone + "20240212T093000\r\nDTSTART" + zone + "20240212T093000\r\nDTEND" + zone +
                      "20240212T103000\r\nSTATUS:CANCELLED\r\n");
}

// Beside the changed series stand two series without end, one with times and one with dates only,
// because the reader ends the two differently. The single event shows that an event without a rule
// gets neither a recurrence nor breakouts.
TEST(GoogleCalendarReader, SeriesBreakoutsLandAtTheirInstantsInABerlinJob) {
    CalendarJob job;
    job.calendar("Ann Lee",
                 ics(seriesWithChanges() +
                     vevent("endless@example.org", "Endless",
                            "DTSTART:20240103T150000Z\r\nDTEND:20240103T160000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=WE\r\n") +
                     vevent("daily@example.org", "Daily",
                            "DTSTART;VALUE=DATE:20240110\r\nDTEND;VALUE=DATE:20240111\r\nRRULE:FREQ=DAILY\r\n") +
                     vevent("single@example.org", "Single", "DTSTART:20240305T090000Z\r\nDTEND:20240305T093000Z\r\n")));
    job.accountFile("calendars.json", R"({"primary": "Ann Lee"})");
    // Where the fake cannot run, the test is skipped, not failed. The calendars and account files
    // are all given before start().
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.run();
    // A fatal assertion inside run() leaves only run(), not the test. Without this check the lines
    // below would go on with entries from a job that failed.
    if (HasFatalFailure())
        return;
    job.expectNothingRefused();
    // Seven VEVENTs make four entries: the three with a RECURRENCE-ID have to end up as breakouts
    // of "Weekly", not as entries of their own.
    ASSERT_EQ(job.entries.size(), 4u) << job.logText;
    const Entry *weekly = job.entry("Weekly");
    ASSERT_NE(weekly, nullptr);
    EXPECT_EQ(weekly->folder, "Calendar");
    // 09:30 in New York in January, five hours behind UTC, is 14:30 UTC.
    EXPECT_EQ(utc((*weekly)["startDate"]) + " " + utc((*weekly)["endDate"]), "20240108T1430Z 20240108T1530Z");
    // Weekly (5), ended by a count (0), ten occurrences. The count stays the rule's own; the three
    // dropped dates are not taken off it, since they are listed as deleted breakouts.
    EXPECT_EQ((*weekly)["recurType"] + " " + (*weekly)["endType"] + " " + (*weekly)["occurrences"], "5 0 10");
    EXPECT_EQ((*weekly)["uid"], "weekly-1@example.org");
    // 15 January moves to 11:00 local time, 16:00 UTC, and 22 January to 08:00, 13:00 UTC, which
    // is before its original start; the original stays 14:30 UTC in both. EXDATE dates and the
    // STATUS:CANCELLED instance come out alike: deleted, with no start or end, even though the
    // cancelled VEVENT carries times.
    EXPECT_EQ(breakoutLines(*weekly), (std::vector<std::string>{
                                          "0 20240115T1430Z 20240115T1600Z 20240115T1700Z",
                                          "0 20240122T1430Z 20240122T1300Z 20240122T1400Z",
                                          "1 20240129T1430Z 0 0",
                                          "1 20240205T1430Z 0 0",
                                          "1 20240212T1430Z 0 0",
                                      }));

    // The fake lists 730 instances of a series without end.
    const Entry *endless = job.entry("Endless");
    ASSERT_NE(endless, nullptr);
    // The archived start is the base for the end date below, so that check is about the distance
    // between the two and not about the start itself.
    const std::uint64_t first = std::stoull((*endless)["startDate"]);
    EXPECT_EQ((*endless)["endType"], "1");
    // The rule has no end, yet the series is archived as ended by date (endType 1). Its last
    // instance is the 730th, 729 weeks after the first: 729 * 7 * 1440 = 7,348,320 minutes, which
    // leads from 3 January 2024 to 23 December 2037.
    EXPECT_EQ(std::stoull((*endless)["untilDate"]), first + 729ULL * 7 * 1440 * kTicksPerMinute);
    // An all-day daily series without end keeps none: its instances have
    // dates, no times.
    const Entry *daily = job.entry("Daily");
    ASSERT_NE(daily, nullptr);
    // Daily (6), no end (2), all-day (1). An end date as for "Endless" would show here as endType
    // 1.
    EXPECT_EQ((*daily)["recurType"] + " " + (*daily)["endType"] + " " + (*daily)["allDay"], "6 2 1");
    // 730 instances take four pages (200, 200, 200 and 130), and two series without end make eight
    // requests. "Weekly" has a count, so it adds none.
    EXPECT_EQ(job.requestsOf("calendar.events.instances").size(), 8u) << "730 instances each in pages of 200";

    const Entry *single = job.entry("Single");
    ASSERT_NE(single, nullptr);
    EXPECT_EQ((*single)["recurType"], "0");
    EXPECT_TRUE(single->breakouts.empty());
    // This covers each listing the job makes, whichever step of it asks, so they must all use the
    // same page size.
    for (const auto &request : job.requestsOf("calendar.events.list"))
        EXPECT_NE(request.query.find("maxResults=200"), std::string::npos) << request.query;
}

// (zone, date, the start and end instants of local noon)
using AllDayCase = std::tuple<const char *, const char *, const char *, const char *>;

TEST(GoogleCalendarReader, OneDayAllDayEventsAreAtLocalNoonInWinterAndSummer) {
    // Berlin is one hour ahead of UTC in January and two in July, so noon is 11:00 and 10:00 UTC;
    // New York is five and four hours behind, so noon is 17:00 and 16:00 UTC. The end is noon of
    // the next day. An offset taken from the wrong half of the year would miss by an hour.
    const std::vector<AllDayCase> cases = {
        {"Europe/Berlin", "20240110", "20240110T1100Z", "20240111T1100Z"},
        {"Europe/Berlin", "20240710", "20240710T1000Z", "20240711T1000Z"},
        {"America/New_York", "20240110", "20240110T1700Z", "20240111T1700Z"},
        {"America/New_York", "20240710", "20240710T1600Z", "20240711T1600Z"},
    };
    // One account serves both zones. The events hold dates without a zone, so the same two events
    // must land at other instants when only the job's zone changes.
    CalendarJob job;
    std::string events;
    for (const char *date : {"20240110", "20240710"}) {
        // DTEND of an all-day event is the first day after it, so a one-day event ends on the next
        // date. Adding one to the date as a number works because neither date is the last of its
        // month: 20240110 gives 20240111.
        const int next = std::stoi(date) + 1;
        events +=
            vevent(std::string("day-") + date, std::string("Day ") + date,
                   std::string("DTSTART;VALUE=DATE:") + date + "\r\nDTEND;VALUE=DATE:" + std::to_string(next) + "\r\n");
    }
    job.calendar("Ann Lee", ics(events));
    job.accountFile("calendars.json", R"({"primary": "Ann Lee"})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    for (const char *zone : {"Europe/Berlin", "America/New_York"}) {
        // The zone is an option of the run, so the fake is started once and the job run twice
        // against it.
        job.run({.zone = zone});
        if (HasFatalFailure())
            return;
        for (const auto &[caseZone, date, start, end] : cases) {
            // The table holds the rows of both zones; only those of the zone just run can match
            // the entries now loaded.
            if (std::string(caseZone) != zone)
                continue;
            const Entry *day = job.entry(std::string("Day ") + date);
            ASSERT_NE(day, nullptr) << zone << " " << date << "\n" << job.logText;
            // All fields are joined into one text so that a failure shows them together. The
            // apptType is 2 here, against 3 for the meeting with attendees in the next test.
            EXPECT_EQ((*day)["allDay"] + " " + (*day)["apptType"] + " " + utc((*day)["startDate"]) + " " +
                          utc((*day)["endDate"]),
                      std::string("1 2 ") + start + " " + end)
                << zone << " " << date;
        }
    }
}

// Two events in one calendar: a meeting with everything set and a plain one after it. The second
// shows the calendar's defaults at work and that no recipients or parts of the first are left
// over.
TEST(GoogleCalendarReader, AttendeesAttachmentsAndRemindersAsTheFakeGivesThem) {
    CalendarJob job;
    // The length is given because the content has a zero byte in it: a string made from the bare
    // literal would stop there, and the test would no longer show that binary content comes
    // through whole.
    job.accountFile("files/agenda.pdf", std::string("%PDF-1.4 agenda\0\x01\x02 bytes", 23));
    // The attendees differ in one point each: the organizer listed as attendee too, a name with a
    // semicolon in quotes, no name at all, a group address, and a room that is also marked
    // optional. One attachment is a file of the account, the other only a link.
    const std::string meeting =
        vevent("meeting@example.org", "Planning",
               "DTSTART:20240305T090000Z\r\nDTEND:20240305T100000Z\r\n"
               "ORGANIZER;CN=Ann Lee:mailto:ann@example.org\r\n"
               "ATTENDEE;CN=Ann Lee;PARTSTAT=ACCEPTED:mailto:ann@example.org\r\n"
               "ATTENDEE;CN=Bob Roe;PARTSTAT=ACCEPTED:mailto:bob@example.org\r\n"
               "ATTENDEE;CN=\"Doe; Jane\";PARTSTAT=DECLINED;ROLE=OPT-PARTICIPANT:mailto:jane@example.org\r\n"
               "ATTENDEE;PARTSTAT=TENTATIVE:mailto:carl@example.org\r\n"
               "ATTENDEE;PARTSTAT=NEEDS-ACTION:mailto:dora@example.org\r\n"
               "ATTENDEE;CN=Team:mailto:team123@group.calendar.google.com\r\n"
               "ATTENDEE;CN=Room 1;CUTYPE=ROOM;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:"
               "mailto:c_room1@resource.calendar.google.com\r\n"
               "ATTACH;FMTTYPE=application/pdf;X-FILENAME=agenda.pdf:files/agenda.pdf\r\n"
               "ATTACH;X-FILENAME=Minutes:https://docs.example.org/minutes?id=7&x=1\r\n"
               "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT2H\r\nEND:VALARM\r\n");
    // With no VALARM of its own, this event depends on the calendar's default reminders.
    const std::string plain = vevent("plain@example.org", "Plain",
                                     "DTSTART:20240306T090000Z\r\nDTEND:20240306T100000Z\r\nTRANSP:TRANSPARENT\r\n"
                                     "CLASS:PRIVATE\r\n");
    job.calendar("Ann Lee", ics(meeting + plain));
    // The order of the defaults matters: the e-mail reminder stands between two popups, so a
    // reader that took the first entry would give 10 and one that took the last would give 5,
    // where 30 is expected.
    job.accountFile("calendars.json", R"({"primary": "Ann Lee", "defaultReminders": {"Ann Lee":
        [{"method": "popup", "minutes": 10}, {"method": "email", "minutes": 30}, {"method": "popup", "minutes": 5}]}})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.run();
    if (HasFatalFailure())
        return;
    job.expectNothingRefused();
    const Entry *planning = job.entry("Planning");
    ASSERT_NE(planning, nullptr) << job.logText;
    std::vector<std::string> recipients;
    for (const Fields &recipient : planning->recipients)
        recipients.push_back(recipient.at("type") + " " + recipient.at("status") + " " + recipient.at("name") + " <" +
                             recipient.at("address") + ">");
    // The list is not sorted, so the order of the attendees is checked as well. The type is 31 for
    // the attendee who is the organizer, 3 for the others, 11 for an optional one and 8 for a
    // room, even one marked optional. The status is 1 accepted, 2 declined, 3 tentative and 0 not
    // answered. An attendee without a name gets the address as name.
    EXPECT_EQ(recipients, (std::vector<std::string>{
                              "31 1 Ann Lee <ann@example.org>",
                              "3 1 Bob Roe <bob@example.org>",
                              "11 2 Doe; Jane <jane@example.org>",
                              "3 3 carl@example.org <carl@example.org>",
                              "3 0 dora@example.org <dora@example.org>",
                              "8 1 Room 1 <c_room1@resource.calendar.google.com>",
                          }));
    // The group is missing from the list above on purpose; the log line is the only trace that it
    // was an attendee.
    EXPECT_TRUE(job.logHas("QP Info: removing group attendee team123@group.calendar.google.com"));
    EXPECT_EQ((*planning)["apptType"], "3");
    EXPECT_EQ((*planning)["organizerAddress"], "ann@example.org");
    // The event's own alarm, two hours before the start, gives 120 minutes and wins over the
    // calendar's defaults.
    EXPECT_EQ((*planning)["reminderSet"] + " " + (*planning)["reminderPeriod"], "1 120");

    std::vector<std::string> parts;
    for (const Fields &part : planning->parts)
        parts.push_back(part.at("kind") + " " + part.at("name"));
    // The linked attachment has no content to fetch, so it is archived as a small HTML file named
    // after its title with ".html" added.
    EXPECT_EQ(parts, (std::vector<std::string>{"0 agenda.pdf", "0 Minutes.html"}));
    // The comparison above lets the test go on when it fails; this one stops it before parts[0]
    // and parts[1] are read.
    ASSERT_EQ(planning->parts.size(), 2u);
    // fileSha1 works on a file, so the expected bytes are first written to one. They come from the
    // account's own copy, which ties the checksum to what the fake served.
    writeFile(job.dir.file("expected.pdf"), readFile(job.account + "files/agenda.pdf"));
    EXPECT_EQ(planning->parts[0].at("sha1"), testconnector::fileSha1(job.dir.file("expected.pdf")).value_or(""));
    // The "&" in the link has to be written as "&amp;" inside the attribute. The checksum covers
    // every byte, so the closing newline counts too.
    writeFile(job.dir.file("expected.html"), "<a href=\"https://docs.example.org/minutes?id=7&amp;x=1\">Minutes</a>\n");
    EXPECT_EQ(planning->parts[1].at("sha1"), testconnector::fileSha1(job.dir.file("expected.html")).value_or(""));
    // Only the PDF is fetched from Drive; the link must cost no request.
    EXPECT_EQ(job.requestsOf("drive.files.get").size(), 1u);

    const Entry *other = job.entry("Plain");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ((*other)["reminderSet"] + " " + (*other)["reminderPeriod"], "1 30") << "the first e-mail default";
    // TRANSP:TRANSPARENT gives busyStatus 0 and CLASS:PRIVATE sets the private flag.
    EXPECT_EQ((*other)["busyStatus"] + " " + (*other)["private"], "0 1");
    EXPECT_TRUE(other->recipients.empty()) << "nothing carried over from the meeting";
    EXPECT_TRUE(other->parts.empty());
}

// Three troubles in one calendar: text that could break the work file apart, values longer than
// usual, and two failing requests. What counts is that each stays where it happens and the events
// around it are archived whole.
TEST(GoogleCalendarReader, BadInputLeavesEveryOtherEventWholeAndRefusalsAreErrors) {
    CalendarJob job;
    job.accountFile("files/a.bin", "first attachment");
    std::string events;
    // The "\\n" reaches the calendar as iCalendar's escaped line break, so "#####" and "^^^^^^^"
    // each stand on a line of their own in the description. If they were taken for structure, the
    // recipient checked further down would be lost or damaged.
    events += vevent("hash@example.org", "Hashes",
                     "DTSTART:20240301T090000Z\r\nDTEND:20240301T100000Z\r\n"
                     "DESCRIPTION:before\\n#####\\n^^^^^^^\\nafter\r\n"
                     "ATTENDEE;CN=\"Doe; Jane\";PARTSTAT=ACCEPTED:mailto:jane@example.org\r\n"
                     "ATTACH;X-FILENAME=a.bin:files/a.bin\r\n");
    // The title is longer than the archive's field and has to be cut, while the location, though
    // long, has to come through whole.
    events +=
        vevent("long@example.org", std::string(700, 'L'),
               "DTSTART:20240302T090000Z\r\nDTEND:20240302T100000Z\r\nLOCATION:" + std::string(400, 'p') + "\r\n");
    // With the two events above this makes 207, seven more than a page of 200 holds, so the reader
    // has to ask for a second page.
    for (int n = 0; n < 205; ++n)
        events += vevent("bulk-" + std::to_string(n) + "@example.org", "Bulk " + std::to_string(n),
                         "DTSTART:20240401T090000Z\r\nDTEND:20240401T100000Z\r\n");
    job.calendar("Ann Lee", ics(events));
    job.accountFile("calendars.json", R"({"primary": "Ann Lee"})");
    // The attachment download is dropped; the second event page refused.
    job.script(R"({"drive.files.get": [{"drop": true}],
                   "calendar.events.list": [{}, {}, {}, {"status": 403, "reason": "forbidden"}]})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.run();
    if (HasFatalFailure())
        return;
    // The inventory counts with one listing of the calendar: the reader's
    // first page is the second answer, its second page the refused one.
    EXPECT_TRUE(job.logHas("QP Info: cannot retrieve calendar events")) << job.logText;
    // A refused page loses events, so it is logged as an error with the calendar and the status; a
    // lost attachment is logged as information only, as its event is still archived.
    EXPECT_TRUE(job.logHas("QP Error: the events of calendar Ann Lee could not all be read (http error 403)"))
        << job.logText;
    EXPECT_TRUE(job.logHas("QP Info: unable to download calendar attachment")) << job.logText;
    // The first page stays although the second failed: "Hashes", the long one and Bulk 0 to 197
    // make 200. Bulk 198 to 204 were on the refused page.
    ASSERT_EQ(job.entries.size(), 200u) << job.logText;
    const Entry *hashes = job.entry("Hashes");
    ASSERT_NE(hashes, nullptr);
    // Besides the name with its semicolon, this shows that the marker lines in the description did
    // not cut off the attendees.
    ASSERT_EQ(hashes->recipients.size(), 1u);
    EXPECT_EQ(hashes->recipients[0].at("name") + " <" + hashes->recipients[0].at("address") + ">",
              "Doe; Jane <jane@example.org>");
    std::vector<std::string> parts;
    for (const Fields &part : hashes->parts)
        parts.push_back(part.at("name"));
    // The description is itself archived as a part, named "Comments", so one part is left when the
    // download fails.
    EXPECT_EQ(parts, std::vector<std::string>{"Comments"}) << "the dropped download adds no part";
    // The title is cut in the archive, so the entry is searched by how it begins. rfind with
    // position 0 only looks at the start of the text, which makes it a test for a prefix.
    const Entry *longTitle = nullptr;
    for (const Entry &entry : job.entries)
        if (entry["title"].rfind("LLLL", 0) == 0)
            longTitle = &entry;
    ASSERT_NE(longTitle, nullptr);
    EXPECT_EQ((*longTitle)["title"], std::string(511, 'L')) << "cut at the record's field";
    EXPECT_EQ((*longTitle)["location"], std::string(400, 'p')) << "whole: over the work file's old limit, it fits";
    // Two events come before the bulk ones, so Bulk 197 is number 200, the last on the page that
    // was read.
    EXPECT_NE(job.entry("Bulk 197"), nullptr) << "every event of the first page";
}

} // namespace
} // namespace qp::test::calendar_job

namespace qp::test::calendar_job {
namespace {

// The number of breakouts follows the title, so one comparison shows both which events came and
// whether a changed instance was kept within its series: "Weekly +1" is a series with one
// breakout. Sorting removes the order of arrival.
std::vector<std::string> titles(const std::vector<Entry> &entries) {
    std::vector<std::string> found;
    for (const Entry &entry : entries)
        found.push_back(entry["title"] +
                        (entry.breakouts.empty() ? "" : " +" + std::to_string(entry.breakouts.size())));
    std::sort(found.begin(), found.end());
    return found;
}

// A weekly series of four with one changed instance, events long past and
// far ahead, and an event that carries the own-item mark.
std::string modesCalendar() {
    // "Ended series" and "Ongoing series" start at the same moment in 2001, so only their rules
    // tell them apart: the first ends after three weeks, the second has no end. The moved instance
    // has its own title and can be told from the other three once the series is expanded.
    return ics(vevent("weekly-2@example.org", "Weekly",
                      "DTSTART:20240108T143000Z\r\nDTEND:20240108T153000Z\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\n") +
               vevent("weekly-2@example.org", "Weekly (moved)",
                      "RECURRENCE-ID:20240115T143000Z\r\nDTSTART:20240115T160000Z\r\nDTEND:20240115T170000Z\r\n") +
               vevent("past@example.org", "Past", "DTSTART:20010305T090000Z\r\nDTEND:20010305T100000Z\r\n") +
               vevent("future@example.org", "Future", "DTSTART:20990305T090000Z\r\nDTEND:20990305T100000Z\r\n") +
               vevent("ended@example.org", "Ended series",
                      "DTSTART:20010305T090000Z\r\nDTEND:20010305T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\n") +
               vevent("ongoing@example.org", "Ongoing series",
                      "DTSTART:20010305T090000Z\r\nDTEND:20010305T100000Z\r\nRRULE:FREQ=MONTHLY\r\n") +
               vevent("marked@example.org", "Marked",
                      "DTSTART:20240305T090000Z\r\nDTEND:20240305T100000Z\r\n"
                      "X-PRIVATE-PROPERTY:quorvaneMigrated=yes\r\n"));
}

// Five runs share one account, and their order matters: /DELETEMSG removes the marked event from
// the fake for good, so the run that expects "Marked" comes before it and the one that expects it
// gone comes after.
TEST(GoogleCalendarReader, ModesPickExpandUpcomingAndDelete) {
    CalendarJob job;
    job.calendar("Ann Lee", modesCalendar());
    job.accountFile("calendars.json", R"({"primary": "Ann Lee"})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();

    // This switch makes the reader archive each instance by itself instead of a series with
    // breakouts.
    job.run({.switches = "/D179"});
    if (HasFatalFailure())
        return;
    const std::vector<std::string> expanded = titles(job.entries);
    // Four weekly instances, one of them moved under another title, give three and one. The titles
    // are counted one by one, not compared as a whole list, since "Ongoing series" has no end and
    // fills the list with many instances.
    EXPECT_EQ(std::count(expanded.begin(), expanded.end(), "Weekly"), 3);
    EXPECT_EQ(std::count(expanded.begin(), expanded.end(), "Weekly (moved)"), 1);
    EXPECT_EQ(std::count(expanded.begin(), expanded.end(), "Ended series"), 3);
    EXPECT_EQ(std::count(expanded.begin(), expanded.end(), "Marked"), 1);
    for (const Entry &entry : job.entries)
        EXPECT_EQ(entry["recurType"], "0") << entry["title"] << ": every instance a single event";

    // The pick goes by UID, which the moved instance shares with its series, so the two arrive
    // together as one entry with one breakout.
    job.run({.switches = "/ICALUID weekly-2@example.org"});
    if (HasFatalFailure())
        return;
    EXPECT_EQ(titles(job.entries), std::vector<std::string>{"Weekly +1"});

    job.run({.upcomingOnly = true});
    if (HasFatalFailure())
        return;
    // "Future" starts in 2099. "Ended series" is dropped although it is a series, because its last
    // instance was in March 2001; having a rule is not enough.
    EXPECT_EQ(titles(job.entries), (std::vector<std::string>{"Future", "Ongoing series"}))
        << "a series that goes on is upcoming";
    EXPECT_TRUE(job.logHas("QP Info: skipping calendar entry that is in the past"));

    job.run({.switches = "/DELETEMSG"});
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(job.logHas("QP Info: Deleting QP migrated calendar entry 'Marked'")) << job.logText;
    const auto deletions = job.requestsOf("calendar.events.delete");
    // Exactly one deletion: the mark alone decides, and the unmarked events must not be touched.
    // sendUpdates=none keeps Google from sending guests a notice of it.
    ASSERT_EQ(deletions.size(), 1u);
    EXPECT_NE(deletions[0].query.find("sendUpdates=none"), std::string::npos);
    // The marked event is deleted instead of archived, so it is missing from this very run.
    EXPECT_EQ(titles(job.entries),
              (std::vector<std::string>{"Ended series", "Future", "Ongoing series", "Past", "Weekly +1"}))
        << "unmarked events migrate as usual";

    // The run that expanded the series archived "Marked", so its absence from this plain run shows
    // that the deletion reached the calendar.
    job.run();
    if (HasFatalFailure())
        return;
    EXPECT_EQ(titles(job.entries),
              (std::vector<std::string>{"Ended series", "Future", "Ongoing series", "Past", "Weekly +1"}))
        << "the mark's event is gone";
    job.expectNothingRefused();
}

// The writer's answers are set per title: 1234 refuses one item, 1235 also ends the calendar. The
// second run then shows which items /DEDUP had noted as done.
TEST(GoogleCalendarReader, WriterRefusalsAreNotRecordedAndA1235EndsTheCalendar) {
    CalendarJob job;
    std::string events;
    for (const char *title : {"One", "Two", "Three", "Four", "Five"})
        events += vevent(std::string(title) + "@example.org", title,
                         "DTSTART:20240305T090000Z\r\nDTEND:20240305T100000Z\r\n");
    job.calendar("Ann Lee", ics(events));
    job.accountFile("calendars.json", R"({"primary": "Ann Lee"})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    const std::string control = job.dir.file("control.txt");
    // Each line gives the result the writer is to return for the item with that subject.
    writeFile(control, "write 1234 subject Two\nwrite 1235 subject Four\n");
    // Both runs use the same options. They need the same switch, so that the second knows what the
    // first delivered, and the same output directory, so that one recording holds both.
    const JobOptions options{.switches = "/DEDUP",
                             .target = "CALDAV\n" + job.dir.file("out/") + "\nbob\npw\n\n0\n",
                             .env = {{"QP_RECORDING_WRITER_CONTROL", control}}};
    job.run(options);
    std::vector<std::string> handed;
    for (const auto &item : testconnector::readRecording(job.dir.file("out/recording.txt")).items)
        handed.push_back(item.field("Title") + " " + std::to_string(item.result) + " #" + std::to_string(item.number));
    // After 1234 the job goes on with "Three"; after 1235 it stops, and "Five" is never handed
    // over. A refused item still takes a number, so "Three" is #2.
    EXPECT_EQ(handed, (std::vector<std::string>{"One 0 #0", "Two 1234 #1", "Three 0 #2", "Four 1235 #3"}))
        << job.logText;

    // Again, the writer taking everything: only what it did not take before.
    writeFile(control, "");
    job.run(options);
    handed.clear();
    for (const auto &item : testconnector::readRecording(job.dir.file("out/recording.txt")).items)
        handed.push_back(item.field("Title") + " " + std::to_string(item.result));
    // The recording grows from run to run: the first four lines are from the first run. The second
    // hands over the two refused items and "Five", which was never reached; "One" and "Three" were
    // taken before and are left out.
    EXPECT_EQ(handed,
              (std::vector<std::string>{"One 0", "Two 1234", "Three 0", "Four 1235", "Two 0", "Four 0", "Five 0"}))
        << job.logText;
}

} // namespace
} // namespace qp::test::calendar_job

namespace qp::test::calendar_job {
namespace {

// The shared calendar fixtures that a Google calendar can hold: events
// with a start, one event per UID. Left out: 2445.ics, 2446.ics,
// incoming.ics and restriction.ics (scheduling messages: one UID many
// times, events without start), recur-errors.ics (rules Google refuses),
// issue252.ics, issue253.ics and zday.ics (not readable), overlaps.ics and
// spanlist.ics (events without a calendar around them), and the files
// without events.
const char *const kGoogleFixtures[] = {
    "biweekly/issue101.ics",         "biweekly/issue126.ics",         "biweekly/issue85.ics",
    "biweekly/outlook-2010.ics",     "biweekly/rfc5545-example1.ics", "biweekly/rfc5545-example2.ics",
    "biweekly/rfc5545-example3.ics",
};

std::string lower(std::string text) {
    // std::tolower is only defined for values of an unsigned char and EOF. Without the cast, a
    // byte of a UTF-8 character could be passed as a negative number where char is signed.
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What the archive and the oracle are compared on: the title, the start and
// end (UTC minutes), "R" for a series, the attendees' "address:status"
// sorted (rooms left out, as the oracle leaves them out).
std::string archivedLine(const Entry &entry) {
    std::vector<std::string> attendees;
    // Type 8 is a room. Only the addresses on this side are put in lower case; the oracle's text
    // is compared as it comes.
    for (const Fields &recipient : entry.recipients)
        if (recipient.at("type") != "8")
            attendees.push_back(lower(recipient.at("address")) + ":" + recipient.at("status"));
    std::sort(attendees.begin(), attendees.end());
    std::string joined;
    for (const std::string &attendee : attendees)
        joined += (joined.empty() ? "" : ",") + attendee;
    // utc() ends its text with "Z"; the letter is cut off here and put back when the line is
    // joined. The erase needs a text that is not empty, as size() - 1 would wrap around.
    std::string start = utc(entry["startDate"]), end = utc(entry["endDate"]);
    start.erase(start.size() - 1);
    end.erase(end.size() - 1);
    // The single event of the first test would read "Single|20240305T0900Z|20240305T0930Z||": no
    // "R" and no attendees, but both bars stay, so the fields keep their places.
    return entry["title"] + "|" + start + "Z|" + end + "Z|" + (entry["recurType"] != "0" ? "R" : "") + "|" + joined;
}

TEST(GoogleCalendarReader, SharedCalendarFixturesReadAsPythonIcalendarReadsThem) {
    QP_REQUIRE_FIXTURES();
    const std::string root = fixturesDir() + "/ical/";
    CalendarJob job;
    std::vector<std::string> files(std::begin(kGoogleFixtures), std::end(kGoogleFixtures));
    std::map<std::string, std::string> calendarOf;
    // Each file gets a calendar of its own, named after its path: "biweekly/issue85.ics" becomes
    // "biweekly-issue85". The archive's folder has the same name, which leads each entry back to
    // its file.
    for (const std::string &file : files) {
        std::string name = file;
        std::replace(name.begin(), name.end(), '/', '-');
        // Cuts the four characters of ".ics", which each name in the list ends with.
        name = name.substr(0, name.size() - 4);
        calendarOf[file] = name;
        job.calendar(name, readFile(root + file));
    }
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    // A time without a zone is read in the job's zone, so a fixed zone is needed for results that
    // can be set against the oracle's UTC minutes.
    job.run({.zone = "UTC"});
    if (HasFatalFailure())
        return;
    job.expectNothingRefused();
    const auto oracle = runIcalOracle(root, files, 14);
    // The oracle's rows are read through the optional below, so the test has to stop here if there
    // are none.
    ASSERT_TRUE(oracle.has_value());
    for (const std::string &file : files) {
        std::vector<std::string> expected, archived;
        // The oracle's columns are put in the order of archivedLine: title (4), start (2), end
        // (3), series mark (9), attendees (7). Rows of other components are passed over.
        for (const auto &fields : *oracle)
            if (fields[0] == file && fields[1] == "VEVENT")
                expected.push_back(fields[4] + "|" + fields[2] + "|" + fields[3] + "|" + fields[9] + "|" + fields[7]);
        for (const Entry &entry : job.entries)
            if (entry.folder == calendarOf[file])
                archived.push_back(archivedLine(entry));
        // Both lists are sorted because the two sides need not agree on order. Equal lines are
        // kept, so an event archived twice still fails.
        std::sort(expected.begin(), expected.end());
        std::sort(archived.begin(), archived.end());
        // Two empty lists would be equal, so a file the oracle finds no events in must fail by
        // itself.
        EXPECT_FALSE(expected.empty()) << file;
        EXPECT_EQ(archived, expected) << file;
    }
}

} // namespace
} // namespace qp::test::calendar_job

namespace qp::test::calendar_job {
namespace {

// The first run is stopped by a crash point, the second gets the same archive name and /DEDUP.
// Between them each event must be there once: none lost with the stopped run, none written a
// second time.
TEST(GoogleCalendarReader, AJobStoppedMidCalendarAndRunAgainArchivesEachEventOnce) {
    CalendarJob job;
    std::string events;
    for (int n = 0; n < 60; ++n) {
        char day[16];
        // The day runs from 1 to 28 and is valid for each n: n = 30 gives 30 % 28 + 1 = 3, so
        // "20240303". Several events share a day; the titles and UIDs stay unique.
        std::snprintf(day, sizeof day, "202403%02d", n % 28 + 1);
        // Every tenth event is a series, six in all, so the second run also meets recurring
        // events. Each counts as one entry.
        events += vevent("event-" + std::to_string(n) + "@example.org", "Event " + std::to_string(n),
                         std::string("DTSTART:") + day + "T090000Z\r\nDTEND:" + day + "T100000Z\r\n" +
                             (n % 10 == 0 ? "RRULE:FREQ=WEEKLY;COUNT=3\r\n" : ""));
    }
    job.calendar("Ann Lee", ics(events));
    job.accountFile("calendars.json", R"({"primary": "Ann Lee"})");
    if (!job.start())
        GTEST_SKIP() << "fake Google service not available: " << job.fake->why();
    job.run({.switches = "/DEDUP", .archive = "box.trf", .crashAt = "torn-item:30:box.trf"});
    // If the crash point were not reached, the job would end normally and the second run would
    // prove nothing.
    EXPECT_NE(job.result.exitCode, 0) << "stopped by the crash point";
    job.run({.switches = "/DEDUP", .archive = "box.trf"});
    // gtest keeps a fatal failure until the test ends, so this check covers both runs.
    if (HasFatalFailure())
        return;
    std::map<std::string, int> seen;
    for (const Entry &entry : job.entries)
        ++seen[entry["title"]];
    // Sixty titles show that nothing was lost; the count of one for each title shows that nothing
    // was archived twice.
    EXPECT_EQ(seen.size(), 60u) << job.logText;
    for (const auto &[title, count] : seen)
        EXPECT_EQ(count, 1) << title;
}

} // namespace
} // namespace qp::test::calendar_job
