// Recurring events in a calendar folder: one record per series with its
// changed and cancelled instances (wherever they stand in the file) and its
// EXDATE values as breakouts, the span of a long first instance, and the
// caps on series and instances per file.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "connectors/qppop/tests/calendar_folder_world.h"
#include "qp/codes.h"

namespace qp::qppop::test {
namespace {

// A weekly New York series on Thursdays at 09:00, from 4 January 2024.
const std::string kSeries = "BEGIN:VEVENT\nUID:weekly-1\nSUMMARY:Standup\n"
                            "DTSTART;TZID=America/New_York:20240104T090000\n"
                            "DTEND;TZID=America/New_York:20240104T100000\n"
                            "RRULE:FREQ=WEEKLY;COUNT=20\n"
                            "END:VEVENT\n";
// The 11 January instance moved to 11:00.
const std::string kMoved = "BEGIN:VEVENT\nUID:weekly-1\nSUMMARY:Standup (moved)\n"
                           "RECURRENCE-ID;TZID=America/New_York:20240111T090000\n"
                           "DTSTART;TZID=America/New_York:20240111T110000\n"
                           "DTEND;TZID=America/New_York:20240111T120000\n"
                           "END:VEVENT\n";
// The 18 January instance cancelled.
const std::string kCancelled = "BEGIN:VEVENT\nUID:weekly-1\nSUMMARY:Standup\nSTATUS:CANCELLED\n"
                               "RECURRENCE-ID;TZID=America/New_York:20240118T090000\n"
                               "DTSTART;TZID=America/New_York:20240118T090000\n"
                               "DTEND;TZID=America/New_York:20240118T100000\n"
                               "END:VEVENT\n";
const std::string kMovedBreakout = "0|20240111T1400Z|20240111T1600Z|20240111T1700Z";
const std::string kCancelledBreakout = "1|20240118T1400Z";

std::string withExdates(const std::string &lines) {
    std::string series = kSeries;
    series.insert(series.find("END:VEVENT"), lines);
    return series;
}

TEST_F(CalendarFolderTest, ChangedInstancesAfterTheEventBecomeItsBreakouts) {
    addFile("00000001.eml", calendarMessage(icalendar(kSeries + kMoved + kCancelled)));
    const auto result = read();
    // The series waits for the second pass; each instance is taken into it.
    EXPECT_EQ(reasons(), (std::vector<int>{StatusNotWritten, StatusNotWritten, StatusNotWritten, StatusWritten}));
    EXPECT_EQ(result.itemsOut, 1);
    ASSERT_EQ(written().size(), 1u);
    const WrittenEntry &e = written()[0];
    EXPECT_EQ(e.title, "Standup");
    EXPECT_EQ(e.recurType, RecurWeekly);
    EXPECT_EQ(e.start, "20240104T1400Z");
    EXPECT_EQ(e.end, "20240104T1500Z");
    EXPECT_EQ(e.breakouts, (std::vector<std::string>{kMovedBreakout, kCancelledBreakout}));
    EXPECT_TRUE(job_.logHas("Processing recurring events, nRules=1"));
}

// An instance met before its event keeps its place in the series.
TEST_F(CalendarFolderTest, AChangedInstanceBeforeItsEventIsKept) {
    addFile("00000001.eml", calendarMessage(icalendar(kMoved + kSeries + kCancelled)));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 1);
    ASSERT_EQ(written().size(), 1u);
    EXPECT_EQ(written()[0].breakouts, (std::vector<std::string>{kMovedBreakout, kCancelledBreakout}));
    EXPECT_EQ(reasons().back(), StatusWritten);
    EXPECT_TRUE(job_.logHas("1 breakout events processed"));
}

// Without its event, a changed instance is an entry of its own, never a
// breakout of itself.
TEST_F(CalendarFolderTest, ChangedInstancesWithoutTheirEventAreWrittenAsEntries) {
    addFile("00000001.eml", calendarMessage(icalendar(kMoved + kCancelled)));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 2);
    ASSERT_EQ(written().size(), 2u);
    EXPECT_EQ(written()[0].start, "20240111T1600Z");
    EXPECT_EQ(written()[1].start, "20240118T1400Z");
    for (const WrittenEntry &e : written()) {
        EXPECT_EQ(e.recurType, 0);
        EXPECT_TRUE(e.breakouts.empty());
    }
    EXPECT_EQ(reasons(), (std::vector<int>{StatusWritten, StatusWritten}));
}

// EXDATEs are read in the event's zone, winter and summer alike; one that
// names a changed instance adds nothing, one given twice adds two.
TEST_F(CalendarFolderTest, ExdatesBecomeDeletedBreakoutsInTheEventsZone) {
    const std::string series = withExdates("EXDATE;TZID=America/New_York:20240125T090000\n"
                                           "EXDATE;TZID=America/New_York:20240404T090000\n"
                                           "EXDATE;TZID=America/New_York:20240111T090000\n"
                                           "EXDATE;TZID=America/New_York:20240201T090000,20240201T090000\n");
    addFile("00000001.eml", calendarMessage(icalendar(series + kMoved)));
    (void)read();
    ASSERT_EQ(written().size(), 1u);
    EXPECT_EQ(written()[0].breakouts, (std::vector<std::string>{kMovedBreakout, "1|20240125T1400Z", "1|20240404T1300Z",
                                                                "1|20240201T1400Z", "1|20240201T1400Z"}));
}

// Dates an RDATE adds to a series reach the writer as single entries with
// the series' fields: a single date, a list and a period (with its own
// end); one on an instance of the rule, or on a deleted one, adds nothing.
TEST_F(CalendarFolderTest, AddedDatesBecomeSingleEntriesOfTheSeries) {
    const std::string series = withExdates("LOCATION:Room 4\n"
                                           "RDATE;TZID=America/New_York:20240111T090000\n"
                                           "RDATE;TZID=America/New_York:20240112T090000,20240113T093000\n"
                                           "RDATE;VALUE=PERIOD:20240114T150000Z/20240114T170000Z\n"
                                           "EXDATE;TZID=America/New_York:20240125T090000\n"
                                           "RDATE:20240125T140000Z\n");
    addFile("00000001.eml", calendarMessage(icalendar(series)));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 4);
    ASSERT_EQ(written().size(), 4u);
    EXPECT_EQ(written()[0].recurType, RecurWeekly);
    EXPECT_EQ(written()[0].breakouts, (std::vector<std::string>{"1|20240125T1400Z"}));
    const std::vector<std::pair<std::string, std::string>> singles = {{"20240112T1400Z", "20240112T1500Z"},
                                                                      {"20240113T1430Z", "20240113T1530Z"},
                                                                      {"20240114T1500Z", "20240114T1700Z"}};
    for (std::size_t i = 0; i < singles.size(); ++i) {
        const WrittenEntry &e = written()[i + 1];
        SCOPED_TRACE(e.start);
        EXPECT_EQ(e.recurType, 0);
        EXPECT_EQ(e.title, "Standup");
        EXPECT_EQ(e.location, "Room 4");
        EXPECT_EQ(e.start, singles[i].first);
        EXPECT_EQ(e.end, singles[i].second);
        EXPECT_TRUE(e.breakouts.empty());
    }
    EXPECT_EQ(reasons().back(), StatusWritten);
    EXPECT_TRUE(job_.logHas("QP Info: event Standup: 3 added date(s) (RDATE) written as single entries, 2 already "
                            "among its instances"));
}

// An entry without a rule and with an RDATE is its start and that date.
TEST_F(CalendarFolderTest, AnEntryWithoutARuleKeepsItsAddedDates) {
    addFile("00000001.eml", calendarMessage(icalendar("BEGIN:VEVENT\nUID:twice\nSUMMARY:Twice\n"
                                                      "DTSTART;TZID=America/New_York:20240104T090000\n"
                                                      "DTEND;TZID=America/New_York:20240104T100000\n"
                                                      "RDATE;TZID=America/New_York:20240104T090000,20240201T090000\n"
                                                      "END:VEVENT\n")));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 2);
    ASSERT_EQ(written().size(), 2u);
    EXPECT_EQ(written()[0].start, "20240104T1400Z");
    EXPECT_EQ(written()[1].start, "20240201T1400Z");
    EXPECT_EQ(written()[1].end, "20240201T1500Z");
    EXPECT_TRUE(job_.logHas("QP Info: event Twice: 1 added date(s) (RDATE) written as single entries, 1 already "
                            "among its instances"));
}

// Whether an added date is an instance of the rule is the rule's own
// answer, however far past the expansion's horizon the date lies: here
// /D41 puts the horizon before every series' start, so that an expansion
// gives no instance but the first.
class AddedDatesPastTheHorizon : public CalendarFolderTest {
protected:
    AddedDatesPastTheHorizon() : CalendarFolderTest("/D41^-3000000") {}
};

TEST_F(AddedDatesPastTheHorizon, AreTestedAgainstTheRuleItself) {
    // kSeries' 3rd and 11th instances (the 11th after the March change),
    // and the Thursday after its 20th and last: only that one is added.
    const std::string series = withExdates("RDATE;TZID=America/New_York:20240118T090000,20240314T090000\n"
                                           "RDATE;TZID=America/New_York:20240523T090000\n");
    // A daily series without an end in UTC, and two dates in 2090: an
    // instance at 09:00 and a time between two instances.
    const std::string daily = "BEGIN:VEVENT\nUID:daily-1\nSUMMARY:Daily\nDTSTART:20240101T090000Z\n"
                              "DTEND:20240101T093000Z\nRRULE:FREQ=DAILY\n"
                              "RDATE:20900101T090000Z,20900101T120000Z\nEND:VEVENT\n";
    addFile("00000001.eml", calendarMessage(icalendar(series + daily)));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 4);
    std::vector<std::string> starts;
    for (const WrittenEntry &e : written())
        starts.push_back(e.title + "|" + std::to_string(e.recurType) + "|" + e.start);
    EXPECT_EQ(starts, (std::vector<std::string>{"Standup|5|20240104T1400Z", "Standup|0|20240523T1300Z",
                                                "Daily|6|20240101T0900Z", "Daily|0|20900101T1200Z"}));
    EXPECT_TRUE(job_.logHas("QP Info: event Standup: 1 added date(s) (RDATE) written as single entries, 2 already "
                            "among its instances"));
    EXPECT_TRUE(job_.logHas("QP Info: event Daily: 1 added date(s) (RDATE) written as single entries, 1 already "
                            "among its instances"));
}

struct SpanCase {
    const char *name;
    const char *start, *end; // DTSTART and DTEND in UTC
    std::string writtenEnd;
};
void PrintTo(const SpanCase &c, std::ostream *out) { *out << c.name; }

class SeriesSpan : public CalendarFolderTest, public ::testing::WithParamInterface<SpanCase> {};

// A first instance longer than a week is the span of the series: the
// instance keeps the times of day of DTSTART and DTEND.
TEST_P(SeriesSpan, ALongFirstInstanceKeepsOnlyItsTimesOfDay) {
    const SpanCase &c = GetParam();
    addFile("00000001.eml",
            calendarMessage(icalendar(std::string("BEGIN:VEVENT\nUID:span\nSUMMARY:Span\nDTSTART:") + c.start +
                                      "\nDTEND:" + c.end + "\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n")));
    (void)read();
    ASSERT_EQ(written().size(), 1u);
    EXPECT_EQ(written()[0].end, c.writtenEnd);
}

INSTANTIATE_TEST_SUITE_P(
    Spans, SeriesSpan,
    ::testing::Values(SpanCase{"ThreeDaysStay", "20240110T090000Z", "20240113T090000Z", "20240113T0900Z"},
                      SpanCase{"TenDaysMorning", "20240110T090000Z", "20240120T103000Z", "20240110T1030Z"},
                      SpanCase{"TenDaysOverMidnight", "20240110T230000Z", "20240120T010000Z", "20240111T0100Z"}),
    [](const auto &info) { return std::string(info.param.name); });

// Past 3,000 series in a file, a further one is written at once; every
// series reaches the writer once.
TEST_F(CalendarFolderTest, SeriesPastTheSlotCapAreWrittenAtOnce) {
    std::string entries;
    for (int i = 0; i <= calendarfiles::kMaxRecurringEvents; ++i)
        entries += "BEGIN:VEVENT\nUID:s" + std::to_string(i) + "\nSUMMARY:S" + std::to_string(i) +
                   "\nDTSTART:20240110T140000Z\nDTEND:20240110T150000Z\nRRULE:FREQ=DAILY;COUNT=2\nEND:VEVENT\n";
    addFile("00000001.eml", calendarMessage(icalendar(entries)));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, calendarfiles::kMaxRecurringEvents + 1);
    ASSERT_EQ(written().size(), static_cast<std::size_t>(calendarfiles::kMaxRecurringEvents + 1));
    EXPECT_EQ(written()[0].title, "S3000"); // written in the first pass
    EXPECT_EQ(written()[1].title, "S0");
}

// Past 512 changed instances of one event, a further one is written as an
// entry of its own.
TEST_F(CalendarFolderTest, ChangedInstancesPastTheCapAreWrittenAsEntries) {
    std::string entries = kSeries;
    const int count = calendarfiles::kMaxChangedInstances + 1;
    for (int i = 0; i < count; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2024%02d%02dT090000", 1 + i / 28, 1 + i % 28);
        entries += std::string("BEGIN:VEVENT\nUID:weekly-1\nRECURRENCE-ID;TZID=America/New_York:") + stamp +
                   "\nDTSTART;TZID=America/New_York:" + stamp + "\nDTEND;TZID=America/New_York:" + stamp +
                   "\nEND:VEVENT\n";
    }
    addFile("00000001.eml", calendarMessage(icalendar(entries)));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 2);
    ASSERT_EQ(written().size(), 2u);
    EXPECT_TRUE(written()[0].breakouts.empty()); // the 513th, written at once
    EXPECT_EQ(written()[1].breakouts.size(), static_cast<std::size_t>(calendarfiles::kMaxChangedInstances));
}

// Recurring events without a UID are series of their own, each written.
TEST_F(CalendarFolderTest, SeriesWithoutAUidAreEachWritten) {
    std::string entries;
    for (const char *title : {"First", "Second"})
        entries += std::string("BEGIN:VEVENT\nSUMMARY:") + title +
                   "\nDTSTART:20240110T140000Z\nDTEND:20240110T150000Z\nRRULE:FREQ=DAILY;COUNT=2\nEND:VEVENT\n";
    addFile("00000001.eml", calendarMessage(icalendar(entries)));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 2);
    ASSERT_EQ(written().size(), 2u);
    EXPECT_EQ(written()[0].title, "First");
    EXPECT_EQ(written()[1].title, "Second");
}

// A calendar cut short: the entries before the cut are written, the cut one
// is not, and the reader goes on with the next file.
TEST_F(CalendarFolderTest, ACalendarWithoutItsEndKeepsTheCompleteEntries) {
    addFile("00000001.eml", calendarMessage("BEGIN:VCALENDAR\r\n" + kSeries + kMoved +
                                            "BEGIN:VEVENT\r\nUID:cut\r\n"
                                            "SUMMARY:Cut\r\nDTSTART:2024"));
    addFile("00000002.eml", calendarMessage(icalendar("BEGIN:VEVENT\nUID:b\nSUMMARY:Next\n"
                                                      "DTSTART:20240115T140000Z\nEND:VEVENT\n")));
    const auto result = read();
    EXPECT_EQ(result.itemsOut, 2);
    ASSERT_EQ(written().size(), 2u);
    EXPECT_EQ(written()[0].breakouts, std::vector<std::string>{kMovedBreakout});
    EXPECT_EQ(written()[1].title, "Next");
}

} // namespace
} // namespace qp::qppop::test
