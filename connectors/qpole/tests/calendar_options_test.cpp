// The calendar reader's options as the connector's switches and logon turn
// them on, one table of cases: each reads one file on the UTC clock and
// names the entries the writer got, the reasons reported and what the
// written entries hold. Then the attendee forms of AddCalendarRecipient,
// and the task reader's options.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "connectors/qpole/calendar_options.h"
#include "connectors/qpole/tests/calendar_reader_world.h"
#include "toolkit/calendar_folder.h"

namespace qp::qpole::test {
namespace {

// Builds one VEVENT with plain line feeds. An empty `end` leaves DTEND out altogether. `more` is
// put directly before END:VEVENT, so each property line in it must bring its own line end.
std::string event(const std::string &uid, const std::string &title, const std::string &start, const std::string &end,
                  const std::string &more = "") {
    return "BEGIN:VEVENT\nUID:" + uid + "\nSUMMARY:" + title + "\nDTSTART:" + start + "\n" +
           (end.empty() ? std::string() : "DTEND:" + end + "\n") + more + "END:VEVENT\n";
}

// The two lists differ in length on purpose: `titles` has what reached the writer, in that order,
// while `reasons` also has the entries that were skipped or held back.
struct OptionCase {
    const char *name;
    std::vector<std::string> switches;
    std::string file; // the calendar text
    std::vector<std::string> titles;
    // A series is reported twice: StatusNotWritten when its entry is read and held back, then its
    // final status once the whole file has been read. One single entry and one series thus give
    // three reasons.
    std::vector<int> reasons;
    // Runs only when the number of written entries is as expected, so it may index up to the size
    // of `titles`.
    std::function<void(const std::vector<SeenEntry> &)> check = nullptr;
    // Changes the state for what no switch can set, such as the target system or the logon time.
    std::function<void(OleState &)> prepare = nullptr;
    const char *logLine = nullptr; // a line the job log holds
};

// Lets GoogleTest print a failing case by its name instead of dumping the bytes of the struct.
std::ostream &operator<<(std::ostream &out, const OptionCase &c) { return out << c.name; }

// Four Thursdays from 4 January 2024, at 09:00. The second entry has the same UID and names the 11
// January instance by its original start, which moves that one to 11:00. The table below copies
// this text while it is being built, so the definition has to stay above it.
const std::string kSeries =
    event("s1", "Weekly", "20240104T090000Z", "20240104T100000Z", "RRULE:FREQ=WEEKLY;COUNT=4\n") +
    event("s1", "Moved", "20240111T110000Z", "20240111T120000Z", "RECURRENCE-ID:20240111T090000Z\n");

const OptionCase kOptionCases[] = {
    {"NhsFiveMinutesAtElevenIsOneAllDayDay",
     {"/NHS"},
     icalendarText(event("a", "Holiday", "20240310T230000Z", "20240310T230500Z")),
     {"Holiday"},
     {StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // 23:00 to 23:05 becomes a whole day counted from its own start, so the end moves to
         // 23:00 on the next date and not to midnight.
         EXPECT_EQ(s[0].apptType, 2);
         EXPECT_EQ(s[0].end, "20240311T2300Z");
     }},
    {"NhsAtHalfPastElevenStaysAsItIs",
     {"/NHS"},
     icalendarText(event("a", "Late", "20240310T233000Z", "20240310T233500Z")),
     {"Late"},
     {StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // The same five minutes, but starting at 23:30: the start is not one that /NHS takes for
         // a day's edge, so neither type nor end changes.
         EXPECT_NE(s[0].apptType, 2);
         EXPECT_EQ(s[0].end, "20240310T2335Z");
     }},
    {"NhsTwentyFiveHoursFromMidnightAreTwoDays",
     {"/NHS"},
     icalendarText(event("a", "Trip", "20240310T000000Z", "20240311T010000Z")),
     {"Trip"},
     {StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // 25 hours are rounded up to full days: 00:00 on the 10th plus two days ends at 00:00 on
         // the 12th.
         EXPECT_EQ(s[0].apptType, 2);
         EXPECT_EQ(s[0].end, "20240312T0000Z");
     }},
    {"WithoutNhsMidnightEntriesStayAsTheyAre",
     {},
     icalendarText(event("a", "Holiday", "20240310T230000Z", "20240310T230500Z")),
     {"Holiday"},
     {StatusWritten},
     [](const std::vector<SeenEntry> &s) { EXPECT_EQ(s[0].end, "20240310T2305Z"); }},
    {"NhsSkipsVtodo",
     {"/NHS"},
     icalendarText("BEGIN:VTODO\nUID:t\nSUMMARY:Task\nDTSTART:20240310T090000Z\nEND:VTODO\n" +
                   event("a", "Kept", "20240310T090000Z", "20240310T100000Z")),
     {"Kept"},
     {StatusNotWritten, StatusWritten},
     nullptr,
     nullptr,
     "QP Warning: skipping VTODO"},
    {"OwnerDeclinedIsSkipped",
     {"/D159", "ann@example.org"},
     icalendarText(event("a", "Declined", "20240310T090000Z", "20240310T100000Z",
                         "ORGANIZER:mailto:bob@example.org\n"
                         "ATTENDEE;PARTSTAT=DECLINED:mailto:ann@example.org\n") +
                   event("b", "Accepted", "20240311T090000Z", "20240311T100000Z",
                         "ORGANIZER:mailto:bob@example.org\n"
                         "ATTENDEE;PARTSTAT=ACCEPTED:mailto:ann@example.org\n")),
     {"Accepted"},
     {StatusNotWritten, StatusWritten},
     nullptr,
     nullptr,
     "QP Warning: skipping owner declined event"},
    {"ProdIdPrefixIsComparedWithoutCase",
     {"/D160", "-//ACME CORP//"},
     icalendarText(event("a", "Read", "20240310T090000Z", "20240310T100000Z") + kSeries, "-//acme corp//cal 1.0//en"),
     {"Read", "Weekly"},
     {StatusWritten, StatusNotWritten, StatusNotWritten, StatusWritten}},
    {"OtherProdIdIsSkipped",
     {"/D160", "-//Other//"},
     icalendarText(event("a", "Skipped", "20240310T090000Z", "20240310T100000Z") + kSeries),
     {},
     {StatusNotWritten, StatusNotWritten, StatusNotWritten},
     nullptr,
     nullptr,
     "QP Warning: skipping PRODID -//Test//EN"},
    {"OwnerEventsOnly",
     {"/D161", "/D159", "ann@example.org"},
     icalendarText(event("a", "Ann's", "20240310T090000Z", "20240310T100000Z", "ORGANIZER:mailto:ann@example.org\n") +
                   event("b", "Bob's", "20240311T090000Z", "20240311T100000Z", "ORGANIZER:mailto:bob@example.org\n")),
     {"Ann's"},
     {StatusWritten, StatusNotWritten},
     nullptr,
     nullptr,
     "QP Warning: skipping non-owner event"},
    {"MalarmFifteenMinutesBefore",
     {},
     "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nUID:m\r\nSUMMARY:Alarmed\r\nDTSTART:20240310T100000Z\r\n"
     "DTEND:20240310T110000Z\r\nMALARM:20240310T094500Z;;0;\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
     {"Alarmed"},
     {StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // The reminder is the distance from alarm to start: 10:00 less 09:45 gives 15 minutes.
         EXPECT_EQ(s[0].apptType, 4);
         EXPECT_EQ(s[0].reminder, 15);
     }},
    {"FixedReminderReplacesTheMalarm",
     {"/D47", "30"},
     "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nUID:m\r\nSUMMARY:Alarmed\r\nDTSTART:20240310T100000Z\r\n"
     "DTEND:20240310T110000Z\r\nMALARM:20240310T094500Z;;0;\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:w\r\n"
     "SUMMARY:Weekly\r\nDTSTART:20240311T100000Z\r\nRRULE:FREQ=WEEKLY;COUNT=2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
     {"Alarmed", "Weekly"},
     {StatusWritten, StatusNotWritten, StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // The first entry's own alarm would give 15, and the second has none and is a series.
         // Both get 30, so the fixed value neither needs an alarm nor yields to one.
         EXPECT_EQ(s[0].reminder, 30);
         EXPECT_EQ(s[1].reminder, 30);
     }},
    {"UpcomingOnlySkipsWhatStartedBeforeTheLogon",
     {},
     icalendarText(event("a", "Past", "20240310T090000Z", "20240310T100000Z") +
                   event("b", "Coming", "20240310T150000Z", "20240310T160000Z")),
     {"Coming"},
     {StatusOutOfDateRange, StatusWritten},
     nullptr,
     [](OleState &state) {
         // Noon lies between the two entries, which start at 09:00 and 15:00. The earlier one is
         // reported with a status of its own, StatusOutOfDateRange, and not as StatusNotWritten.
         state.UpcomingOnly = true;
         state.LogonTime = utc(2024, 3, 10, 12);
     },
     "QP Warning: skipping entry on date"},
    {"ChangedInstancesAreBreakoutsOfTheirSeries",
     {},
     icalendarText(kSeries),
     {"Weekly"},
     {StatusNotWritten, StatusNotWritten, StatusWritten},
     [](const std::vector<SeenEntry> &s) { EXPECT_EQ(s[0].breakouts, 1); }},
    {"D288ReadsChangedInstancesAsEntries",
     {"/D288"},
     icalendarText(kSeries),
     {"Moved", "Weekly"},
     {StatusNotWritten, StatusWritten, StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // The moved instance now comes first, as an entry without recurrence, because the series
         // is still held back until the end. The series in turn no longer carries a breakout for
         // it.
         EXPECT_EQ(s[0].recurType, 0);
         EXPECT_EQ(s[1].breakouts, 0);
     }},
    {"D226KeepsTheBareUid",
     {"/D226"},
     icalendarText(event("abc-1", "Bare", "20240310T090000Z", "20240310T100000Z") + kSeries),
     {"Bare", "Weekly"},
     {StatusWritten, StatusNotWritten, StatusNotWritten, StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // /D226 covers single entries and series alike, so one of each is read.
         EXPECT_EQ(s[0].uid, "abc-1");
         EXPECT_EQ(s[1].uid, "s1");
     }},
    {"WithoutD226TheUidHasItsTimestamp",
     {},
     icalendarText(event("abc-1", "Stamped", "20240310T090000Z", "20240310T100000Z")),
     {"Stamped"},
     {StatusWritten},
     [](const std::vector<SeenEntry> &s) { EXPECT_EQ(s[0].uid.rfind("abc-1-timestamp-", 0), 0u) << s[0].uid; }},
    {"MapiTargetSeriesHaveNoZoneName",
     {},
     icalendarText("BEGIN:VEVENT\nUID:z1\nSUMMARY:Zoned series\nDTSTART;TZID=Europe/Berlin:20240104T090000\n"
                   "DTEND;TZID=Europe/Berlin:20240104T100000\nRRULE:FREQ=WEEKLY;COUNT=2\nEND:VEVENT\n"
                   "BEGIN:VEVENT\nUID:z2\nSUMMARY:Zoned single\nDTSTART;TZID=Europe/Berlin:20240105T090000\n"
                   "DTEND;TZID=Europe/Berlin:20240105T100000\nEND:VEVENT\n"),
     {"Zoned single", "Zoned series"},
     {StatusNotWritten, StatusWritten, StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // The order is the reverse of the file's: the series is handed on last, so s[0] is the
         // single entry. It keeps its zone name even for this target; only the series loses it.
         EXPECT_FALSE(s[0].zoneName.empty());
         EXPECT_TRUE(s[1].zoneName.empty());
     },
     [](OleState &state) { state.TargetSystem = kMapiTargetSystem; }},
    {"OtherTargetsKeepTheSeriesZoneName",
     {},
     icalendarText("BEGIN:VEVENT\nUID:z1\nSUMMARY:Zoned series\nDTSTART;TZID=Europe/Berlin:20240104T090000\n"
                   "DTEND;TZID=Europe/Berlin:20240104T100000\nRRULE:FREQ=WEEKLY;COUNT=2\nEND:VEVENT\n"),
     {"Zoned series"},
     {StatusNotWritten, StatusWritten},
     [](const std::vector<SeenEntry> &s) { EXPECT_FALSE(s[0].zoneName.empty()); }},
};

// WithParamInterface is used and not TestWithParam, because the world class is already a
// GoogleTest fixture and a second Test base would make the class ambiguous.
class QpoleCalendarOptions : public CalendarReaderWorld, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(QpoleCalendarOptions, WrittenReportedAndHeld) {
    const OptionCase &c = GetParam();
    (void)read(c.switches, "calendar.ics", c.file, FolderCalendar, c.prepare);
    EXPECT_EQ(titles(), c.titles);
    EXPECT_EQ(reasons(), c.reasons);
    // A wrong count has already failed above; without this test the check would index past the end
    // of the entries and stop the whole run.
    if (c.check && seen().size() == c.titles.size())
        c.check(seen());
    if (c.logLine) {
        EXPECT_TRUE(job_.logHas(c.logLine)) << c.logLine;
    }
}

// GoogleTest takes only letters, digits and underscores in these names, and no name twice, which
// binds the `name` of each case.
INSTANTIATE_TEST_SUITE_P(Cases, QpoleCalendarOptions, ::testing::ValuesIn(kOptionCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The attendee forms of AddCalendarRecipient: the name and e-mail texts a
// calendar line gives, the current file's base name and the /D55 domain.
struct RecipientCase {
    const char *name;
    const char *nameText, *emailText;
    // Passed on as the organizer argument. In this table 1 gives recipient type 31 and 0 gives
    // type 3, although each call asks for RecipTo.
    int organizer;
    // Both are settings that AddCalendarRecipient reads from its module and not from its
    // arguments; an empty domain turns the /D55 completion off.
    const char *baseName, *domain;
    const char *recipient; // "type|name|address|status" as the record holds it
    // Expected to be 1 only if the organizer's marked id equals the base name of the file;
    // "calendar" and "Calendar" count as equal.
    int isOrganizer;
};

std::ostream &operator<<(std::ostream &out, const RecipientCase &c) { return out << c.name; }

const RecipientCase kRecipientCases[] = {
    {"DisplayNameAndAddressInBrackets", "Ann Smith <ann@example.org>", "", 0, "calendar", "",
     "3|Ann Smith|ann@example.org|1", 0},
    {"OnlyAnAddressInBracketsGivesItsLocalPart", "<bob@example.org>", "", 0, "calendar", "", "3|bob||1", 0},
    {"NameWithAtIsTheAddress", "carl@example.org", "", 0, "calendar", "", "3|carl@example.org|carl@example.org|1", 0},
    {"EmailTextWins", "Dora", "dora@example.org", 0, "calendar", "", "3|Dora|dora@example.org|1", 0},
    {"UuidOrganizerOfThisFileIsTheOwner", "Org <!uuid!4f2a!calendar>", "", 1, "Calendar", "", "31|Org|calendar|1", 1},
    {"UuidOrganizerOfAnotherFile", "Org <!uuid!4f2a!someone>", "", 1, "calendar", "", "31|Org|someone|1", 0},
    {"D55CompletesTheMarkedId", "Dan <!uuid!77!dan>", "", 0, "calendar", "example.com",
     "3|Dan <dan@example.com>|dan@example.com|1", 0},
    {"D55LeavesUnmarkedNamesAlone", "eve", "", 0, "calendar", "example.com", "3|eve||1", 0},
    {"D55LeavesMarkedAddressesAlone", "Fay <!uuid!9!fay@example.net>", "", 0, "calendar", "example.com",
     "3|Fay|fay@example.net|1", 0},
};

class QpoleCalendarRecipients : public CalendarReaderWorld, public ::testing::WithParamInterface<RecipientCase> {};

TEST_P(QpoleCalendarRecipients, NameAddressAndOrganizer) {
    const RecipientCase &c = GetParam();
    // Must come before the call, which compares the organizer's id with this name and completes
    // ids with the domain.
    calendarfiles::setCalendarFileBaseName(c.baseName);
    calendarfiles::setAttendeeIdDomain(c.domain);
    std::string name = c.nameText, email = c.emailText;
    // The function takes writable text, so each buffer is a copy with exactly one byte more than
    // the text for the null. There is no room for a longer name.
    std::vector<char> nameBuffer(name.begin(), name.end()), emailBuffer(email.begin(), email.end());
    nameBuffer.push_back('\0');
    emailBuffer.push_back('\0');
    EXPECT_EQ(calendarfiles::AddCalendarRecipient(record_.get(), nameBuffer.data(), emailBuffer.data(), c.organizer, 1,
                                                  RecipTo),
              0);
    // The domain outlives the test, so it is cleared for those that follow. This stands before the
    // ASSERT below, which leaves the function on failure and would skip it.
    calendarfiles::setAttendeeIdDomain("");
    ASSERT_EQ(static_cast<int>(record_->Fields.RecipientCount), 1);
    const RecipientRecord *r = record_->Recipients[0];
    // The four fields are joined into one text so that a mismatch shows the whole recipient at
    // once.
    EXPECT_EQ(std::to_string(r->Type) + "|" + std::string(record::text(r->Name)) + "|" +
                  std::string(record::text(r->Address)) + "|" + std::to_string(r->Status),
              c.recipient);
    EXPECT_EQ(static_cast<int>(record_->Fields.IsOrganizer), c.isOrganizer);
    EXPECT_LE(std::string(nameBuffer.data()).size(), name.size()) << "the caller's name never grows";
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleCalendarRecipients, ::testing::ValuesIn(kRecipientCases),
                         [](const auto &info) { return std::string(info.param.name); });

// /D55 through the reader: an attendee line whose name carries the mark.
TEST_F(CalendarReaderWorld, AttendeeIdDomainReachesTheReadersAttendees) {
    (void)read({"/D55", "example.com"}, "calendar.ics",
               icalendarText(event("a", "Marked", "20240310T090000Z", "20240310T100000Z",
                                   "ATTENDEE;CN=\"Dan <!uuid!77!dan>\":invalid:nomail\n")));
    // An ASSERT, because seen()[0] below needs at least one entry. The attendee's value holds no
    // mail address, so a match can come only from the marked name and the domain.
    ASSERT_EQ(titles(), std::vector<std::string>{"Marked"});
    const std::vector<std::string> &recipients = seen()[0].recipients;
    EXPECT_TRUE(std::any_of(recipients.begin(), recipients.end(), [](const std::string &r) {
        return r.find("dan@example.com") != std::string::npos;
    })) << ::testing::PrintToString(recipients);
}

// /D179: a weekly series of ten with one instance taken out (EXDATE) goes
// to the writer as nine single entries whose starts are python-dateutil's
// instances of the same file.
TEST_F(CalendarReaderWorld, ExpandedSeriesGivesTheOraclesInstances) {
    // The ten dates run from 4 January to 7 March; EXDATE names the fourth, 25 January, by its
    // exact start. The single entry shows that /D179 leaves other entries in their place.
    const std::string file = icalendarText(event("w10", "Ten weeks", "20240104T090000Z", "20240104T100000Z",
                                                 "RRULE:FREQ=WEEKLY;COUNT=10\nEXDATE:20240125T090000Z\n") +
                                           event("one", "Single", "20240105T090000Z", "20240105T100000Z"));
    const ConvertResult result = read({"/D179"}, "series.ics", file);
    // Runs after read(), since the script opens the same file in the test's folder. UTC0 keeps its
    // clock equal to the reader's.
    const qp::test::CommandResult oracle =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/tests/calendar/series_oracle.py", "UTC0",
                              folder_.file("series.ics")});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
    // Only the first line of the output is used, and it must be the series; the 7 characters of
    // "series|" are then cut off, which leaves the starts separated by commas.
    const std::string seriesLine = oracle.output.substr(0, oracle.output.find('\n'));
    ASSERT_EQ(seriesLine.rfind("series|", 0), 0u) << oracle.output;
    std::string expected = seriesLine.substr(7);

    // Joined in the order the writer saw them, so the comparison covers the order as well as the
    // dates.
    std::string got;
    for (const SeenEntry &entry : seen()) {
        if (entry.title != "Ten weeks")
            continue;
        EXPECT_EQ(entry.recurType, 0);
        // Skips the eight digits of the date: each instance keeps the hour's length and ends at
        // 10:00.
        EXPECT_EQ(entry.end.substr(8), "T1000Z");
        got += (got.empty() ? "" : ",") + entry.start;
    }
    EXPECT_EQ(got, expected);
    // Nine items have eight commas. Counting the script's list guards against both sides agreeing
    // on a wrong number.
    EXPECT_EQ(std::count(expected.begin(), expected.end(), ','), 8) << "nine instances";
    // The series is reported once after its expansion, not once per instance: held back, single
    // entry written, series written.
    EXPECT_EQ(reasons(), (std::vector<int>{StatusNotWritten, StatusWritten, StatusWritten}));
    // Ten entries reached the writer, but the result counts source items, so the nine instances
    // add one.
    EXPECT_EQ(result.itemsOut, 2) << "the single entry and the series";
}

TEST_F(CalendarReaderWorld, ExpandedSeriesWithARefusedInstanceIsNotWritten) {
    // Has to be set before read(). Of the starts on 4, 11, 18 and 25 January the writer will turn
    // down the third.
    refusedStart() = "20240118T0900Z";
    const ConvertResult result = read({"/D179"}, "series.ics",
                                      icalendarText(event("w4", "Four weeks", "20240104T090000Z", "20240104T100000Z",
                                                          "RRULE:FREQ=WEEKLY;COUNT=4\n")));
    EXPECT_EQ(seen().size(), 4u) << "every instance still reaches the writer";
    // One refusal among four is enough for the final status of the series to be StatusNotWritten,
    // even though the other three were accepted.
    EXPECT_EQ(reasons(), (std::vector<int>{StatusNotWritten, StatusNotWritten}));
    EXPECT_TRUE(job_.logHas("QP Warning: the writer refused 1 of the 4 instances of the series Four weeks"));
    // itemsOut counts what was handed to the writer, so it does not tell whether the item was
    // written; the reasons do.
    EXPECT_EQ(result.itemsOut, 1) << "handed on, and refused";
}

// The task reader's options: one table over one file of events and tasks.
struct TaskCase {
    const char *name;
    std::vector<std::string> switches;
    std::vector<std::string> titles;
    std::vector<int> reasons;
    std::function<void(const std::vector<SeenEntry> &)> check = nullptr;
    std::function<void(OleState &)> prepare = nullptr;
    const char *logLine = nullptr;
};

std::ostream &operator<<(std::ostream &out, const TaskCase &c) { return out << c.name; }

// Events and tasks alternate, so the reader has to pass over an event before each task. The tasks
// start at 08:00 and 16:00, on either side of the noon logon used below, and only the first has a
// due date.
const std::string kTasksAndEvents = icalendarText(
    event("e1", "Meeting", "20240310T090000Z", "20240310T100000Z") +
    "BEGIN:VTODO\nUID:t-1\nSUMMARY:Early task\nDTSTART:20240310T080000Z\nDUE:20240311T080000Z\nEND:VTODO\n" +
    event("e2", "Lunch", "20240310T120000Z", "20240310T130000Z") +
    "BEGIN:VTODO\nUID:t-2\nSUMMARY:Late task\nDTSTART:20240310T160000Z\nEND:VTODO\n");

const TaskCase kTaskCases[] = {
    {"OnlyTheTasksAreWrittenAndTheEventsAreNotReported",
     {},
     {"Early task", "Late task"},
     {StatusWritten, StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // The two events leave no trace in the reasons, unlike the VTODO that the calendar reader
         // skips under /NHS and reports as StatusNotWritten.
         for (const SeenEntry &e : s) {
             EXPECT_EQ(e.objectType, ObjectTask);
             EXPECT_EQ(e.apptType, 5);
             EXPECT_NE(e.uid.find("-timestamp-"), std::string::npos);
         }
     }},
    {"BareUidAndFixedReminder",
     {"/D230", "/D47", "45"},
     {"Early task", "Late task"},
     {StatusWritten, StatusWritten},
     [](const std::vector<SeenEntry> &s) {
         // /D230 sets the same flag as /D226, so the timestamp part that the case above looks for
         // is gone.
         EXPECT_EQ(s[0].uid, "t-1");
         EXPECT_EQ(s[1].uid, "t-2");
         // The file has no alarm at all; the 45 minutes come from /D47 alone.
         EXPECT_EQ(s[0].reminder, 45);
     }},
    {"UpcomingOnlySkipsTasksThatStartedBeforeTheLogon",
     {},
     {"Late task"},
     {StatusOutOfDateRange, StatusWritten},
     nullptr,
     [](OleState &state) {
         // The early task is due on the 11th, after the logon, and is skipped all the same: its
         // start at 08:00 decides, not its due date.
         state.UpcomingOnly = true;
         state.LogonTime = utc(2024, 3, 10, 12);
     },
     "QP Warning: Task skipped because of start date"},
};

class QpoleTaskOptions : public CalendarReaderWorld, public ::testing::WithParamInterface<TaskCase> {};

TEST_P(QpoleTaskOptions, WrittenReportedAndHeld) {
    const TaskCase &c = GetParam();
    const ConvertResult result = read(c.switches, "tasks.ics", kTasksAndEvents, FolderTasks, c.prepare);
    EXPECT_EQ(titles(), c.titles);
    EXPECT_EQ(reasons(), c.reasons);
    // Skipped tasks and passed-over events are not counted, so the number equals that of the
    // written titles.
    EXPECT_EQ(result.itemsOut, static_cast<int>(c.titles.size()));
    if (c.check && seen().size() == c.titles.size())
        c.check(seen());
    if (c.logLine) {
        EXPECT_TRUE(job_.logHas(c.logLine)) << c.logLine;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleTaskOptions, ::testing::ValuesIn(kTaskCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::qpole::test
