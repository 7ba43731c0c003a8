// Series in their own zones: one series each in New York, Berlin, Sydney
// and Kolkata, and two whose start is in UTC
// (tests/calendar/testdata/series_in_their_own_zones.ics), read by the
// calendar reader and expanded by com_ExpandRecur on a machine in UTC, Los
// Angeles, Berlin and Tokyo. Every machine zone gives the same instants,
// those of python3-dateutil's rrule stepping the start on its own zone's
// clock with Python's zoneinfo, a UTC start in UTC
// (tests/calendar/own_zone_oracle.py), with the EXDATE values read in their
// own zones and the RDATE occurrences (single, list, PERIOD, and one equal
// to an instance of the rule).
//
// The zone rules on both sides come from the machine's zone files; the
// dates lie in 2024, in zones whose rules have not changed since 2010, so
// any tzdata gives the same answer.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/job_initialize.h"
#include "engine/job/local_time.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/timezone.h"
#include "qp/com_record.h"
#include "qp/com_recur.h"
#include "tests/calendar/calendar_world.h"
#include "toolkit/ical_reader.h"

namespace qp::calendar_test {
namespace {

const char *const kMachineZones[] = {"UTC", "America/Los_Angeles", "Europe/Berlin", "Asia/Tokyo"};

const char *const kCalendar = "/tests/calendar/testdata/series_in_their_own_zones.ics";

// The engine's fixed world with the zone database loaded and the machine's
// zone (the job's biases and the reader's LocalBias with it) set to an IANA
// zone from the machine's zone files.
class MachineZoneTest : public engine::test::RegistryEngineTest {
protected:
    void useMachineZone(const std::string &ianaName) {
        engine::currentJob().log.settings.enabled = false;
        ASSERT_EQ(engine::LoadTZDb(engine::currentJob()), 1);
        auto rules = platform::zoneRulesForIanaZone(ianaName);
        ASSERT_TRUE(rules.ok()) << ianaName;
        machine_ = std::make_unique<platform::FixedTimeZoneSource>(rules.value());
        platform::setTimeZoneSource(machine_.get());
        engine::refreshLocalZone();
        const int daylightBias = rules.value().hasDaylight() ? rules.value().daylightBias : 0;
        engine::currentJob().globals.timeZoneBias = rules.value().bias;
        engine::currentJob().globals.daylightBias = daylightBias;
        state_.settings.LocalBias = rules.value().bias;
        state_.settings.LocalDaylightBias = daylightBias;
    }
    void TearDown() override {
        platform::setTimeZoneSource(nullptr);
        RegistryEngineTest::TearDown();
    }

    // Reads the next entry of `file` into `record`, with the lists emptied
    // before it as a host empties them.
    void readEntry(std::FILE *file, MessageRecord &record, toolkit::CalendarEntryOutputs &outputs) {
        state_.ExdateList.clear();
        state_.PeriodList.clear();
        (void)toolkit::readCalendarEntry(state_, file, record, dir_.path(), outputs);
    }

    std::unique_ptr<platform::FixedTimeZoneSource> machine_;
    toolkit::ToolkitState state_;
};

class SeriesOwnZone : public MachineZoneTest, public ::testing::WithParamInterface<const char *> {};

// Each series as the oracle prints it: its instances (com_ExpandRecur, the
// EXDATE values as deleted breakouts), then its RDATE occurrences.
TEST_P(SeriesOwnZone, GivesTheSameInstantsOnEveryMachineZone) {
    useMachineZone(GetParam());
    const std::string path = qp::test::sourceDir() + kCalendar;
    const qp::test::CommandResult oracle =
        qp::test::runCommand({qp::test::python3(), qp::test::sourceDir() + "/tests/calendar/own_zone_oracle.py", path});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
    std::vector<std::string> expected;
    std::istringstream lines(oracle.output);
    for (std::string line; std::getline(lines, line);)
        expected.push_back(line);

    std::vector<std::string> got;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    for (std::size_t entry = 0; entry * 2 < expected.size(); ++entry) {
        auto record = std::make_unique<MessageRecord>();
        toolkit::CalendarEntryOutputs outputs;
        readEntry(file, *record, outputs);
        SCOPED_TRACE(std::string(record::text(record->Fields.Title)));
        ASSERT_NE(record->Fields.RecurType, 0);
        std::string rdates;
        for (const auto &[start, end] : state_.PeriodList)
            rdates += (rdates.empty() ? "" : ",") + utcText(start) + "/" + utcText(end);
        toolkit::AddExdateBreakouts(state_, *record);
        handedUtcStarts().clear();
        handedStarts().clear();
        int count = 0;
        // The weekday argument is the machine's and must not matter.
        EXPECT_EQ(com_ExpandRecur(record.get(), recordingWriter, 0, &count, 0, dir_.path().c_str()), 0);
        std::string instances;
        for (FILETIME start : handedUtcStarts())
            instances += (instances.empty() ? "" : ",") + utcText(start);
        got.push_back("series|" + instances);
        got.push_back("rdates|" + rdates);
        com_Deallocate_All(record.get(), dir_.path().c_str());
    }
    std::fclose(file);
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(MachineZones, SeriesOwnZone, ::testing::ValuesIn(kMachineZones), [](const auto &info) {
    std::string name = info.param;
    for (char &c : name)
        if (c == '/')
            c = '_';
    return name;
});

// A changed instance names the instance it replaces in a zone of its own:
// a RECURRENCE-ID in Berlin for a New York series is the New York instance;
// a floating one is on the clock of the entry's own start.
class RecurrenceIdZone : public MachineZoneTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(RecurrenceIdZone, NamesTheInstantOfTheInstance) {
    useMachineZone(GetParam());
    struct Case {
        const char *recurrenceId;
        const char *start;
    } const cases[] = {
        {"RECURRENCE-ID;TZID=Europe/Berlin:20240405T160000", "DTSTART;TZID=America/New_York:20240405T120000"},
        {"RECURRENCE-ID:20240405T100000", "DTSTART;TZID=America/New_York:20240405T120000"},
        {"RECURRENCE-ID:20240405T140000Z", "DTSTART;TZID=Asia/Kolkata:20240405T193000"},
        {"RECURRENCE-ID;TZID=Australia/Sydney:20240406T010000", "DTSTART:20240405T160000Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.recurrenceId);
        const std::string text = std::string("BEGIN:VEVENT\nUID:moved@example.org\n") + c.recurrenceId + "\n" +
                                 c.start + "\nSUMMARY:Moved\nEND:VEVENT\n";
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::rewind(file);
        auto record = std::make_unique<MessageRecord>();
        toolkit::CalendarEntryOutputs outputs;
        readEntry(file, *record, outputs);
        std::fclose(file);
        EXPECT_TRUE(outputs.recurrenceIdRead);
        EXPECT_EQ(utcText(outputs.recurrenceId), "20240405T1400Z");
        com_Deallocate_All(record.get(), dir_.path().c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(MachineZones, RecurrenceIdZone, ::testing::ValuesIn(kMachineZones), [](const auto &info) {
    std::string name = info.param;
    for (char &c : name)
        if (c == '/')
            c = '_';
    return name;
});

// A record that names its zone by its Windows name or by an IANA name (as
// a VTIMEZONE the zone list does not know leaves it, and records read
// from older Transport Files hold it) is stepped on that zone's clock; an
// all-day record stays on the machine's.
TEST_F(MachineZoneTest, ARecordNamingItsZoneIsSteppedThere) {
    useMachineZone("UTC");
    struct Case {
        const char *zoneName;
        int allDay;
        std::vector<std::string> starts;
    } const cases[] = {
        {"Eastern Standard Time", 0, {"20240301T1500Z", "20240308T1500Z", "20240315T1400Z"}},
        {"America/New_York", 0, {"20240301T1500Z", "20240308T1500Z", "20240315T1400Z"}},
        {"", 0, {"20240301T1500Z", "20240308T1500Z", "20240315T1500Z"}},
        {"America/New_York", 1, {"20240301T1500Z", "20240308T1500Z", "20240315T1500Z"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zoneName) + (c.allDay ? " all day" : ""));
        auto record = std::make_unique<MessageRecord>();
        ItemFields &f = record->Fields;
        f.StartDate = utc(2024, 3, 1, 15, 0);
        f.EndDate = utc(2024, 3, 1, 16, 0);
        f.AllDay = c.allDay;
        f.RecurType = RecurWeekly;
        f.Interval = 1;
        f.DaysOfWeek = 32; // Friday
        f.EndType = 0;
        f.Occurrences = 3;
        (void)record::setText(f.TimeZoneName, c.zoneName);
        handedUtcStarts().clear();
        handedStarts().clear();
        int count = 0;
        EXPECT_EQ(com_ExpandRecur(record.get(), recordingWriter, 0, &count, 5, dir_.path().c_str()), 0);
        std::vector<std::string> starts;
        for (FILETIME start : handedUtcStarts())
            starts.push_back(utcText(start));
        EXPECT_EQ(starts, c.starts);
    }
}

// The EXDATE list holds each value in the form of the series' start: UTC
// times for a series of times, whatever zone they were written in; dates
// for an all-day series.
TEST_F(MachineZoneTest, ExdateValuesTakeTheFormOfTheStart) {
    useMachineZone("Asia/Tokyo");
    struct Case {
        const char *lines;
        const char *list;
    } const cases[] = {
        {"DTSTART;TZID=America/New_York:20240301T100000\nEXDATE;TZID=Europe/Berlin:20240322T150000,20240329T150000\n",
         ";20240322T140000Z;20240329T140000Z"},
        {"DTSTART;TZID=America/New_York:20240301T100000\nEXDATE:20240308T100000\nEXDATE:20240315T140000Z\n",
         ";20240308T150000Z;20240315T140000Z"},
        {"EXDATE:20240308T100000\nDTSTART;TZID=Australia/Sydney:20240301T100000\n", ";20240307T230000Z"},
        {"DTSTART;VALUE=DATE:20240301\nEXDATE;VALUE=DATE:20240308\nEXDATE;TZID=Asia/Kolkata:20240315T000000\n",
         ";20240308;20240315"},
        {"DTSTART:20240301T100000Z\nEXDATE;VALUE=DATE:20240308\n", ";20240308"},
        // Floating beside a start in UTC: in UTC too.
        {"DTSTART:20240301T100000Z\nEXDATE:20240308T100000\n", ";20240308T100000Z"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        const std::string text =
            std::string("BEGIN:VEVENT\nUID:x@example.org\n") + c.lines + "RRULE:FREQ=WEEKLY;COUNT=5\nEND:VEVENT\n";
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::rewind(file);
        auto record = std::make_unique<MessageRecord>();
        toolkit::CalendarEntryOutputs outputs;
        readEntry(file, *record, outputs);
        std::fclose(file);
        EXPECT_EQ(state_.ExdateList, c.list);
        com_Deallocate_All(record.get(), dir_.path().c_str());
    }
}

// The zone a series records: its start's TZID; UTC for a start in UTC
// with an iCalendar rule, whatever VTIMEZONE the file holds; none for a
// single entry, and none for a vCalendar rule, whose writers mean their
// UTC times on the local clock.
TEST_F(MachineZoneTest, AStartInUtcRecursInUtcUnderAnICalendarRule) {
    useMachineZone("Asia/Tokyo");
    const std::string newYork = "BEGIN:VTIMEZONE\nTZID:America/New_York\nBEGIN:STANDARD\nDTSTART:20071104T020000\n"
                                "TZOFFSETFROM:-0400\nTZOFFSETTO:-0500\nEND:STANDARD\nBEGIN:DAYLIGHT\n"
                                "DTSTART:20070311T020000\nTZOFFSETFROM:-0500\nTZOFFSETTO:-0400\nEND:DAYLIGHT\n"
                                "END:VTIMEZONE\n";
    struct Case {
        std::string before, lines;
        const char *zoneName;
    } const cases[] = {
        {"", "DTSTART:20240301T090000Z\nRRULE:FREQ=WEEKLY;COUNT=3\n", "UTC"},
        {newYork, "DTSTART:20240301T090000Z\nRRULE:FREQ=WEEKLY;COUNT=3\n", "UTC"},
        {"", "DTSTART:20240301T090000Z\n", ""},
        {"", "DTSTART:20240301T090000Z\nRRULE:W1 FR #3\n", ""},
        {"", "DTSTART;TZID=Europe/Berlin:20240301T090000\nRRULE:FREQ=WEEKLY;COUNT=3\n", "W. Europe Standard Time"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before + c.lines);
        const std::string text = c.before + "BEGIN:VEVENT\nUID:x@example.org\n" + c.lines + "END:VEVENT\n";
        std::FILE *file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::rewind(file);
        auto record = std::make_unique<MessageRecord>();
        toolkit::CalendarEntryOutputs outputs;
        state_.EntryZone = ZoneRuleBlock{};
        readEntry(file, *record, outputs);
        std::fclose(file);
        EXPECT_EQ(std::string(record::text(record->Fields.TimeZoneName)), c.zoneName);
        com_Deallocate_All(record.get(), dir_.path().c_str());
    }
}

} // namespace
} // namespace qp::calendar_test
