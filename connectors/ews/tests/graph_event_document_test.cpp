// The Graph calendar writer's JSON without a server: goldens of whole
// events (parsed and compared as JSON), the recurrence of each pattern
// type and range as a table, the occurrence change of a timed and an
// all-day entry, the organizer test under /D207, and texts JSON must
// escape with 5,000 attendees.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/graph_event_document.h"
#include "connectors/kit/json_reading.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Fields not named here stay zero from the braces. A date the conversion refuses marks the test as
// failed but does not stop it, so the caller still gets a FILETIME back.
FILETIME utc(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME when{};
    when.wYear = static_cast<std::uint16_t>(year), when.wMonth = static_cast<std::uint16_t>(month),
    when.wDay = static_cast<std::uint16_t>(day);
    when.wHour = static_cast<std::uint16_t>(hour), when.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME out{};
    EXPECT_TRUE(platform::systemTimeToFileTime(when, &out));
    return out;
}

// A calendar record with its parts, recipients and breakouts; part files
// in a folder of its own.
class EventRecord {
public:
    // Sets up the entry the tests start from: one timed half hour on 5 March 2024, 09:30 to 10:00
    // UTC, with no recipients or parts added. Each test changes only the fields it is about.
    EventRecord() : record_(std::make_unique<MessageRecord>()) {
        // The slash is added here because part() passes this value on as the folder in which the
        // part files are named.
        state.logon.gWorkDir = dir_.path() + "/";
        // The organizer tests compare against this user: an organizer address that differs from it
        // only in letter case still counts as the user's own.
        state.logon.gGraphUser = "ann@contoso.example";
        ItemFields &f = record_->Fields;
        // Must stay equal to the literal 1 that part() gives to partFileName, or the part files
        // would carry another message's number.
        f.MessageNumber = 1;
        f.Importance = 1;
        f.BusyStatus = 2;
        (void)record::setText(f.Title, "Review");
        f.StartDate = utc(2024, 3, 5, 9, 30);
        f.EndDate = utc(2024, 3, 5, 10, 0);
    }
    // The record holds plain pointers to objects the deques own. Members are destroyed in reverse
    // order of declaration, so the deques go before record_; clearing the pointers first means the
    // record's teardown finds none that dangle.
    ~EventRecord() {
        for (PartRecord *&p : record_->Parts)
            p = nullptr;
        for (RecipientRecord *&r : record_->Recipients)
            r = nullptr;
        for (BreakoutRecord *&b : record_->Breakouts)
            b = nullptr;
    }
    // Adds a part and writes its contents to disk, since the record itself gets only the kind and
    // the count. Call it before build().
    void part(int kind, const std::string &contents) {
        parts_.push_back(std::make_unique<PartRecord>());
        parts_.back()->Kind = kind;
        // The old count is both the slot in Parts and the index in the file name, so the first
        // part is 0 in both. The two must agree for the contents to belong to the part.
        const int index = record_->Fields.PartCount++;
        record_->Parts[index] = parts_.back().get();
        test::writeFile(record::partFileName(state.logon.gWorkDir, 1, index), contents);
    }
    // A status left at 0 stands for an attendee without an answer: the meeting test expects
    // response "none" for it and "No Response" in the body's list.
    void recipient(int type, const std::string &name, const std::string &address, int status = 0) {
        recipients_.push_back(std::make_unique<RecipientRecord>());
        RecipientRecord &r = *recipients_.back();
        r.Type = type;
        r.Status = status;
        (void)record::setText(r.Name, name);
        (void)record::setText(r.Address, address);
        record_->Recipients[record_->Fields.RecipientCount++] = &r;
    }
    // Returns the new breakout for the caller to fill in. The reference stays good when more are
    // added, because each object has its own heap allocation.
    BreakoutRecord &breakout() {
        breakouts_.push_back(std::make_unique<BreakoutRecord>());
        record_->Breakouts[record_->Fields.BreakoutCount++] = breakouts_.back().get();
        return *breakouts_.back();
    }
    ItemFields &fields() { return record_->Fields; }
    MessageRecord &record() { return *record_; }

    // The record goes in as a modifiable object and the writer does change it: tests read
    // ObjectType, Interval and Index back afterwards. Use a fresh EventRecord for each case so
    // that one build does not colour the next.
    GraphEventJson build() { return BuildGraphEvent(state, *record_); }
    // The event, parsed.
    connector::JsonPointer event() {
        // For entries that are meant to be sent. A test that expects a refusal calls build() and
        // looks at send itself, as this check would fail there.
        const GraphEventJson built = build();
        EXPECT_TRUE(built.send);
        return connector::parseJson(built.json);
    }

    EwsState state;

private:
    test::TempDir dir_;
    std::unique_ptr<MessageRecord> record_;
    // These deques own what the record points to. Holding unique_ptr keeps each object at a fixed
    // address however many are added, which the 5,000 attendees rely on.
    std::deque<std::unique_ptr<PartRecord>> parts_;
    std::deque<std::unique_ptr<RecipientRecord>> recipients_;
    std::deque<std::unique_ptr<BreakoutRecord>> breakouts_;
};

// True when `actual` is the JSON `expected` (members in any order).
::testing::AssertionResult sameJson(const cJSON *actual, const std::string &expected) {
    // The expected text is parsed first, so a typing slip in a golden is reported as such and not
    // as a difference in the writer's output.
    connector::JsonPointer want = connector::parseJson(expected);
    if (!want)
        return ::testing::AssertionFailure() << "the expected text is no JSON: " << expected;
    // Member names are compared with case, and an extra or a missing member on either side fails.
    // Array elements must match in order, so the goldens also fix the order of attendees and
    // weekdays. A null `actual` falls through to the failure below.
    if (actual && cJSON_Compare(actual, want.get(), true))
        return ::testing::AssertionSuccess();
    // cJSON allocates the printed text and the caller must free it, so it is copied into a string
    // before cJSON_free. The free is harmless when nothing was printed.
    char *printed = actual ? cJSON_PrintUnformatted(actual) : nullptr;
    std::string text = printed ? printed : "(null)";
    cJSON_free(printed);
    return ::testing::AssertionFailure() << "got " << text << "\nwant " << expected;
}

// cJSON answers null for a null object as well as for a missing name, so calls can be nested
// without a check between them; cJSON_GetStringValue passes null on in the same way.
const cJSON *member(const cJSON *object, const char *name) { return cJSON_GetObjectItemCaseSensitive(object, name); }

TEST(BuildGraphEvent, AnAllDayEntryGoesAsTwoDatesInUtcWithTheOwnItemMark) {
    EventRecord entry;
    entry.fields().AllDay = 1;
    entry.fields().StartDate = utc(2024, 3, 2);
    // The end is the day after the last day covered: this one-day entry of 2 March ends on 3
    // March, and both go out as bare dates without a time.
    entry.fields().EndDate = utc(2024, 3, 3);
    entry.fields().BusyStatus = 0;
    entry.fields().ObjectType = 0;
    connector::JsonPointer event = entry.event();
    EXPECT_TRUE(sameJson(event.get(), R"({"subject": "Review", "isAllDay": true,
        "start": {"dateTime": "2024-03-02", "timeZone": "UTC"}, "end": {"dateTime": "2024-03-03", "timeZone": "UTC"},
        "showAs": "free", "isOrganizer": false,
        "singleValueExtendedProperties": [{"id": "String 0x3004", "value": "Quorvane migrated item"}]})"));
    // The build writes back to the record: ObjectType went in as 0 and must come out as 2.
    EXPECT_EQ(static_cast<int>(entry.fields().ObjectType), 2);
}

TEST(BuildGraphEvent, AMeetingWithEveryMemberItCanCarry) {
    EventRecord entry;
    ItemFields &f = entry.fields();
    (void)record::setText(f.Location, "Room 4");
    f.ReminderSet = 1;
    f.ReminderPeriod = 15;
    f.BusyStatus = 3;
    f.Importance = 0;
    f.Private = 1;
    (void)record::setText(f.Categories, "A; B");
    (void)record::setText(f.OrganizerName, "Ann Lee");
    (void)record::setText(f.OrganizerAddress, "ANN@contoso.example");
    // The organizer address set above is in capitals where the Graph user is not, and the golden
    // still has isOrganizer true. The address itself goes out with its capitals kept.
    f.IsOnlineMeeting = 1;
    // The last argument is the answer, seen twice in the golden: 1 gives "accepted" and (Accept),
    // 3 "tentativelyaccepted" and (Tentative), 2 "declined" and (Decline). The organizer's 7 gives
    // "none" in the JSON but (UnKnown) in the body.
    entry.recipient(RecipTo, "Bob", "bob@contoso.example", 1);
    entry.recipient(RecipCc, "Cy", "cy@contoso.example", 3);
    // A resource goes as a "required" attendee, the same type as RecipTo; of the types used here
    // only RecipCc becomes "optional".
    entry.recipient(RecipResource, "Room 4", "room4@contoso.example", 2);
    entry.recipient(RecipOrganizer, "Ann Lee", "ann@contoso.example", 7);
    // This address is no SMTP address, so the attendee keeps its place in the array but has no
    // emailAddress member. The name and address survive only in the attendee list at the end of
    // the body.
    entry.recipient(RecipTo, "Legacy", "/o=Contoso/cn=legacy");
    entry.part(PartText, "Agenda\nitems");
    connector::JsonPointer event = entry.event();
    // Categories are split at the semicolon alone, so "A; B" gives "A" and " B" with its space.
    // Line feeds of the text part become CR LF, and the attendee list follows the text on a new
    // line.
    EXPECT_TRUE(sameJson(event.get(), R"({"subject": "Review",
        "start": {"dateTime": "2024-03-05T09:30:00.0000000", "timeZone": "UTC"},
        "end": {"dateTime": "2024-03-05T10:00:00.0000000", "timeZone": "UTC"},
        "location": {"displayName": "Room 4"}, "isReminderOn": true, "reminderMinutesBeforeStart": 15,
        "showAs": "oof", "importance": "low", "sensitivity": "private", "categories": ["A", " B"],
        "isOrganizer": true,
        "attendees": [
          {"type": "required", "status": {"response": "accepted"},
           "emailAddress": {"name": "Bob", "address": "bob@contoso.example"}},
          {"type": "optional", "status": {"response": "tentativelyaccepted"},
           "emailAddress": {"name": "Cy", "address": "cy@contoso.example"}},
          {"type": "required", "status": {"response": "declined"},
           "emailAddress": {"name": "Room 4", "address": "room4@contoso.example"}},
          {"type": "required", "status": {"response": "none"},
           "emailAddress": {"name": "Ann Lee", "address": "ann@contoso.example"}},
          {"type": "required", "status": {"response": "none"}}],
        "organizer": {"emailAddress": {"name": "Ann Lee", "address": "ANN@contoso.example"}},
        "isOnlineMeeting": true, "onlineMeetingProvider": "teamsForBusiness",
        "body": {"contentType": "text", "content": "Agenda\r\nitems\r\nAttendee list:\r\n\r\nBob <bob@contoso.example> (Accept)\r\nCy <cy@contoso.example> (Tentative)\r\nRoom 4 <room4@contoso.example> (Decline)\r\nAnn Lee <ann@contoso.example> (UnKnown)\r\nLegacy </o=Contoso/cn=legacy> (No Response)\r\n"},
        "singleValueExtendedProperties": [{"id": "String 0x3004", "value": "Quorvane migrated item"}]})"));
}

// Only 0 and 2 write an importance member; 1 and the out-of-range 7 leave it out. Each case also
// checks the choice of body.
TEST(BuildGraphEvent, ImportanceAndHtmlBody) {
    struct Case {
        int importance;
        const char *member; // nullptr: none
    } cases[] = {{0, "low"}, {1, nullptr}, {2, "high"}, {7, nullptr}};
    for (const Case &c : cases) {
        EventRecord entry;
        entry.fields().Importance = c.importance;
        entry.part(PartText, "plain");
        // The HTML part wins although the plain one was added first, and its final line feed is
        // not in the expected content.
        entry.part(PartHtml, "<p>rich</p>\n");
        connector::JsonPointer event = entry.event();
        const cJSON *importance = member(event.get(), "importance");
        if (c.member) {
            EXPECT_STREQ(cJSON_GetStringValue(importance), c.member) << c.importance;
        } else {
            EXPECT_EQ(importance, nullptr) << c.importance;
        }
        EXPECT_TRUE(sameJson(member(event.get(), "body"), R"({"contentType": "html", "content": "<p>rich</p>"})"));
    }
}

TEST(BuildGraphEvent, UnderD207OnlyTheUsersOwnMeetingsGoInAnyLetterCase) {
    // With recipients the entry is a meeting, and it is sent only if the organizer is the Graph
    // user; an empty organizer does not count as the user. Without recipients the organizer does
    // not matter.
    struct Case {
        const char *organizer;
        bool recipients;
        bool send;
    } cases[] = {
        {"Ann@Contoso.Example", true, true},
        {"bob@contoso.example", true, false},
        {"bob@contoso.example", false, true}, // no meeting: an appointment of the calendar
        {"", true, false},
    };
    for (const Case &c : cases) {
        EventRecord entry;
        entry.state.settings.d207 = true;
        (void)record::setText(entry.fields().OrganizerAddress, c.organizer);
        if (c.recipients)
            entry.recipient(RecipTo, "Dan", "dan@contoso.example");
        EXPECT_EQ(entry.build().send, c.send) << c.organizer << " " << c.recipients;
    }
}

// The rows below fill this by position, so a new or moved field must be matched in each of them. A
// null `recurrence` means that the event must have no such member.
struct RecurrenceCase {
    const char *name;
    int recurType, interval, day, month, daysOfWeek, index, endType, occurrences;
    const char *zoneName;
    const char *recurrence; // the expected "recurrence" member
};

class BuildGraphRecurrenceTable : public ::testing::TestWithParam<RecurrenceCase> {};

// Copies one row into a record, builds the event and compares only its "recurrence" member. It
// then checks the corrections the writer makes to the record itself.
TEST_P(BuildGraphRecurrenceTable, GivesThePatternAndRange) {
    const RecurrenceCase &c = GetParam();
    EventRecord entry;
    ItemFields &f = entry.fields();
    f.RecurType = static_cast<std::int16_t>(c.recurType);
    f.Interval = c.interval;
    f.Day = c.day;
    f.Month = c.month;
    f.DaysOfWeek = c.daysOfWeek;
    f.Index = c.index;
    f.EndType = c.endType;
    f.Occurrences = c.occurrences;
    f.RecurrenceStartDate = utc(2024, 3, 5);
    // The range ends on the computer's local date of UntilDate: midday in
    // UTC, the computer's zone set to UTC.
    f.UntilDate = utc(2024, 12, 31, 12, 0);
    // The source is handed over by address, so `zone` must live until it is taken away again.
    platform::FixedTimeZoneSource zone(platform::zoneRulesFromPosix("UTC0").value());
    platform::setTimeZoneSource(&zone);
    (void)record::setText(f.TimeZoneName, c.zoneName);
    connector::JsonPointer event = entry.event();
    // Reset before any comparison, so that later tests do not run with a pointer to this local
    // object. Nothing between the two calls returns early.
    platform::setTimeZoneSource(nullptr);
    const cJSON *recurrence = member(event.get(), "recurrence");
    if (!c.recurrence) {
        EXPECT_EQ(recurrence, nullptr);
    } else {
        EXPECT_TRUE(sameJson(recurrence, c.recurrence));
    }
    // An interval of 0 is raised to 1 in the record as well as in the JSON; the weekly row covers
    // this.
    if (c.interval == 0) {
        EXPECT_EQ(static_cast<int>(f.Interval), 1);
    }
    // An index of -1 is stored back as 5 and written as "last", as in the relative yearly row.
    if (c.index == -1) {
        EXPECT_EQ(static_cast<int>(f.Index), 5);
    }
}

// The day mask has Sunday as 1 and doubles up to Saturday as 64, so 2 | 8 | 64 is Monday,
// Wednesday and Saturday, and 16 is Thursday. End type 1 gives a date and 2 no end, while 0 and
// the odd 9 give a count. Type 7 ignores its interval of 4 and goes out as weekly with interval 1.
// The lambda's names become test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Types, BuildGraphRecurrenceTable,
    ::testing::Values(
        RecurrenceCase{"AbsoluteYearly", 1, 1, 5, 3, 0, 0, 0, 4, "",
                       R"({"pattern": {"type": "absoluteYearly", "interval": 1, "dayOfMonth": 5, "month": 3},
                           "range": {"type": "numbered", "startDate": "2024-03-05", "numberOfOccurrences": 4}})"},
        RecurrenceCase{"RelativeYearlyLastWeekday", 2, 1, 0, 11, 16, -1, 2, 0, "",
                       R"({"pattern": {"type": "relativeYearly", "interval": 1, "month": 11, "daysOfWeek": ["Thursday"],
                           "index": "last"}, "range": {"type": "noEnd", "startDate": "2024-03-05"}})"},
        RecurrenceCase{"AbsoluteMonthlyToADate", 3, 2, 15, 0, 0, 0, 1, 0, "",
                       R"({"pattern": {"type": "absoluteMonthly", "interval": 2, "dayOfMonth": 15},
                           "range": {"type": "endDate", "startDate": "2024-03-05", "endDate": "2024-12-31"}})"},
        RecurrenceCase{"RelativeMonthlySecondTuesday", 4, 1, 0, 0, 4, 2, 0, 6, "",
                       R"({"pattern": {"type": "relativeMonthly", "interval": 1, "daysOfWeek": ["Tuesday"],
                           "index": "second"},
                           "range": {"type": "numbered", "startDate": "2024-03-05", "numberOfOccurrences": 6}})"},
        RecurrenceCase{
            "WeeklyWithTheItemsZone", 5, 0, 0, 0, 2 | 8 | 64, 0, 2, 0, "(UTC-08:00) Pacific Time (US & Canada)",
            R"({"pattern": {"type": "weekly", "interval": 1, "daysOfWeek": ["Monday", "Wednesday", "Saturday"]},
                           "range": {"type": "noEnd", "startDate": "2024-03-05",
                                     "recurrenceTimeZone": "Pacific Standard Time"}})"},
        RecurrenceCase{"Daily", 6, 3, 0, 0, 0, 0, 0, 10, "",
                       R"({"pattern": {"type": "daily", "interval": 3},
                           "range": {"type": "numbered", "startDate": "2024-03-05", "numberOfOccurrences": 10}})"},
        RecurrenceCase{"EveryWeekdayIsWeeklyMondayToFriday", 7, 4, 0, 0, 0, 0, 2, 0, "",
                       R"({"pattern": {"type": "weekly", "interval": 1,
                           "daysOfWeek": ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday"]},
                           "range": {"type": "noEnd", "startDate": "2024-03-05"}})"},
        RecurrenceCase{"AnOddEndTypeIsNumberedWithItsCount", 6, 1, 0, 0, 0, 0, 9, 3, "",
                       R"({"pattern": {"type": "daily", "interval": 1},
                           "range": {"type": "numbered", "startDate": "2024-03-05", "numberOfOccurrences": 3}})"},
        RecurrenceCase{"AnUnknownTypeHasNoRecurrence", 8, 1, 0, 0, 0, 0, 0, 3, "", nullptr}),
    [](const ::testing::TestParamInfo<RecurrenceCase> &info) { return std::string(info.param.name); });

// A timed series without a zone name takes the job's zone (here New
// York) for its start, end and range, so that it recurs on that clock; an
// entry's own zone comes first; an all-day series and a single entry stay
// in UTC, as does everything of a job whose clock is UTC.
TEST(BuildGraphEvent, ATimedSeriesGoesInItsZoneOrTheJobs) {
    // Must exist before the zone is looked up on the next line, and stays alive to the end of the
    // test.
    test::EngineJob job; // the engine's zone database
    const Result<platform::ZoneRules> newYork = platform::zoneRulesForIanaZone("America/New_York");
    // Stops the test here, because the loop calls newYork.value(), which needs a result.
    ASSERT_TRUE(newYork) << "the zone database lacks America/New_York";
    // On 5 March 2024 both American zones are still on standard time, so 09:30 UTC is 04:30 in New
    // York (five hours back) and 01:30 in the Pacific zone (eight hours back). The all-day row
    // keeps the 09:30 and 10:00 of the fixture, of which only the date is left, the same for start
    // and end.
    struct Case {
        const char *name;
        bool jobInNewYork;
        int recurType, allDay;
        const char *zoneName;
        const char *start, *end; // the expected members
        const char *recurrenceZone;
    } cases[] = {
        {"series, job zone", true, RecurWeekly, 0, "",
         R"({"dateTime": "2024-03-05T04:30:00.0000000", "timeZone": "Eastern Standard Time"})",
         R"({"dateTime": "2024-03-05T05:00:00.0000000", "timeZone": "Eastern Standard Time"})",
         "Eastern Standard Time"},
        {"series, own zone", true, RecurWeekly, 0, "(UTC-08:00) Pacific Time (US & Canada)",
         R"({"dateTime": "2024-03-05T01:30:00.0000000", "timeZone": "Pacific Standard Time"})",
         R"({"dateTime": "2024-03-05T02:00:00.0000000", "timeZone": "Pacific Standard Time"})",
         "Pacific Standard Time"},
        {"series, UTC job", false, RecurWeekly, 0, "",
         R"({"dateTime": "2024-03-05T09:30:00.0000000", "timeZone": "UTC"})",
         R"({"dateTime": "2024-03-05T10:00:00.0000000", "timeZone": "UTC"})", nullptr},
        {"all-day series", true, RecurDaily, 1, "", R"({"dateTime": "2024-03-05", "timeZone": "UTC"})",
         R"({"dateTime": "2024-03-05", "timeZone": "UTC"})", nullptr},
        {"single entry", true, 0, 0, "", R"({"dateTime": "2024-03-05T09:30:00.0000000", "timeZone": "UTC"})",
         R"({"dateTime": "2024-03-05T10:00:00.0000000", "timeZone": "UTC"})", nullptr},
    };
    for (const Case &c : cases) {
        EventRecord entry;
        ItemFields &f = entry.fields();
        f.RecurType = static_cast<std::int16_t>(c.recurType);
        f.AllDay = c.allDay;
        // Bit 4 is Tuesday, the weekday of 5 March 2024, so the weekly series falls on its own
        // start date.
        f.DaysOfWeek = 4;
        f.EndType = RecurNoEnd;
        (void)record::setText(f.TimeZoneName, c.zoneName);
        platform::FixedTimeZoneSource zone(c.jobInNewYork ? newYork.value()
                                                          : platform::zoneRulesFromPosix("UTC0").value());
        platform::setTimeZoneSource(&zone);
        connector::JsonPointer event = entry.event();
        platform::setTimeZoneSource(nullptr);
        EXPECT_TRUE(sameJson(member(event.get(), "start"), c.start)) << c.name;
        EXPECT_TRUE(sameJson(member(event.get(), "end"), c.end)) << c.name;
        // The single entry has no recurrence; the nested lookups then yield null all the way down,
        // which is what its row expects.
        const cJSON *range = member(member(event.get(), "recurrence"), "range");
        const cJSON *recurrenceZone = member(range, "recurrenceTimeZone");
        if (c.recurrenceZone) {
            EXPECT_STREQ(cJSON_GetStringValue(recurrenceZone), c.recurrenceZone) << c.name;
            // RecurrenceStartDate is not set in this test, yet the range must begin on the date of
            // the entry's start.
            EXPECT_STREQ(cJSON_GetStringValue(member(range, "startDate")), "2024-03-05") << c.name;
        } else {
            EXPECT_EQ(recurrenceZone, nullptr) << c.name;
        }
    }
}

// An empty mask is a success that leaves the object untouched, not an error. The same object then
// takes 127, the sum of all seven bits, and the days come out from Sunday to Saturday.
TEST(AddJsonDaysOfWeek, AddsNothingForAnEmptyMask) {
    connector::JsonPointer object(cJSON_CreateObject());
    EXPECT_TRUE(AddJsonDaysOfWeek(object.get(), 0));
    EXPECT_TRUE(sameJson(object.get(), "{}"));
    EXPECT_TRUE(AddJsonDaysOfWeek(object.get(), 127));
    EXPECT_TRUE(sameJson(object.get(), R"({"daysOfWeek": ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
        "Friday", "Saturday"]})"));
}

// The last argument picks the breakout by its index, here the first and only one. The change holds
// just the new times, and these are written without the seven decimals that whole events have.
TEST(BuildGraphInstanceChange, ReTimesATimedAndAnAllDayOccurrence) {
    EventRecord timed;
    BreakoutRecord &moved = timed.breakout();
    moved.Start = utc(2024, 3, 12, 11, 0);
    moved.End = utc(2024, 3, 12, 12, 15);
    EXPECT_TRUE(sameJson(connector::parseJson(BuildGraphInstanceChange(timed.state, timed.record(), 0)).get(),
                         R"({"start": {"dateTime": "2024-03-12T11:00:00", "timeZone": "UTC"},
                             "end": {"dateTime": "2024-03-12T12:15:00", "timeZone": "UTC"}})"));

    // An all-day occurrence of a mailbox at GMT+2: local midnight of the
    // 14th is 22:00 of the 13th in UTC; moved back it is that date.
    EventRecord allDay;
    allDay.fields().AllDay = 1;
    // The offset is in minutes: 120 is two hours.
    allDay.state.logon.gMailboxGmtOffset = 120;
    BreakoutRecord &day = allDay.breakout();
    // Two hours back from 01:00 on the 14th is 23:00 on the 13th, hence the expected date. End is
    // left unset, and the change then has no "end" member at all.
    day.Start = utc(2024, 3, 14, 1, 0);
    EXPECT_TRUE(sameJson(connector::parseJson(BuildGraphInstanceChange(allDay.state, allDay.record(), 0)).get(),
                         R"({"start": {"dateTime": "2024-03-13", "timeZone": "UTC"}})"));
}

TEST(BuildGraphEvent, TextsJsonMustEscapeAndFiveThousandAttendeesStayValidJson) {
    EventRecord entry;
    // Holds a quote, a backslash, two control characters, a tab and multi-byte UTF-8. A hex escape
    // in C++ takes in every hex digit that follows, so the character after each one here must not
    // be a hex digit.
    const std::string title = "Quote \" back\\slash \x01\x1f tab\t \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    (void)record::setText(entry.fields().Title, title);
    (void)record::setText(entry.fields().Location, "line\nbreak");
    (void)record::setText(entry.fields().OrganizerAddress, "ann@contoso.example");
    // Each name holds a quote too, so escaping is tested in the attendees as well as in the title.
    for (int i = 0; i < 5000; ++i)
        entry.recipient(RecipTo, "N\"" + std::to_string(i), "n" + std::to_string(i) + "@contoso.example");
    connector::JsonPointer event = entry.event();
    // Stops here if the output could not be parsed, since the checks below would then say nothing
    // useful.
    ASSERT_TRUE(event);
    // The title must come back byte for byte, which shows that it was escaped once and not twice,
    // and that the UTF-8 was left intact.
    EXPECT_EQ(cJSON_GetStringValue(member(event.get(), "subject")), title);
    EXPECT_STREQ(cJSON_GetStringValue(member(member(event.get(), "location"), "displayName")), "line\nbreak");
    const cJSON *attendees = member(event.get(), "attendees");
    // The count is asserted before the last element, index 4999, is read; its name shows that the
    // order was kept to the end.
    ASSERT_EQ(cJSON_GetArraySize(attendees), 5000);
    EXPECT_STREQ(cJSON_GetStringValue(member(member(cJSON_GetArrayItem(attendees, 4999), "emailAddress"), "name")),
                 "N\"4999");
}

} // namespace
} // namespace qp::ews
