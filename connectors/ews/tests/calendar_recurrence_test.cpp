// ReadRecurrence on calendar entries as the transport stores them: each
// pattern and range, the MeetingTimeZone's transition rules that must not
// answer for the pattern, the week index, end dates in their own offset,
// the last occurrence as the end of a counted series, and what it cannot
// carry.
#include <gtest/gtest.h>

#include <string>

#include "base/file_handle.h"
#include "connectors/ews/calendar_recurrence.h"
#include "connectors/ews/tests/stored_answers.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"
#include "tests/support/utc_times.h"

namespace qp::ews::test {
namespace {

using qp::test::utcText;

// One calendar entry and what ReadRecurrence must make of it. The test builds the entry's XML from
// type and recurrence, and compares the filled record with fields, until and problem.
struct RecurrenceCase {
    const char *name;
    std::string recurrence; // the elements after CalendarItemType
    // The rows of kCases are filled by position, so they have to spell out the type to reach the
    // members after it, although it has a default.
    const char *type = "RecurringMaster";
    // RecurType Interval Index DaysOfWeek Month Day EndType Occurrences
    const char *fields;
    // 16010101T0000Z is the zero point of FILETIME and stands for an UntilDate that was not
    // filled, as in a series without an end.
    const char *until; // utcText of UntilDate
    // Left empty, it demands that no problem is reported.
    const char *problem = "";
};
// GoogleTest looks this function up by the argument's namespace, so it must stay beside the
// struct. Failures then show the case name and not the raw bytes.
void PrintTo(const RecurrenceCase &c, std::ostream *out) { *out << c.name; }

// Holds two RelativeYearlyRecurrence elements, the same name a yearly pattern uses. A reader that
// took one of them for the pattern would give the weekly case RecurType 2 instead of 5.
const std::string kMeetingTimeZone =
    "<t:MeetingTimeZone TimeZoneName=\"Eastern Standard Time\"><t:BaseOffset>PT5H</t:BaseOffset><t:Standard>"
    "<t:Offset>PT0M</t:Offset><t:RelativeYearlyRecurrence><t:DaysOfWeek>Sunday</t:DaysOfWeek><t:DayOfWeekIndex>"
    "First</t:DayOfWeekIndex><t:Month>November</t:Month></t:RelativeYearlyRecurrence><t:Time>02:00:00</t:Time>"
    "</t:Standard><t:Daylight><t:Offset>-PT60M</t:Offset><t:RelativeYearlyRecurrence><t:DaysOfWeek>Sunday"
    "</t:DaysOfWeek><t:DayOfWeekIndex>Second</t:DayOfWeekIndex><t:Month>March</t:Month>"
    "</t:RelativeYearlyRecurrence><t:Time>02:00:00</t:Time></t:Daylight></t:MeetingTimeZone>";

std::string recurrence(const std::string &pattern, const std::string &range) {
    return "<t:Recurrence>" + pattern + range + "</t:Recurrence>";
}
// A counted range has no end date of its own; the daily case takes UntilDate from the last
// occurrence in kLast.
const std::string kTenTimes = "<t:NumberedRecurrence><t:StartDate>2024-03-04-05:00</t:StartDate>"
                              "<t:NumberOfOccurrences>10</t:NumberOfOccurrences></t:NumberedRecurrence>";
// The tenth day from 4 March is 13 March, and its Start is the UntilDate the daily case expects.
// The weekly case carries this element too, but there the end date must win.
const std::string kLast = "<t:LastOccurrence><t:ItemId Id=\"l\" ChangeKey=\"c\"/><t:Start>2024-03-13T13:00:00Z"
                          "</t:Start><t:End>2024-03-13T14:00:00Z</t:End><t:OriginalStart>2024-03-13T13:00:00Z"
                          "</t:OriginalStart></t:LastOccurrence>";
const std::string kNoEnd = "<t:NoEndRecurrence><t:StartDate>2024-03-04-05:00</t:StartDate></t:NoEndRecurrence>";

// DaysOfWeek is a bit mask from Sunday as 1, so Monday and Wednesday give 2 + 8 = 10 and Friday
// gives 32. EndType is 0 for a count, 1 for an end date and 2 for no end. The end date
// 2024-03-29-04:00 means 23:59 at that offset, which is 03:59 UTC on the 30th. The two rows with a
// problem still expect the other fields to be filled. The strings used here must be defined above
// the table, since initialisation follows their order in the file.
const RecurrenceCase kCases[] = {
    {"Single", "", "Single", "0 0 0 0 0 0 0 0", "16010101T0000Z"},
    {"DailyTenTimes",
     recurrence("<t:DailyRecurrence><t:Interval>1</t:Interval></t:DailyRecurrence>", kTenTimes) + kLast,
     "RecurringMaster", "6 1 0 0 0 0 0 10", "20240313T1300Z"},
    {"WeeklyBesideMeetingTimeZone",
     recurrence("<t:WeeklyRecurrence><t:Interval>2</t:Interval><t:DaysOfWeek>Monday Wednesday</t:DaysOfWeek>"
                "</t:WeeklyRecurrence>",
                "<t:EndDateRecurrence><t:StartDate>2024-03-04-05:00</t:StartDate><t:EndDate>2024-03-29-04:00"
                "</t:EndDate></t:EndDateRecurrence>") +
         kLast + kMeetingTimeZone,
     "RecurringMaster", "5 2 0 10 0 0 1 0", "20240330T0359Z"},
    {"RelativeMonthlyLast",
     recurrence("<t:RelativeMonthlyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Friday</t:DaysOfWeek>"
                "<t:DayOfWeekIndex>Last</t:DayOfWeekIndex></t:RelativeMonthlyRecurrence>",
                kNoEnd),
     "RecurringMaster", "4 1 5 32 0 0 2 0", "16010101T0000Z"},
    {"AbsoluteMonthly",
     recurrence("<t:AbsoluteMonthlyRecurrence><t:Interval>3</t:Interval><t:DayOfMonth>15</t:DayOfMonth>"
                "</t:AbsoluteMonthlyRecurrence>",
                kNoEnd),
     "RecurringMaster", "3 3 0 0 0 15 2 0", "16010101T0000Z"},
    {"RelativeYearly",
     recurrence("<t:RelativeYearlyRecurrence><t:DaysOfWeek>Thursday</t:DaysOfWeek><t:DayOfWeekIndex>Fourth"
                "</t:DayOfWeekIndex><t:Month>November</t:Month></t:RelativeYearlyRecurrence>",
                kNoEnd),
     "RecurringMaster", "2 0 4 16 11 0 2 0", "16010101T0000Z"},
    {"AbsoluteYearly",
     recurrence("<t:AbsoluteYearlyRecurrence><t:DayOfMonth>4</t:DayOfMonth><t:Month>July</t:Month>"
                "</t:AbsoluteYearlyRecurrence>",
                kNoEnd),
     "RecurringMaster", "1 0 0 0 7 4 2 0", "16010101T0000Z"},
    {"WeekIndexOutsideTheFiveWords",
     recurrence("<t:RelativeMonthlyRecurrence><t:Interval>1</t:Interval><t:DaysOfWeek>Friday</t:DaysOfWeek>"
                "<t:DayOfWeekIndex>Fifth</t:DayOfWeekIndex></t:RelativeMonthlyRecurrence>",
                kNoEnd),
     "RecurringMaster", "4 1 0 32 0 0 2 0", "16010101T0000Z",
     "its DayOfWeekIndex \"Fifth\" names no week of the month"},
    {"EndDateThatIsNoDate",
     recurrence("<t:DailyRecurrence><t:Interval>1</t:Interval></t:DailyRecurrence>",
                "<t:EndDateRecurrence><t:StartDate>2024-03-04-05:00</t:StartDate><t:EndDate>2024/03/29"
                "</t:EndDate></t:EndDateRecurrence>"),
     "RecurringMaster", "6 1 0 0 0 0 1 0", "16010101T0000Z", "its recurrence EndDate \"2024/03/29\" is no date"},
};

// GoogleTest builds a new fixture for each case, so no stored answer or job state passes from one
// case to the next.
class ReadRecurrenceTest : public ::testing::TestWithParam<RecurrenceCase> {
protected:
    qp::test::EngineJob job_;
    qp::test::TempDir dir_;
};

TEST_P(ReadRecurrenceTest, FillsTheSeriesFields) {
    const RecurrenceCase &c = GetParam();
    const std::string item = "<t:CalendarItem><t:ItemId Id=\"a\" ChangeKey=\"b\"/><t:Subject>S</t:Subject>"
                             "<t:Start>2024-03-04T14:00:00Z</t:Start><t:CalendarItemType>" +
                             std::string(c.type) + "</t:CalendarItemType>" + c.recurrence + "</t:CalendarItem>";
    const std::string answer = envelope("GetItem", itemMessage(item));
    const std::string path = dir_.file("calendar.xml");
    // The answer goes to disk and is read back, so that ReadRecurrence gets the text in its stored
    // layout and not the XML as built above.
    storeAnswer(answer, {answer.size()}, path);
    const std::string text = qp::test::readFile(path);
    TestRecord record;
    RecurrenceProblem problem;
    (void)ReadRecurrence(text, *record, problem);
    const ItemFields &f = record->Fields;
    char fields[128];
    // The order must match the one noted at RecurrenceCase::fields. Eight ints of at most 11
    // characters, seven spaces and the final null take 96 bytes, so 128 are enough.
    std::snprintf(fields, sizeof fields, "%d %d %d %d %d %d %d %d", f.RecurType, f.Interval, f.Index, f.DaysOfWeek,
                  f.Month, f.Day, f.EndType, f.Occurrences);
    // The std::string makes this compare the text; two char pointers would be compared by address.
    EXPECT_EQ(std::string(fields), c.fields);
    EXPECT_EQ(utcText(f.UntilDate), c.until);
    EXPECT_EQ(problem.text, c.problem);
}

// The case name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ReadRecurrenceTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::ews::test
