// Small hand-made calendars (tests/calendar/testdata/) read by the calendar
// reader and expanded by com_ExpandRecur with the machine's zone in
// Chicago, Paris and Tokyo, against python3-icalendar with
// python3-dateutil's rrule (tests/calendar/series_oracle.py): all-day
// series with deleted and changed dates, series of every frequency that end
// at an UNTIL, and dates written without VALUE=DATE.
//
// Both sides take the zone from the same POSIX rule, and the calendars lie
// in 2020 to 2024, so the results depend on no installed time-zone data.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/tests/python_oracle.h"
#include "qp/com_record.h"
#include "tests/calendar/calendar_world.h"
#include "toolkit/ical_reader.h"

namespace qp::calendar_test {
namespace {

struct Zone {
    const char *name;
    const char *posixRule;
};
const Zone kZones[] = {
    {"Chicago", "CST6CDT,M3.2.0,M11.1.0"},
    {"Paris", "CET-1CEST,M3.5.0,M10.5.0/3"},
    {"Tokyo", "JST-9"},
};

struct Calendar {
    const char *name;
    const char *file; // in tests/calendar/testdata/
};
const Calendar kCalendars[] = {
    {"AllDaySeriesWithDeletedDates", "all_day_series_with_deleted_dates.ics"},
    {"AllDaySeriesWithChangedDates", "all_day_series_with_changed_dates.ics"},
    {"SeriesEndingAtUntil", "series_ending_at_until.ics"},
    {"DatesWithoutValueDate", "dates_without_value_date.ics"},
};

void PrintTo(const Zone &zone, std::ostream *os) { *os << zone.name; }
void PrintTo(const Calendar &calendar, std::ostream *os) { *os << calendar.file; }

// The VEVENT blocks of a calendar text, in order, with "\n" line ends.
std::vector<std::string> eventBlocks(const std::string &text) {
    std::vector<std::string> blocks;
    std::string block;
    bool inside = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("BEGIN:VEVENT", 0) == 0)
            inside = true;
        if (inside)
            block += line + "\n";
        if (line.rfind("END:VEVENT", 0) == 0) {
            blocks.push_back(block);
            block.clear();
            inside = false;
        }
    }
    return blocks;
}

class SeriesInZones : public CalendarTest, public ::testing::WithParamInterface<std::tuple<Calendar, Zone>> {
protected:
    void SetUp() override {
        CalendarTest::SetUp();
        const Zone &zone = std::get<1>(GetParam());
        auto rules = platform::zoneRulesFromPosix(zone.posixRule);
        ASSERT_TRUE(rules.ok()) << zone.posixRule;
        zoneSource_ = std::make_unique<platform::FixedTimeZoneSource>(rules.value());
        platform::setTimeZoneSource(zoneSource_.get());
        engine::refreshLocalZone();
        const int daylightBias = rules.value().hasDaylight() ? rules.value().daylightBias : 0;
        engine::currentJob().globals.timeZoneBias = rules.value().bias;
        engine::currentJob().globals.daylightBias = daylightBias;
        settings_.LocalBias = rules.value().bias;
        settings_.LocalDaylightBias = daylightBias;
        state_.settings = settings_;
    }
    void TearDown() override {
        releaseSeries();
        CalendarTest::TearDown();
    }

    // A date of an all-day entry (its date on the local clock), or a time
    // in UTC.
    std::string timeText(FILETIME time, bool allDay) const {
        return allDay ? localText(time).substr(0, 8) : utcText(time);
    }

    // What the reader and the expansion make of one VEVENT block, in the
    // oracle's form.
    std::string entryLine(const std::string &block) {
        if (block.find("RECURRENCE-ID") != std::string::npos)
            return changedLine(block);
        record_ = std::make_unique<MessageRecord>();
        state_.ExdateList.clear();
        std::FILE *file = std::tmpfile();
        EXPECT_NE(file, nullptr);
        if (!file)
            return "unreadable";
        std::fputs(block.c_str(), file);
        std::rewind(file);
        toolkit::CalendarEntryOutputs outputs;
        EXPECT_EQ(toolkit::readCalendarEntry(state_, file, *record_, dir_.path(), outputs), 0);
        std::fclose(file);
        const bool allDay = fields().AllDay != 0;
        if (fields().RecurType == 0) {
            const std::string line = "single|" + std::to_string(fields().AllDay) + "|" +
                                     timeText(fields().StartDate, allDay) + "|" + timeText(fields().EndDate, allDay);
            com_Deallocate_All(record_.get(), dir_.path().c_str());
            return line;
        }
        toolkit::AddExdateBreakouts(state_, *record_);
        expandWithBreakouts();
        std::string instances;
        for (FILETIME start : handedUtcStarts())
            instances += (instances.empty() ? "" : ",") + timeText(start, allDay);
        // The series stays, with its breakouts, for the changed instances
        // that follow it.
        releaseSeries();
        series_ = std::move(record_);
        return "series|" + instances;
    }

    // A changed instance handed over as the calendar part of a nested
    // message: the breakout of the series it turns from deleted into
    // changed, with its new start.
    std::string changedLine(const std::string &block) {
        if (!series_)
            return "changed|no series";
        MessageRecord nested{};
        nested.Fields.MessageNumber = 9;
        EXPECT_EQ(com_AllocPart(&nested), 1);
        record::setText(nested.Parts[0]->Name, "exception.ics");
        nested.Fields.PartCount = 1;
        qp::test::writeFile(record::partFileName(dir_.path(), 9, 0), block);
        std::vector<int> deletedBefore;
        for (int i = 0; i < series_->Fields.BreakoutCount; ++i)
            deletedBefore.push_back(series_->Breakouts[i]->Deleted);
        toolkit::ApplyIcsBreakouts(state_, *series_, nested, dir_.path());
        com_Deallocate_All(&nested, dir_.path().c_str());
        const bool allDay = series_->Fields.AllDay != 0;
        std::string line = "changed";
        for (int i = 0; i < series_->Fields.BreakoutCount; ++i) {
            const BreakoutRecord *breakout = series_->Breakouts[i];
            if (deletedBefore[static_cast<std::size_t>(i)] == 1 && breakout->Deleted == 0)
                line += "|" + timeText(breakout->OriginalDate, allDay) + "|" + timeText(breakout->Start, allDay);
        }
        return line == "changed" ? "changed|none" : line;
    }

    // com_ExpandRecur on the record; deleted instances are counted but not
    // handed on, so the count is not compared.
    void expandWithBreakouts() {
        handedStarts().clear();
        handedUtcStarts().clear();
        SYSTEMTIME local{};
        (void)platform::fileTimeToSystemTime(
            platform::fromTicks(engine::toLocalTicks(platform::toTicks(fields().StartDate))), &local);
        int count = 0;
        EXPECT_EQ(com_ExpandRecur(record_.get(), recordingWriter, 0, &count, local.wDayOfWeek, dir_.path().c_str()), 0);
    }

    void releaseSeries() {
        if (series_)
            com_Deallocate_All(series_.get(), dir_.path().c_str());
        series_.reset();
    }

    std::unique_ptr<platform::FixedTimeZoneSource> zoneSource_;
    toolkit::ToolkitState state_;
    std::unique_ptr<MessageRecord> series_;
};

TEST_P(SeriesInZones, AgreesWithPython) {
    const Calendar &calendar = std::get<0>(GetParam());
    const Zone &zone = std::get<1>(GetParam());
    const std::string path = qp::test::sourceDir() + "/tests/calendar/testdata/" + calendar.file;
    const qp::test::CommandResult oracle = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/tests/calendar/series_oracle.py", zone.posixRule, path});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
    std::vector<std::string> expected;
    std::istringstream lines(oracle.output);
    for (std::string line; std::getline(lines, line);)
        expected.push_back(line);

    const std::vector<std::string> blocks = eventBlocks(qp::test::readFile(path));
    ASSERT_EQ(blocks.size(), expected.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t summary = blocks[i].find("SUMMARY:");
        SCOPED_TRACE(blocks[i].substr(summary, blocks[i].find('\n', summary) - summary));
        EXPECT_EQ(entryLine(blocks[i]), expected[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(HandMade, SeriesInZones,
                         ::testing::Combine(::testing::ValuesIn(kCalendars), ::testing::ValuesIn(kZones)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

} // namespace
} // namespace qp::calendar_test
