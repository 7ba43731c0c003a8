// Date ranges: the range texts, the per-item tests of mail, calendar entries
// (with their recurrence) and tasks, the /MAXTMS size cap, the /D259 listing
// of changed and deleted instances, and the ranges shown at job start. The
// clock stands at 5 March 2024 14:07:03 UTC.
#include "engine/checks/date_checks.h"
#include "engine/job/engine_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>

#include "engine/record/message_record.h"
#include "engine/tests/engine_test_environment.h"
#include "engine/utilities/time_utils.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_job.h"

namespace qp::engine {
namespace {

using qp::record::setText;

// "M/D/Y h:m:s" as a UTC FILETIME; "" is the zero time.
FILETIME at(const std::string &text) {
    // The zero FILETIME stands for a date that isn't there: an entry without an until date, a
    // deleted instance without a new start, or the open start of an unrestricted range.
    if (text.empty())
        return FILETIME{};
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &month, &day, &year, &hour, &minute, &second);
    // A text that names no real calendar date gives an empty optional. The check below then fails
    // the test but lets it run on with the zero time, so a mistyped table row shows up with its
    // text.
    std::optional<FILETIME> ft = fileTimeFromCalendar(month, day, year, hour, minute, second);
    EXPECT_TRUE(ft.has_value()) << text;
    return ft.value_or(FILETIME{});
}

// Each test starts and ends with an emptied record, because the exported checks take no record
// argument and work on the job's own one. Tests therefore fill record_, set switches on
// currentJob() and call the export.
class DateChecks : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        // With HTML off the log lines are plain text, which the tests compare word for word.
        currentJob().log.settings.html = false;
        deallocateAll(currentJob().records, *record_, dir_.path(), currentJob().globals);
        // The running size total, and the fact that its cap was passed, carry over from item to
        // item in this state. A fresh one keeps one test's sizes out of the next.
        currentJob().dateChecks = DateCheckState{};
    }
    void TearDown() override {
        // The record is released while the base fixture is still set up, hence before its
        // TearDown.
        deallocateAll(currentJob().records, *record_, dir_.path(), currentJob().globals);
        test::EngineTest::TearDown();
    }
    // Fixed ticks of the test clock, for functions that take the time as an argument. Relative
    // ranges such as "+7" count from this moment, so their expected dates can be written out in
    // the tables.
    std::uint64_t now() const { return clock_.nowTicks(); }
    // The engine's record, which the exports test.
    MessageRecord *record_ = &currentJob().records.record;
};

// ---- Range texts ----

struct RangeCase {
    const char *name;
    const char *range;
    const char *date;
    bool inRange;
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the struct's raw bytes.
std::ostream &operator<<(std::ostream &out, const RangeCase &c) { return out << c.name; }

class RangeTexts : public DateChecks, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTexts, AdmitTheirDates) {
    const RangeCase &c = GetParam();
    EXPECT_EQ(DateInRange(at(c.date), c.range, false, now()), c.inRange) << c.range << " / " << c.date;
}

// Both ends are inclusive, but an end day without a time stops at 23:59:00, so 23:59:30 is already
// out. "D-" ends at midnight as D begins, and so drops D's morning. "+7" on 5 March runs from that
// day's midnight to 12 March 23:59:00, while "-3" starts on 2 March at midnight and stays open to
// 2100 instead of ending today.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeTexts,
    ::testing::Values(RangeCase{"EmptyTextFirstDay", "", "1/1/1601 00:00:00", true},
                      RangeCase{"EmptyTextLastMinute", "", "1/1/2100 23:59:00", true},
                      RangeCase{"EmptyTextAfter", "", "1/2/2100 00:00:00", false},
                      RangeCase{"ClosedStartDay", "1/1/2021-12/31/2021", "1/1/2021 00:00:00", true},
                      RangeCase{"ClosedBeforeStart", "1/1/2021-12/31/2021", "12/31/2020 23:59:59", false},
                      RangeCase{"ClosedEndMinute", "1/1/2021-12/31/2021", "12/31/2021 23:59:00", true},
                      RangeCase{"ClosedEndMinuteHasNoSeconds", "1/1/2021-12/31/2021", "12/31/2021 23:59:30", false},
                      RangeCase{"ClosedWithTimes", "1/1/2021:10:15-1/2/2021:11:45", "1/1/2021 10:15:00", true},
                      RangeCase{"ClosedWithTimesBefore", "1/1/2021:10:15-1/2/2021:11:45", "1/1/2021 10:14:59", false},
                      RangeCase{"ClosedWithTimesAfter", "1/1/2021:10:15-1/2/2021:11:45", "1/2/2021 11:45:01", false},
                      RangeCase{"UpToKeepsMidnight", "12/01/2020-", "12/1/2020 00:00:00", true},
                      RangeCase{"UpToDropsTheMorning", "12/01/2020-", "12/1/2020 08:00:00", false},
                      RangeCase{"UpToStartsIn1980", "12/01/2020-", "12/31/1979 23:59:59", false},
                      RangeCase{"UpToWithTime", "12/01/2020:08:30-", "12/1/2020 08:30:00", true},
                      RangeCase{"FromStartsAtMidnight", "12/01/2020+", "12/1/2020 00:00:00", true},
                      RangeCase{"FromDayBefore", "12/01/2020+", "11/30/2020 23:59:59", false},
                      RangeCase{"FromRunsTo2037", "12/01/2020+", "12/31/2037 23:59:00", true},
                      RangeCase{"FromEndsWith2037", "12/01/2020+", "1/1/2038 00:00:00", false},
                      RangeCase{"FromWithTime", "12/01/2020:08:30+", "12/1/2020 08:29:59", false},
                      RangeCase{"NextWeekFromTodayMidnight", "+7", "3/5/2024 00:00:00", true},
                      RangeCase{"NextWeekNotYesterday", "+7", "3/4/2024 23:59:59", false},
                      RangeCase{"NextWeekLastMinute", "+7", "3/12/2024 23:59:00", true},
                      RangeCase{"NextWeekDayAfter", "+7", "3/13/2024 00:00:00", false},
                      RangeCase{"LastThreeDaysFirstDay", "-3", "3/2/2024 00:00:00", true},
                      RangeCase{"LastThreeDaysBefore", "-3", "3/1/2024 23:59:59", false},
                      RangeCase{"LastThreeDaysRunTo2100", "-3", "1/1/2100 23:59:00", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A range text that can't be used must not fall back to admitting everything: it gives a reason
// and a range that no date fits. Impossible days (2/30), two-digit years and a lone sign fail on
// the end date, while a sign followed by zero or a non-number fails on the day count.
TEST_F(DateChecks, TextsWithoutAUsableRangeAreRefusedAndAdmitNothing) {
    struct Row {
        const char *range;
        const char *reason;
    };
    const Row rows[] = {
        {"1/1/2021", "no valid end date"},
        {"1/1/2021-2/30/2021", "no valid end date"},
        {"1/1/21-12/31/21", "no valid end date"},
        {"+", "no valid end date"},
        {"-", "no valid end date"},
        {"+0", "number of days must be 1 or more"},
        {"-0", "number of days must be 1 or more"},
        {"+x", "number of days must be 1 or more"},
    };
    for (const Row &row : rows) {
        DateRange range = dateRangeFromText(row.range, now());
        EXPECT_NE(range.refusal.find(row.reason), std::string::npos) << row.range << ": " << range.refusal;
        // A start after the end is what makes the refusal work: no date can be both at or after
        // the one and at or before the other, so callers that only compare dates reject every
        // item.
        EXPECT_GT(range.start, range.end) << row.range;
        for (const char *date : {"", "1/1/2021 00:00:00", "3/5/2024 12:00:00"})
            EXPECT_FALSE(DateInRange(at(date), row.range, false, now())) << row.range << " / " << date;
        // The third argument switches date checking off and wins even over a refused text.
        EXPECT_TRUE(DateInRange(at("1/1/2021 00:00:00"), row.range, true, now())) << "/NODATECK admits every date";
    }
}

TEST_F(DateChecks, GetDateRangeGivesEachKindItsOwnRange) {
    currentJob().switches.messageDateRange = "1/1/2021-12/31/2021";
    currentJob().switches.calendarDateRange = "+7";
    currentJob().switches.taskDateRange = "+0";
    currentJob().switches.allDateRange = "6/1/2020-6/30/2020";
    struct Row {
        int kind;
        const char *start;
        const char *end;
    };
    // Kind 1 shows the relative range: 5 March plus 7 days ends on 12 March at 23:59. Kind 9,
    // which has no switch of its own, gets the same unrestricted range as a kind whose switch is
    // unset, with the zero time as its start.
    const Row rows[] = {
        {0, "1/1/2021 00:00:00", "12/31/2021 23:59:00"},
        {1, "3/5/2024 00:00:00", "3/12/2024 23:59:00"},
        {2, "1/1/2100 23:59:00", "1/1/1980 00:00:00"}, // refused: the start lies after the end
        {3, "", "1/1/2100 23:59:00"},                  // no /FILEDATE: /UADATE plays no part
        {9, "", "1/1/2100 23:59:00"},
    };
    for (const Row &row : rows) {
        // Both outputs begin at a value no row expects. Starting from zero, an export that left
        // the start untouched would still pass for kinds 3 and 9.
        FILETIME start{1, 1}, end{1, 1};
        // The return value is 0 for the refused range of kind 2 as well, so a caller learns of the
        // refusal only from the start lying after the end.
        EXPECT_EQ(com_GetDateRange(row.kind, &start, &end), 0);
        EXPECT_EQ(platform::toTicks(start), platform::toTicks(at(row.start))) << row.kind;
        EXPECT_EQ(platform::toTicks(end), platform::toTicks(at(row.end))) << row.kind;
    }
}

TEST_F(DateChecks, JobStartShowsTheSelectedRangesAndRefusesTheUnusable) {
    std::filesystem::create_directories(dir_.path() + "sys");
    std::filesystem::create_directories(dir_.path() + "work");
    char system[256], work[256];
    std::snprintf(system, sizeof system, "%s", (dir_.path() + "sys/").c_str());
    std::snprintf(work, sizeof work, "%s", (dir_.path() + "work/").c_str());
    // The parameter text is split at "^", and a switch that takes a value finds it in the next
    // field. Three usable ranges and two unusable ones are mixed on purpose.
    std::string parameters =
        "/LTEXT^/MSGDATE^1/1/2021-12/31/2021^/CALDATE^1/1/2021^/UADATE^+0^/FILEDATE^+7^/TASKDATE^12/01/2020-";
    // The parameters go in as a writable character buffer. Copying the string's characters leaves
    // out its terminator, so the null is added by hand.
    std::vector<char> text(parameters.begin(), parameters.end());
    text.push_back('\0');
    // Unusable ranges are logged as errors but don't stop the job from starting, hence the 0.
    ASSERT_EQ(com_Initialize(system, work, text.data(), (dir_.path() + "bin").c_str()), 0);

    std::vector<std::string> lines = logLines();
    // The lines come in the engine's own order (common, message, calendar, task, file), not in
    // that of the parameters. A refused range gives an error line in place of its "Selected" line.
    std::vector<std::string> expected = {
        "QP Error: Invalid date range for /UADATE: +0: the number of days must be 1 or more; every item it "
        "applies to is out of range",
        "Selected message date range: 01/01/2021 00:00:00 thru 12/31/2021 23:59:00",
        "QP Error: Invalid date range for /CALDATE: 1/1/2021: it has no valid end date (a range from a date on "
        "is written \"M/D/Y+\"); every item it applies to is out of range",
        "Selected task date range: 01/01/1980 00:00:00 thru 12/01/2020 00:00:00",
        "Selected file date range: 03/05/2024 00:00:00 thru 03/12/2024 23:59:00",
    };
    // Job start may log other lines first, so the block is located by its first line and must then
    // follow without a gap.
    auto first = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(first, lines.end()) << testing::PrintToString(lines);
    // Fatal on purpose: with fewer lines left, first plus five would run past the end of the
    // vector.
    ASSERT_GE(lines.end() - first, static_cast<long>(expected.size()));
    EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(expected.size())), expected);
    // One error each for /UADATE and /CALDATE.
    EXPECT_EQ(currentJob().log.errorCount, 2);
}

// ---- Items of each kind ----

struct CalendarCase {
    const char *name;
    int recurType; // 0: a single entry
    const char *start;
    // In the table, 0 ends the series by its count, 1 by its until date, and 2 leaves it without
    // end.
    int endType;
    int occurrences;
    int interval;
    // Empty when the entry has no until date. A plausible one counts even where endType is 0, as
    // PlausibleUntilBefore shows.
    const char *until;
    bool inRange;
};

std::ostream &operator<<(std::ostream &out, const CalendarCase &c) { return out << c.name; }

class CalendarEntries : public DateChecks, public ::testing::WithParamInterface<CalendarCase> {};

// The entry's start is handed over as the argument, while the recurrence is taken from the record,
// so both have to be filled before the call. A refused entry also raises the out-of-range counter
// by one.
TEST_P(CalendarEntries, AreInRangeWhenTheirSeriesOverlapsIt) {
    const CalendarCase &c = GetParam();
    currentJob().switches.calendarDateRange = "1/1/2021-12/31/2021";
    ItemFields &f = record_->Fields;
    f.ObjectType = ObjectCalendar;
    f.RecurType = static_cast<std::int16_t>(c.recurType);
    f.StartDate = at(c.start);
    f.EndType = c.endType;
    f.Occurrences = c.occurrences;
    f.Interval = c.interval;
    f.UntilDate = at(c.until);
    const FILETIME start = f.StartDate;
    EXPECT_EQ(com_Check_MaxCalDate(&start), c.inRange ? 1 : 0);
    EXPECT_EQ(currentJob().globals.calendarOutOfRange, c.inRange ? 0 : 1);
}

// What counts is the span of the series, not just its first date. Ten weekly instances from
// 10/1/2020 end on 12/3/2020, before the range; with an interval of 3 the tenth falls on 4/8/2021,
// inside it. An until date of 1/1/2021 before a start of 6/1/2021 doesn't empty the series: its
// first instance still counts.
INSTANTIATE_TEST_SUITE_P(
    Table, CalendarEntries,
    ::testing::Values(CalendarCase{"SingleInside", 0, "6/1/2021 10:00:00", 0, 0, 0, "", true},
                      CalendarCase{"SingleBefore", 0, "12/31/2020 10:00:00", 0, 0, 0, "", false},
                      CalendarCase{"WeeklyCountReachingIntoTheRange", 5, "1/7/2019 09:00:00", 0, 200, 1, "", true},
                      CalendarCase{"WeeklyCountEndingBefore", 5, "10/1/2020 09:00:00", 0, 10, 1, "", false},
                      CalendarCase{"WeeklyCountWithIntervalReachesIn", 5, "10/1/2020 09:00:00", 0, 10, 3, "", true},
                      CalendarCase{"YearlyCount", 1, "5/5/2018 09:00:00", 0, 3, 1, "", true},
                      CalendarCase{"DailyWithoutEndFromLongAgo", 6, "3/5/1994 09:00:00", 2, 0, 1, "", true},
                      CalendarCase{"DailyWithoutEndStartingAfter", 6, "1/1/2022 09:00:00", 2, 0, 1, "", false},
                      CalendarCase{"UntilInside", 3, "1/1/2019 09:00:00", 1, 0, 1, "2/1/2021 00:00:00", true},
                      CalendarCase{"PlausibleUntilBefore", 3, "1/1/2019 09:00:00", 0, 500, 1, "6/1/2020 00:00:00",
                                   false},
                      CalendarCase{"UntilBeforeItsStartKeepsTheFirstInstance", 5, "6/1/2021 09:00:00", 1, 0, 1,
                                   "1/1/2021 00:00:00", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A kind's own range replaces the common one and isn't combined with it. The task of July 2021
// fits the common range yet is refused, and that of July 2022 passes although the common range
// ends in 2021. Messages have no range of their own here and fall back to the common one.
TEST_F(DateChecks, ItemsOfEachKindAreTestedAgainstTheirOwnRangeOrTheCommonOne) {
    currentJob().switches.allDateRange = "1/1/2021-12/31/2021";
    currentJob().switches.taskDateRange = "1/1/2022-12/31/2022";
    record_->Fields.MessageDate = at("12/31/2020 10:00:00");
    EXPECT_EQ(com_Check_MaxMsgDate(0), 0);
    record_->Fields.MessageDate = at("7/1/2021 10:00:00");
    EXPECT_EQ(com_Check_MaxMsgDate(0), 1);

    const FILETIME task2021 = at("7/1/2021 10:00:00"), task2022 = at("7/1/2022 10:00:00");
    EXPECT_EQ(com_Check_MaxTaskDate(&task2021), 0);
    EXPECT_EQ(com_Check_MaxTaskDate(&task2022), 1);

    EXPECT_EQ(currentJob().globals.messagesOutOfRange, 1);
    EXPECT_EQ(currentJob().globals.tasksOutOfRange, 1);
    std::vector<std::string> lines = logLines();
    // Just the refused items leave a line; the two accepted ones log nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"QP Info: Message date (12/31/2020 10:00:00) is outside requested range",
                                               "QP Info: Task date (07/01/2021 10:00:00) is outside requested range"}));

    currentJob().switches.noDateCheck = true;
    EXPECT_EQ(com_Check_MaxTaskDate(&task2021), 1);
    // Resetting the switches also clears noDateCheck, so this pass comes from the absence of a
    // range and not from the disabled check.
    currentJob().switches = EngineSwitches{};
    EXPECT_EQ(com_Check_MaxTaskDate(&task2021), 1) << "no range set";
}

TEST_F(DateChecks, RecurringEntriesAreSkippedUnderD290) {
    currentJob().switches.skipRecurringCalendar = true;
    record_->Fields.RecurType = 5;
    record_->Fields.StartDate = at("6/1/2021 10:00:00");
    const FILETIME start = at("6/1/2021 10:00:00");
    // Refused, yet not counted as out of range: the skip is a separate outcome with its own log
    // line. No date range is set, so the recurrence alone decides, and the same entry passes once
    // RecurType is 0.
    EXPECT_EQ(com_Check_MaxCalDate(&start), 0);
    EXPECT_EQ(currentJob().globals.calendarOutOfRange, 0);
    record_->Fields.RecurType = 0;
    EXPECT_EQ(com_Check_MaxCalDate(&start), 1);
    EXPECT_EQ(logLines().front(), "QP Info: recurring entry skipped");
}

// The sizes add up as 400,000 + 300,000 = 700,000, then 1,000,000, which is still allowed, then
// 1,000,001, which passes the cap. The second item counts towards the total although its date is
// out of range.
TEST_F(DateChecks, SizeCapStopsTheLogonOnceItsTotalIsPassed) {
    currentJob().switches.maxTotalSize = 1'000'000;
    currentJob().switches.messageDateRange = "1/1/2021-12/31/2021";
    auto item = [&](std::initializer_list<std::uint32_t> sizes, const char *date) {
        // Releases the previous item's parts, so each call brings only its own sizes to the total.
        deallocateAll(currentJob().records, *record_, dir_.path(), currentJob().globals);
        for (std::uint32_t size : sizes) {
            EXPECT_TRUE(allocPart(currentJob().records, *record_));
            // PartCount is still the old count here and thus the index of the part just allocated;
            // it may go up only after the size is stored.
            record_->Parts[record_->Fields.PartCount]->Size = size;
            record_->Fields.PartCount = record_->Fields.PartCount + 1;
        }
        record_->Fields.MessageDate = at(date);
        return checkMessageDate(currentJob().dateChecks, *record_, currentJob().switches, currentJob().globals, now());
    };
    EXPECT_EQ(item({400'000, 300'000}, "6/1/2021 00:00:00"), MessageInRange);
    EXPECT_EQ(item({300'000}, "6/1/2020 00:00:00"), MessageOutOfRange); // exactly at the cap
    EXPECT_EQ(item({1}, "6/1/2021 00:00:00"), MessageSizeCapPassed);
    // Once passed, the cap stays passed: an item without parts adds nothing and is still stopped,
    // and this result takes precedence over the date.
    EXPECT_EQ(item({}, "6/1/2020 00:00:00"), MessageSizeCapPassed) << "every later item, in range or not";
    // A new logon clears both the total and the stop, so the same state object admits items again.
    startLogonSizeTotal(currentJob().dateChecks);
    EXPECT_EQ(item({10}, "6/1/2021 00:00:00"), MessageInRange);
    deallocateAll(currentJob().records, *record_, dir_.path(), currentJob().globals);
}

TEST_F(DateChecks, ChangedAndDeletedInstancesAreListedInLocalTime) {
    const std::string listPath = dir_.path() + "breakouts.txt";
    currentJob().switches.breakoutListPath = listPath;
    currentJob().globals.timeZoneBias = 300;
    ItemFields &f = record_->Fields;
    f.ObjectType = ObjectCalendar;
    f.RecurType = 5;
    f.StartDate = at("1/5/2021 15:00:00");
    f.EndType = 2;
    setText(f.Title, "Team meeting");

    ASSERT_TRUE(allocPart(currentJob().records, *record_));
    record_->Parts[0]->Kind = PartText;
    setText(record_->Parts[0]->Name, "Comments");
    // One less than the six bytes of "Agenda", which lets the size check at the end tell an
    // addition to the recorded size from a fresh measurement of the file.
    record_->Parts[0]->Size = 5;
    qp::test::writeFile(qp::record::partFileName(dir_.path(), 0, 0), "Agenda");
    f.PartCount = 1;
    // Appends one instance that departs from the series. As with parts, BreakoutCount is the index
    // of the new entry until it is raised.
    auto breakout = [&](bool deleted, const char *original, const char *start) {
        ASSERT_TRUE(allocBreakout(currentJob().records, *record_));
        BreakoutRecord &b = *record_->Breakouts[f.BreakoutCount];
        b.Deleted = deleted ? 1 : 0;
        b.OriginalDate = at(original);
        b.Start = at(start);
        f.BreakoutCount = f.BreakoutCount + 1;
    };
    breakout(false, "7/6/2021 14:00:00", "7/7/2021 16:30:00");
    // A deleted instance has only its original date, so it is listed without an arrow and a new
    // time.
    breakout(true, "1/12/2021 15:00:00", "");

    // New York: 5 hours behind UTC, 4 in daylight-saving time.
    currentJob().globals.daylightBias = -60;
    // The part's text file is looked up in the work directory, so this must be the directory the
    // file was written to above.
    currentJob().globals.workDir = dir_.path();
    currentJob().switches.calendarDateRange = "1/1/2021-12/31/2021";
    const FILETIME start = f.StartDate;
    // The listing is written in the course of the range check itself; no other call follows before
    // the files are read.
    EXPECT_EQ(com_Check_MaxCalDate(&start), 1);

    const std::string listing = "\n\nChanged instances:\n\n"
                                "Jul 06, 2021 10:00:00 -> Jul 07, 2021 12:30:00\n"
                                "\nDeleted instances:\n\n"
                                "Jan 12, 2021 10:00:00\n";
    const std::string hyphens(77, '-');
    // The list file gets the entry's title between two hyphen rules ahead of the listing, while
    // the "Comments" part gets the bare listing appended to its text.
    EXPECT_EQ(qp::test::readFile(listPath), "\n" + hyphens + "\nTeam meeting\n" + hyphens + "\n" + listing);
    EXPECT_EQ(qp::test::readFile(qp::record::partFileName(dir_.path(), 0, 0)), "Agenda" + listing);
    // The recorded size must grow by exactly the length of the appended listing.
    EXPECT_EQ(qp::record::get(record_->Parts[0]->Size), 5u + listing.size());
    deallocateAll(currentJob().records, *record_, dir_.path(), currentJob().globals);
}

} // namespace
} // namespace qp::engine
