// The Zoho calendar reader through the engine's exports, as the runner
// drives it: a seeded calendar (python3-icalendar in the fake) into a
// Transport File, read back by check_trf.py and compared with what
// zoho_calendar_expected.py (python3-icalendar and python3-dateutil) makes
// of the same seed, with the machine in three zones; the events list's
// windows; reminders, attendees and bad events through the recording
// writer; throttled requests; and a job killed half-way and run again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "connectors/zoho/folder_table.h"
#include "connectors/zoho/tests/zoho_fixture.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"

namespace qp::zoho::test {
namespace {

namespace fs = std::filesystem;

// Drives the calendar reader from a seeded fake service to a written result and checks that result
// from outside the engine. Each test seeds its calendar before it asks for the fake, runs the
// reader through the fixture's `read`, then examines the folder outcome and what the writer
// received. Transport Files come back as tab-separated text, which the helpers split into lines,
// fields and entries per uid; the recording writer's output is read as items. The tests also count
// the requests the fake received, which shows retries, list windows and how far a job got. Where
// the fake is given a script, its answers are listed in the order the reader asks, so reordering a
// seed means reordering the script.
constexpr int kTransportFileRow = 22;
// The calendar range covers the whole of 2024, a leap year of 366 days, and every seeded event
// lies inside it. The number of list windows expected below follows from this length.
constexpr const char *kYear2024 = "/CALDATE^1/1/2024-12/31/2024";

// The closing line follows the events directly, so each event text passed in must end with its own
// CRLF.
std::string ics(const std::string &events) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events + "END:VCALENDAR\r\n";
}

// Events in New York, Berlin and Kolkata time, summer and winter, written
// as wall-clock times of their zone, with an offset and in UTC; an all-day
// entry; a weekly series with two changed and one deleted instance; a
// meeting with attendees and an attachment.
const std::string kSeed =
    ics("BEGIN:VEVENT\r\nUID:ny-summer\r\nSUMMARY:New York summer\r\nX-FAKE-ZOHO-TIME:wall\r\n"
        "DTSTART;TZID=America/New_York:20240710T093000\r\nDTEND;TZID=America/New_York:20240710T103000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:ny-winter\r\nSUMMARY:New York winter\r\nX-FAKE-ZOHO-TIME:wall\r\n"
        "DTSTART;TZID=America/New_York:20240115T233000\r\nDTEND;TZID=America/New_York:20240116T003000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:berlin-summer\r\nSUMMARY:Berlin summer\r\n"
        "DTSTART;TZID=Europe/Berlin:20240710T140000\r\nDTEND;TZID=Europe/Berlin:20240710T150000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:berlin-winter\r\nSUMMARY:Berlin winter\r\nX-FAKE-ZOHO-TIME:wall\r\n"
        "DTSTART;TZID=Europe/Berlin:20241110T003000\r\nDTEND;TZID=Europe/Berlin:20241110T013000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:kolkata\r\nSUMMARY:Kolkata\r\nX-FAKE-ZOHO-TIME:wall\r\n"
        "DTSTART;TZID=Asia/Kolkata:20240301T080000\r\nDTEND;TZID=Asia/Kolkata:20240301T090000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:utc-one\r\nSUMMARY:In UTC\r\nX-FAKE-ZOHO-TIME:utc\r\n"
        "DTSTART;TZID=Europe/Paris:20240601T100000\r\nDTEND;TZID=Europe/Paris:20240601T110000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:all-day\r\nSUMMARY:Holiday\r\nDTSTART;VALUE=DATE:20240320\r\n"
        "DTEND;VALUE=DATE:20240321\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly\r\nX-FAKE-ZOHO-TIME:wall\r\n"
        "DTSTART;TZID=America/New_York:20240108T100000\r\nDTEND;TZID=America/New_York:20240108T110000\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=10;BYDAY=MO\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly moved\r\nX-FAKE-ZOHO-TIME:wall\r\n"
        "RECURRENCE-ID;TZID=America/New_York:20240115T100000\r\n"
        "DTSTART;TZID=America/New_York:20240116T140000\r\nDTEND;TZID=America/New_York:20240116T150000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly after the change\r\nX-FAKE-ZOHO-TIME:wall\r\n"
        "RECURRENCE-ID;TZID=America/New_York:20240311T100000\r\n"
        "DTSTART;TZID=America/New_York:20240311T120000\r\nDTEND;TZID=America/New_York:20240311T130000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:weekly\r\nSUMMARY:Weekly\r\nSTATUS:CANCELLED\r\nX-FAKE-ZOHO-TIME:wall\r\n"
        "RECURRENCE-ID;TZID=America/New_York:20240122T100000\r\n"
        "DTSTART;TZID=America/New_York:20240122T100000\r\nDTEND;TZID=America/New_York:20240122T110000\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nUID:meeting\r\nSUMMARY:Planning\r\nX-FAKE-ZOHO-ROLE:organizer\r\n"
        "DTSTART:20240405T130000Z\r\nDTEND:20240405T140000Z\r\n"
        "ORGANIZER:mailto:ann@zoho.example\r\n"
        "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@zoho.example\r\n"
        "ATTENDEE;PARTSTAT=DECLINED:mailto:bob@example.org\r\n"
        "ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=TENTATIVE:mailto:cy@example.org\r\n"
        "ATTACH;VALUE=BINARY;ENCODING=BASE64;FMTTYPE=text/plain;FILENAME=agenda.txt:QWdlbmRhOiBvbmUsIHR3by4K\r\n"
        "END:VEVENT\r\n");

using Fields = std::map<std::string, std::string>;

// Reads "kind<TAB>name=value<TAB>name=value". The search starts at the first tab, so the kind is
// left out. A field splits at its first "=", so a value may hold more of them; a part without "="
// is ignored, and a repeated name keeps its last value.
Fields lineFields(const std::string &line) {
    Fields fields;
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        // `at` now marks both the end of this field and the tab before the next one; npos means
        // this is the last field, which is still stored before the loop ends.
        at = line.find('\t', start);
        const std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

// Pairs the word before the first tab with the fields after it, in the order of the text. The
// order matters, since entriesByUid attaches lines to the entry they follow.
std::vector<std::pair<std::string, Fields>> lines(const std::string &text) {
    std::vector<std::pair<std::string, Fields>> found;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline runs to the end of the text; `at` then becomes size + 1
        // and the loop ends.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (!line.empty())
            found.emplace_back(line.substr(0, line.find('\t')), lineFields(line));
        at = end + 1;
    }
    return found;
}

// One archived entry as check_trf.py shows it.
struct Entry {
    // `item` and `calendar` hold one line each, and the checks take the start from the first and
    // the end from the second.
    Fields item, calendar;
    std::vector<Fields> breakouts, recipients, parts;
};

// Rebuilds entries from a flat list: an "item" line, then its "calendar" line, then the breakouts,
// recipients and parts belonging to it. Entries with the same uid share one place in the map,
// where the later item and calendar lines replace the earlier ones, so duplicates cannot be
// counted from this result.
std::map<std::string, Entry> entriesByUid(const std::string &checked) {
    std::map<std::string, Entry> entries;
    Fields pending;
    Entry *entry = nullptr;
    for (const auto &[kind, fields] : lines(checked)) {
        if (kind == "item") {
            // The uid comes with the following "calendar" line, so the item's fields wait here
            // until the key is known.
            pending = fields;
            // Without this reset, the detail lines of an item that has no calendar line would be
            // added to the entry before it.
            entry = nullptr;
        } else if (kind == "calendar") {
            // The pointer stays valid while more entries are added, because std::map does not move
            // its elements.
            entry = &entries[fields.at("uid")];
            entry->item = pending;
            entry->calendar = fields;
        } else if (entry && kind == "breakout") {
            entry->breakouts.push_back(fields);
        } else if (entry && kind == "recipient") {
            entry->recipients.push_back(fields);
        } else if (entry && kind == "part") {
            entry->parts.push_back(fields);
        }
    }
    return entries;
}

// Joins the account fixture with what the calendar tests share: a read limited to the calendar
// class, the lookup of the calendar's outcome, and the check of a Transport File.
class ZohoCalendarReader : public ZohoAccountTest {
protected:
    conformance::DataTypeOutcome read(const std::string &workDir, int row, const conformance::LogonText &logon) {
        return readZohoAccount(workDir, row, logon, CalendarClass);
    }
    // The pointer leads into `outcome`, which must outlive it. It is null when no folder has that
    // path, so the tests assert it before use.
    const conformance::FolderOutcome *calendar(const conformance::DataTypeOutcome &outcome) const {
        for (const auto &folder : outcome.folders)
            if (folder.path == "Calendar")
                return &folder;
        return nullptr;
    }
    // A failed check is recorded but does not end the test; the output is returned all the same,
    // and the caller's comparisons go on with whatever was printed.
    std::string checkTrf(const std::string &trf) {
        const qp::test::CommandResult checked = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, "");
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        return checked.output;
    }

    // Being a member, this is set before the test body starts, so jobs started in the body, the
    // forked one too, run with it.
    qp::test::ScopedEnv testClock_{"QP_TEST_CLOCK", "manual"};
    qp::test::TempDir scratch_;
};

// The seed into a Transport File with the machine in Chicago, Paris and
// Tokyo: every start, end, all-day flag and breakout as python3-icalendar
// and python3-dateutil read the seed, whatever the machine's zone; the
// rule, the attendees (the organizer's privilege 4 as type 31) and the
// attachment's bytes.
TEST_F(ZohoCalendarReader, TimesInTheirOwnZoneWhateverTheMachinesZone) {
    // The calendar is seeded as "Main", marked as the default, and appears in the outcome under
    // the path "Calendar".
    seedCalendar("Main", kSeed, R"({"isdefault": true})");
    QP_REQUIRE_ZOHO_FAKE();
    // The expected values are computed once, before the machine's zone is changed, and from the
    // same seed file the fake serves. One set of expectations therefore has to hold for all three
    // zones.
    const qp::test::CommandResult expected = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/zoho/tests/zoho_calendar_expected.py",
         seed_.file("calendar/Main")});
    ASSERT_EQ(expected.exitCode, 0) << expected.errors;
    std::map<std::string, Fields> expectedEvents;
    std::map<std::string, std::vector<Fields>> expectedBreakouts;
    for (const auto &[kind, fields] : lines(expected.output)) {
        if (kind == "event")
            expectedEvents[fields.at("uid")] = fields;
        else
            expectedBreakouts[fields.at("uid")].push_back(fields);
    }
    // The seed has twelve VEVENT blocks but nine uids: the weekly series and its three changed or
    // deleted instances share one.
    ASSERT_EQ(expectedEvents.size(), 9u) << expected.output;

    int runs = 0;
    for (const char *zone : {"America/Chicago", "Europe/Paris", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        qp::test::ScopedEnv machineZone("TZ", zone);
        // The C library takes up the new TZ value in this process here, before the job starts.
        tzset();
        // Each zone writes its own file, so the entries read back come from that run alone.
        const std::string trf = scratch_.file("zoho-" + std::to_string(runs++) + ".trf");
        std::map<std::string, Entry> entries;
        {
            // The job is confined to this block; the entries are what the comparisons below take
            // from it.
            qp::test::EngineJob job(kYear2024);
            const conformance::DataTypeOutcome outcome =
                read(job.workDir(), kTransportFileRow, {"ann", "", trf, "", "TF", 0});
            ASSERT_EQ(outcome.sourceLogon, LogonOk) << qp::test::readFile(job.systemDir() + "qplog.txt");
            const conformance::FolderOutcome *folder = calendar(outcome);
            ASSERT_NE(folder, nullptr);
            EXPECT_EQ(folder->result, 1);
            EXPECT_EQ(folder->itemsOut, 9);
            // One reason per event, each 0. The log is printed on a mismatch because the warnings
            // there name the event concerned.
            EXPECT_EQ(conformance::reasonsOf(*folder), std::vector<int>(9, 0))
                << qp::test::readFile(job.systemDir() + "qplog.txt");
            EXPECT_TRUE(folder->recordsFreed);
            EXPECT_EQ(folder->leftInWorkFolder, std::vector<std::string>{});
            entries = entriesByUid(checkTrf(trf));
        }
        // Compared before the lookups, because entries[uid] creates an empty entry for an absent
        // uid, and at() on that would throw.
        ASSERT_EQ(entries.size(), expectedEvents.size());
        for (const auto &[uid, want] : expectedEvents) {
            SCOPED_TRACE(uid);
            const Entry &entry = entries[uid];
            EXPECT_EQ(entry.calendar.at("title"), want.at("title"));
            EXPECT_EQ(entry.item.at("startDate"), want.at("start"));
            EXPECT_EQ(entry.calendar.at("endDate"), want.at("end"));
            EXPECT_EQ(entry.calendar.at("allDay"), want.at("allDay"));
            // All-day entries are expected with appointment type 2, timed ones with 0.
            EXPECT_EQ(entry.calendar.at("apptType"), want.at("allDay") == "1" ? "2" : "0");
            // For an event without breakouts this lookup creates an empty list, so the size check
            // also proves that none were written for it.
            const std::vector<Fields> &breakouts = expectedBreakouts[uid];
            ASSERT_EQ(entry.breakouts.size(), breakouts.size());
            for (std::size_t i = 0; i < breakouts.size(); ++i)
                for (const char *name : {"deleted", "original", "start", "end"})
                    EXPECT_EQ(entry.breakouts[i].at(name), breakouts[i].at(name)) << i << " " << name;
        }
        const Entry &weekly = entries["weekly"];
        // The rule FREQ=WEEKLY;COUNT=10;BYDAY=MO arrives as type 5, day value 2 and ten
        // occurrences. The count stays 10 although one instance is deleted, since that is recorded
        // as a breakout.
        EXPECT_EQ(weekly.calendar.at("recurType"), "5");
        EXPECT_EQ(weekly.calendar.at("daysOfWeek"), "2");
        EXPECT_EQ(weekly.calendar.at("occurrences"), "10");
        EXPECT_EQ(weekly.calendar.at("timeZoneName"), "Eastern Standard Time");
        std::vector<std::string> deleted;
        for (const Fields &breakout : weekly.breakouts)
            deleted.push_back(breakout.at("deleted"));
        // Changed instances come first and deleted ones last, not in date order: the deleted
        // instance of 22 January follows the changed ones of 15 January and 11 March.
        EXPECT_EQ(deleted, (std::vector<std::string>{"0", "0", "1"}));

        const Entry &meeting = entries["meeting"];
        EXPECT_EQ(meeting.calendar.at("organizerAddress"), "ann@zoho.example");
        std::vector<std::string> recipients;
        // Each recipient becomes "type status address". Bob, who has no ROLE, gets type 3 and Cy,
        // an optional participant, 11; accepted, declined and tentative give the statuses 1, 2 and
        // 3.
        for (const Fields &recipient : meeting.recipients)
            recipients.push_back(recipient.at("type") + " " + recipient.at("status") + " " + recipient.at("address"));
        EXPECT_EQ(recipients,
                  (std::vector<std::string>{"31 1 ann@zoho.example", "3 2 bob@example.org", "11 3 cy@example.org"}));
        ASSERT_EQ(meeting.parts.size(), 1u);
        EXPECT_EQ(meeting.parts[0].at("name"), "agenda.txt");
        // The 24 base64 characters of the seed have no padding and decode to 18 bytes.
        EXPECT_EQ(meeting.parts[0].at("size"), "18");
        // sha1 of "Agenda: one, two.\n"
        EXPECT_EQ(meeting.parts[0].at("sha1"), "93a690de2def6634d88e8162e055c165c0816328");
    }
    expectNoRefusal();
}

// Builds one event whose title is its uid, so log lines and recorded items can be matched by one
// name. `extra` goes in before END:VEVENT and must consist of whole lines ending in CRLF. The
// default times put the event on 6 May 2024, from 10:00 to 11:00 UTC.
std::string singleEvent(const std::string &uid, const std::string &extra, const std::string &start = "20240506T100000Z",
                        const std::string &end = "20240506T110000Z") {
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + start + "\r\nDTEND:" + end + "\r\n" +
           extra + "END:VEVENT\r\n";
}

// The events list in windows of at most 31 days, back to back across the
// job's calendar range, each series read once however many windows show
// it; reminders (-15 gives 15, +15 none); and bad events, each reported
// not written (6) with a warning naming it: one that cannot be fetched,
// one without "dateandtime", one whose rule the toolkit refuses, one with
// members of the wrong type (written, the members left out). A zone
// nothing knows is taken as UTC with a warning.
TEST_F(ZohoCalendarReader, WindowsRemindersAndBadEvents) {
    // Eight events, three of them meant to fail. Apart from the series, they share one date, so
    // their order in this text decides the order in which they are fetched.
    seedCalendar("Main",
                 ics(singleEvent("before", "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n") +
                     singleEvent("after", "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT15M\r\nEND:VALARM\r\n") +
                     singleEvent("series", "RRULE:FREQ=DAILY;COUNT=200\r\n", "20240102T080000Z", "20240102T083000Z") +
                     singleEvent("unreachable", "") + singleEvent("no-dates", "") +
                     singleEvent("seconds", "RRULE:FREQ=SECONDLY;COUNT=3\r\n") + singleEvent("odd-members", "") +
                     singleEvent("mars", "X-FAKE-ZOHO-TIME:wall\r\nX-FAKE-ZOHO-ZONE:Mars/Olympus\r\n",
                                 "20240506T100000", "20240506T110000")),
                 R"({"isdefault": true})");
    // The series is fetched first (it starts in the first window), then the
    // events of May in file order.
    QP_REQUIRE_ZOHO_FAKE(R"({"event": [{}, {}, {},
        {"status": 500}, {"status": 500}, {"status": 500}, {"status": 500}, {"status": 500},
        {"json": {"events": [{"uid": "no-dates", "title": "no-dates"}]}},
        {},
        {"json": {"events": [{"uid": "odd-members", "title": "odd-members", "dateandtime": {"start": "20240506T100000Z",
          "end": "20240506T110000Z", "timezone": "UTC"}, "reminders": "soon", "attendees": {"email": "x"},
          "attach": 7}]}}]})");
    qp::test::EngineJob job(kYear2024);
    conformance::RecordingTarget target(scratch_.file("recorded/"));
    const conformance::DataTypeOutcome outcome =
        read(job.workDir(), conformance::kRecordingWriterRow, target.prepare());
    ASSERT_EQ(outcome.sourceLogon, LogonOk) << qp::test::readFile(job.systemDir() + "qplog.txt");
    const conformance::FolderOutcome *folder = calendar(outcome);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->result, 1);
    // In fetch order: series, before and after are written; unreachable, no-dates and seconds
    // fail; odd-members and mars are written. The script above follows the same order, with five
    // answers of status 500 used up by the one event that cannot be fetched.
    EXPECT_EQ(conformance::reasonsOf(*folder), (std::vector<int>{0, 0, 0, 6, 6, 6, 0, 0}))
        << qp::test::readFile(job.systemDir() + "qplog.txt");
    EXPECT_TRUE(folder->recordsFreed);
    EXPECT_EQ(folder->leftInWorkFolder, std::vector<std::string>{});

    // 366 days: eleven windows of 31 days and one of 25, for the logon's
    // count and again for the reader.
    std::vector<std::string> ranges;
    for (const auto &request : requests("events"))
        ranges.push_back(request.query);
    ASSERT_EQ(ranges.size(), 24u);
    // Decoded, the range is {"start":"20240101","end":"20240131"}, with both ends included, which
    // makes 31 days. The next window starts on 1 February and ends on 2 March, again 31 days.
    // Eleven such windows cover 341 days, so the twelfth starts on 7 December and holds the
    // remaining 25.
    EXPECT_EQ(ranges[0], "range=%7B%22start%22%3A%2220240101%22%2C%22end%22%3A%2220240131%22%7D");
    EXPECT_EQ(ranges[1], "range=%7B%22start%22%3A%2220240201%22%2C%22end%22%3A%2220240302%22%7D");
    EXPECT_EQ(ranges[11], "range=%7B%22start%22%3A%2220241207%22%2C%22end%22%3A%2220241231%22%7D");
    EXPECT_EQ(requests("event").size(), 12u); // 8 events, the failing one 5 times
    // The series runs daily from 2 January to 19 July and so falls into seven windows, yet it
    // counts as one item.
    EXPECT_EQ(outcome.folders[0].itemCount, 8);

    const testconnector::Recording recording = testconnector::readRecording(target.folder() + "recording.txt");
    std::map<std::string, const testconnector::RecordedItem *> items;
    // The map points into `recording.items`, so the recording must stay alive and unchanged while
    // the map is used.
    for (const auto &item : recording.items)
        items[item.field("UID")] = &item;
    // Eight events less the three reported with reason 6. A uid missing from the map would give a
    // null pointer in the lookups below.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items["before"]->field("ReminderSet"), "1");
    EXPECT_EQ(items["before"]->field("ReminderPeriod"), "15");
    EXPECT_EQ(items["after"]->field("ReminderSet"), "");
    // The daily rule arrives as type 6, where the weekly one of the first test gives 5.
    EXPECT_EQ(items["series"]->field("RecurType"), "6");
    EXPECT_EQ(items["series"]->field("Occurrences"), "200");
    // The wall-clock time 10:00 is kept as it stands, which is what taking the unknown zone as UTC
    // means.
    EXPECT_EQ(items["mars"]->field("StartDate"), "2024-05-06 10:00:00");
    EXPECT_EQ(items["odd-members"]->field("StartDate"), "2024-05-06 10:00:00");
    EXPECT_EQ(items["odd-members"]->recipients.size(), 0u);
    // The unreachable event leaves two lines, one with the HTTP status and one saying that the
    // event is not read. The event with odd members leaves one line for each member of the wrong
    // type, so none is left out silently.
    for (const char *line :
         {"QP Warning: unable to retrieve event unreachable (http response 500)",
          "QP Warning: event unreachable of calendar Calendar is not read: it could not be fetched",
          "QP Warning: event no-dates of calendar Calendar is not read: it has no \"dateandtime\"",
          "QP Warning: event seconds of calendar Calendar is not read: its rule \"RRULE:FREQ=SECONDLY;COUNT=3\" cannot "
          "be read",
          "QP Warning: event odd-members: \"reminders\" is no array; no reminder is read",
          "QP Warning: event odd-members: \"attendees\" is no array; no attendee is read",
          "QP Warning: event odd-members: \"attach\" is no array; no attachment is read",
          "QP Warning: event mars: the time zone \"Mars/Olympus\" is unknown; its start 20240506T100000 is taken as "
          "UTC"})
        EXPECT_TRUE(job.logHas(line)) << line << "\n" << qp::test::readFile(job.systemDir() + "qplog.txt");
    expectNoRefusal();
}

// A 429 while an event and while an attachment is fetched: each arrives
// after the back-off (a uid with "/" and "?" reaching its own event); an attachment refused on every try leaves its event
// not written (6), never written without it.
TEST_F(ZohoCalendarReader, ThrottledEventsAndAttachmentsArriveAfterTheBackOff) {
    const std::string attach =
        "ATTACH;VALUE=BINARY;ENCODING=BASE64;FMTTYPE=text/plain;FILENAME=a.txt:QWdlbmRhOiBvbmUsIHR3by4K\r\n";
    // The first uid holds "/" and "?": escaped, it stays one path segment.
    seedCalendar("Main", ics(singleEvent("one/a?b", attach) + singleEvent("two", attach)), R"({"isdefault": true})");
    // The first event is refused once and its attachment twice before they arrive. The second
    // event arrives at once, but its attachment is refused five times, which uses up the tries.
    QP_REQUIRE_ZOHO_FAKE(R"({"event": [{"status": 429}, {}],
        "event_attachment": [{"status": 429}, {"status": 429}, {},
          {"status": 429}, {"status": 429}, {"status": 429}, {"status": 429}, {"status": 429}]})");
    qp::test::EngineJob job(kYear2024);
    conformance::RecordingTarget target(scratch_.file("recorded/"));
    const conformance::DataTypeOutcome outcome =
        read(job.workDir(), conformance::kRecordingWriterRow, target.prepare());
    ASSERT_EQ(outcome.sourceLogon, LogonOk);
    const conformance::FolderOutcome *folder = calendar(outcome);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(conformance::reasonsOf(*folder), (std::vector<int>{0, 6}));
    EXPECT_EQ(folder->leftInWorkFolder, std::vector<std::string>{});
    const testconnector::Recording recording = testconnector::readRecording(target.folder() + "recording.txt");
    // The second event must not appear here at all, not even as an entry without its attachment.
    ASSERT_EQ(recording.items.size(), 1u);
    EXPECT_EQ(recording.items[0].field("UID"), "one/a?b");
    ASSERT_EQ(recording.items[0].parts.size(), 1u);
    EXPECT_EQ(testconnector::attribute(recording.items[0].parts[0], "size").value_or(""), "18");
    EXPECT_TRUE(job.logHas("QP Warning: unable to download attachment a.txt"));
    // An empty string stands for no matching line, so this asserts that a wait was logged without
    // fixing its length.
    EXPECT_NE(job.logLineStarting("QP Info: too many requests, waiting "), "");
    // Two requests for the first event and one for the second. The attachments below take three
    // requests for the first event and five for the second, eight in all.
    EXPECT_EQ(requests("event").size(), 3u);
    EXPECT_EQ(requests("event_attachment").size(), 8u);
}

// The job killed (SIGKILL) in the middle of a calendar of 500 events, then
// run again under /DEDUP: the Transport File holds every event once.
TEST_F(ZohoCalendarReader, AJobKilledHalfWayAndRunAgainLeavesEveryEventOnce) {
    std::string events;
    // The day and hour together differ for every i, so no two events share a start. For i = 499
    // the day is 24, the hour 17 and the minute 19, giving 20240324T171900Z with an end 30 seconds
    // later.
    for (int i = 0; i < 500; ++i) {
        char start[32], end[32];
        std::snprintf(start, sizeof start, "202403%02dT%02d%02d00Z", 1 + i % 28, i / 28 % 24, i % 60);
        std::snprintf(end, sizeof end, "202403%02dT%02d%02d30Z", 1 + i % 28, i / 28 % 24, i % 60);
        events += singleEvent("event-" + std::to_string(i), "", start, end);
    }
    seedCalendar("Main", ics(events), R"({"isdefault": true})");
    QP_REQUIRE_ZOHO_FAKE();
    // Both runs get the same system folder and the same Transport File, so the second meets
    // whatever the first left behind when it was killed.
    const std::string system = scratch_.file("job/");
    const std::string trf = scratch_.file("zoho.trf");
    const conformance::LogonText trfLogon{"ann", "", trf, "", "TF", 0};
    // Runs one whole job in the calling process, from com_Initialize to com_Terminate. The child
    // and the parent both use it, so the two runs differ in nothing but the kill.
    auto runJob = [&](const std::string &folder, int row, const conformance::LogonText &logon, int source) {
        fs::create_directories(folder + "work");
        std::string switches = std::string("/DEDUP^") + kYear2024 + "^/LTEXT";
        std::string systemText = folder, work = folder + "work/";
        // com_Initialize receives bare writable pointers without lengths, so each text is widened
        // to a fixed size and filled with zeros.
        switches.resize(1024, '\0');
        systemText.resize(256, '\0');
        work.resize(256, '\0');
        com_Initialize(systemText.data(), work.data(), switches.data(), qp::test::binDir().c_str());
        conformance::DataTypeOutcome outcome;
        if (source < 0) {
            outcome = read(folder + "work/", row, logon);
        } else {
            conformance::DataTypeRun run;
            run.source = source;
            run.sourceLogon = {"", "", trf, "", "TF", 0};
            run.target = row;
            run.targetLogon = logon;
            run.workDir = folder + "work/";
            run.maxAttachSize = 1000000;
            outcome = conformance::runDataType(run);
        }
        com_Terminate();
        return outcome;
    };
    // Output still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        (void)runJob(system, kTransportFileRow, trfLogon, -1);
        // _Exit runs no destructors and no exit handlers, so a child that finishes does not clear
        // away the scratch folder and the fixture the parent still needs.
        std::_Exit(0);
    }
    // The parent follows the child's progress through the fake's request log and kills it at 200
    // event requests. The limit of 12,000 waits of 10 ms comes to about two minutes.
    for (int wait = 0; wait < 12'000 && requests("event").size() < 200; ++wait)
        usleep(10'000);
    ::kill(child, SIGKILL);
    // The child must be gone before the requests are counted and the job is run again; until then
    // it could still write to the shared files.
    int status = 0;
    (void)waitpid(child, &status, 0);
    // Counted anew, since more events may have been fetched between the last poll and the kill.
    // The two assertions show that the job was really cut off between 200 and 499 events.
    const std::size_t fetched = requests("event").size();
    ASSERT_GE(fetched, 200u) << "the job did not get half-way";
    ASSERT_LT(fetched, 500u) << "the job ended before the kill";

    const conformance::DataTypeOutcome rerun = runJob(system, kTransportFileRow, trfLogon, -1);
    ASSERT_EQ(rerun.sourceLogon, LogonOk);
    const conformance::FolderOutcome *folder = calendar(rerun);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->result, 1);

    std::map<std::string, int> uids;
    // The calendar lines are counted directly, because entriesByUid would fold two entries with
    // one uid together and hide a duplicate. checkTrf also expects the checker to accept the file
    // after the kill and the second run.
    for (const auto &[kind, fields] : lines(checkTrf(trf)))
        if (kind == "calendar")
            ++uids[fields.at("uid")];
    // 500 different uids mean that no event is missing; the loop below then shows that none was
    // written twice.
    EXPECT_EQ(uids.size(), 500u);
    for (const auto &[uid, count] : uids)
        EXPECT_EQ(count, 1) << uid;
}

} // namespace
} // namespace qp::zoho::test
