// The time exports against Python: conversions between UTC, the job's local
// time and named zones, and the daylight tests, for every zone of the zone
// display table, checked against zoneinfo in the years where the zone's
// current rule holds (engine/tests/zone_cases.py), at the transitions and
// in between (the database's rules come from the machine's zone data, which
// zoneinfo reads too); and the VTIMEZONE blocks of those zones read back by
// python3-icalendar (engine/tests/vtimezone_offsets.py).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/job_initialize.h"
#include "engine/log/job_log.h"
#include "engine/services/timezone_database.h"
#include "engine/services/zone_tables.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/filetime.h"
#include "platform/registry_store.h"
#include "platform/timezone.h"
#include "platform/windows_zone_map.h"
#include "qp/com_time.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

// Both bounds go to the oracle script as arguments and into the message for a zone without a
// usable year, so the range is changed here alone.
constexpr int kFirstYear = 2010;
constexpr int kLastYear = 2040;
// icalendar expands yearly rules up to 2038 only.
constexpr int kLastVTimeZoneYear = 2037;

// One instant and what zoneinfo says of it. offsetMinutes is the whole offset in force, daylight
// included, and counts east of UTC as positive, the opposite sign of a Windows bias.
struct UtcCase {
    std::int64_t unixSeconds;
    int offsetMinutes;
    bool daylight;
};
// A wall clock reading and the instant it stands for. localSeconds encodes the reading as if it
// were UTC: noon on a clock eight hours behind UTC is stored as 12:00, while unixSeconds stands
// for 20:00.
struct LocalCase {
    std::int64_t localSeconds;
    std::int64_t unixSeconds;
};
// What the oracle says of one IANA zone. standardOffset is in minutes east of UTC. A hemisphere of
// '-' turns the DaylightInsideYear check off, 'N' expects 1 and other letters expect 0. An empty
// years set means that no year in the range follows the zone's current rule.
struct ZoneCases {
    int standardOffset = 0;
    char hemisphere = '?';
    std::set<int> years;
    std::vector<UtcCase> instants;
    std::vector<LocalCase> walls;
};

FILETIME fileTimeOf(std::int64_t unixSeconds) {
    return platform::fromTicks(platform::ticksFromUnixSeconds(unixSeconds));
}
std::int64_t unixSecondsOf(const FILETIME &ft) { return platform::unixSecondsFromTicks(platform::toTicks(ft)); }

std::string describeInstant(std::int64_t unixSeconds) {
    SYSTEMTIME st{};
    platform::fileTimeToSystemTime(fileTimeOf(unixSeconds), &st);
    // Each SYSTEMTIME field is 16 bits and prints at most 5 digits, so the longest text is 6 * 5
    // digits, 5 separators, " UTC" and the terminator: 40 bytes of the 48.
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

// Mismatches, reported together (the first ones in full) so that one run
// shows the shape of a fault.
class Mismatches {
public:
    void add(const std::string &what) {
        // Past 40 lines only the count grows, so a fault that hits every instant of every zone
        // still gives a readable report.
        if (lines_.size() < 40)
            lines_.push_back(what);
        ++count_;
    }
    void expectNone() const {
        std::string all;
        for (const std::string &line : lines_)
            all += line + "\n";
        // The count decides, not the kept lines, so the failure shows the true total next to the
        // first 40 texts.
        EXPECT_EQ(count_, 0u) << all;
    }

private:
    std::vector<std::string> lines_;
    std::size_t count_ = 0;
};

class TimeZoneOracle : public test::RegistryEngineTest {
protected:
    void SetUp() override {
        test::RegistryEngineTest::SetUp();
        currentJob().log.settings.enabled = false;
        // The lookups below read the zones that this load puts into the job. A fatal failure here
        // keeps the test body from running on an empty database.
        ASSERT_EQ(LoadTZDb(currentJob()), 1);
    }

    // Each zone name of the display table once, with the IANA zone of the
    // database entry it finds.
    std::map<std::string, std::string> tableZones() {
        std::map<std::string, std::string> zones;
        for (const ZoneDisplayRow &row : zoneDisplayTable()) {
            const TimeZoneEntry *entry = findTimeZone(currentJob().timeZones, row.zoneName);
            // A function that returns a value cannot use ASSERT, so a missing entry is recorded as
            // a failure and the loop goes on to the next row.
            EXPECT_NE(entry, nullptr) << row.zoneName << " has no database entry";
            if (!entry)
                continue;
            for (const platform::WindowsZoneEntry &zone : platform::windowsZoneDatabase())
                if (equalsNoCase(zone.windowsId, entry->zoneId))
                    zones[row.zoneName] = zone.ianaName;
        }
        return zones;
    }

    // Runs the Python script once for all the zones and reads its tagged records: Z opens a zone,
    // and the Y, U and L records after it add rule years, instants and wall clock readings to that
    // zone. Reading is by blanks, so line ends carry no meaning. A failed run is recorded but does
    // not stop the caller, which then finds zones missing from the map.
    std::map<std::string, ZoneCases> runOracle(const std::set<std::string> &ianaNames) {
        std::vector<std::string> argv = {qp::test::python3(), qp::test::sourceDir() + "/engine/tests/zone_cases.py",
                                         std::to_string(kFirstYear), std::to_string(kLastYear)};
        argv.insert(argv.end(), ianaNames.begin(), ianaNames.end());
        qp::test::CommandResult run = qp::test::runCommand(argv);
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        std::map<std::string, ZoneCases> cases;
        std::istringstream lines(run.output);
        std::string kind, zone;
        ZoneCases *current = nullptr;
        while (lines >> kind) {
            if (kind == "Z") {
                ZoneCases c;
                lines >> zone >> c.standardOffset >> c.hemisphere;
                // The pointer stays good while later zones are added, because a std::map does not
                // move its elements. A vector or an unordered container with open addressing would
                // not give that.
                current = &(cases[zone] = c);
            } else if (kind == "Y") {
                int year = 0;
                // The zone name in a Y record is read only to step over it. The year goes to the
                // zone of the last Z record, which therefore has to come first.
                lines >> zone >> year;
                current->years.insert(year);
            } else if (kind == "U") {
                UtcCase c{};
                int daylight = 0;
                lines >> c.unixSeconds >> c.offsetMinutes >> daylight;
                c.daylight = daylight != 0;
                current->instants.push_back(c);
            } else if (kind == "L") {
                LocalCase c{};
                lines >> c.localSeconds >> c.unixSeconds;
                current->walls.push_back(c);
            }
        }
        return cases;
    }
};

// Takes each zone through two routes: by name, with the calls that take a zone, and as the
// machine's zone, with the calls that use the job's own biases. Disagreements are collected and
// reported at the end, so one bad zone does not hide the others.
TEST_F(TimeZoneOracle, ConversionsAndDaylightTestsAgreeWithZoneinfo) {
    const std::map<std::string, std::string> zones = tableZones();
    // Several Windows zones can lead to one IANA zone. The set asks the oracle about each of them
    // once.
    std::set<std::string> ianaNames;
    for (const auto &[name, iana] : zones)
        ianaNames.insert(iana);
    const std::map<std::string, ZoneCases> allCases = runOracle(ianaNames);

    Mismatches mismatches;
    for (const auto &[name, iana] : zones) {
        const auto found = allCases.find(iana);
        if (found == allCases.end() || found->second.years.empty()) {
            // A zone whose changes no yearly rule holds (Morocco's around
            // Ramadan until 2087) may have no such year: its rules then come
            // with departures, which the platform's tests hold against
            // zoneinfo.
            const Result<platform::ZoneRules> rules = platform::zoneRulesForIanaZone(iana);
            if (!rules || rules->departures.empty())
                mismatches.add(name + " (" + iana + "): no year in " + std::to_string(kFirstYear) + ".." +
                               std::to_string(kLastYear) + " follows the zone's current rule");
            continue;
        }
        const ZoneCases &cases = found->second;
        const std::string label = name + " (" + iana + ")";

        // The named zone.
        int bias = 0, daylightBias = 0, position = -1;
        // Fatal because position is used below as an index into the job's entries.
        ASSERT_EQ(com_GetTZInfo(name.c_str(), &bias, &daylightBias, &position, nullptr), 1) << label;
        // A bias is what must be added to local time to get UTC, so its sign is the reverse of
        // zoneinfo's: 480 for Pacific time against -480.
        if (bias != -cases.standardOffset)
            mismatches.add(label + ": bias " + std::to_string(bias) + ", zoneinfo's standard offset " +
                           std::to_string(cases.standardOffset));
        for (const UtcCase &c : cases.instants) {
            const FILETIME utc = fileTimeOf(c.unixSeconds);
            // Start values that no zone has, so an output the call leaves unwritten shows up in
            // the comparison.
            int zoneDaylightBias = 12345, insideYear = -1;
            const int daylight = com_TZDateIsDST(&utc, name.c_str(), &zoneDaylightBias, &insideYear);
            FILETIME standard{};
            com_TZFileTimeToLocalFileTime(&utc, &standard, name.c_str());
            // The conversion by zone name gives standard time even in summer, so the daylight bias
            // is taken off here to get the wall clock. For Pacific time in July the standard
            // reading is UTC - 480 minutes, and subtracting -60 gives UTC - 420.
            const std::int64_t wall = unixSecondsOf(standard) - (daylight ? zoneDaylightBias * 60 : 0);
            // The last condition holds the call to standard time all year. Without it, a
            // conversion that was wrong by some amount could be hidden by a daylight bias wrong by
            // the same amount.
            if (daylight != int(c.daylight) || wall != c.unixSeconds + c.offsetMinutes * 60 ||
                unixSecondsOf(standard) != c.unixSeconds + cases.standardOffset * 60)
                mismatches.add(label + " at " + describeInstant(c.unixSeconds) + ": daylight " +
                               std::to_string(daylight) + " (zoneinfo " + std::to_string(c.daylight) + "), offset " +
                               std::to_string((wall - c.unixSeconds) / 60) + " (zoneinfo " +
                               std::to_string(c.offsetMinutes) + ")");
            if (cases.hemisphere != '-' && insideYear != (cases.hemisphere == 'N' ? 1 : 0))
                mismatches.add(label + " at " + describeInstant(c.unixSeconds) + ": DaylightInsideYear " +
                               std::to_string(insideYear) + " in a " + cases.hemisphere + " zone");
        }

        // The same zone as the machine's zone, with the job's biases taken
        // from it as job start takes them.
        const TimeZoneEntry &entry = currentJob().timeZones.entries[std::size_t(position)];
        platform::ZoneRules rules;
        rules.bias = entry.bias;
        rules.daylightBias = entry.daylightBias;
        rules.standardDate = entry.standardDate;
        rules.daylightDate = entry.daylightDate;
        platform::FixedTimeZoneSource source(rules);
        // The platform is given the address of a local of this loop pass. Nothing between here and
        // the reset at the end of the pass may return or continue, which is why the checks in
        // between only collect mismatches.
        platform::setTimeZoneSource(&source);
        // The job keeps its own biases beside the platform's zone source. Both have to describe
        // the same zone, or the calls below would mix two zones.
        currentJob().globals.timeZoneBias = entry.bias;
        currentJob().globals.daylightBias = entry.daylightBias;
        for (const UtcCase &c : cases.instants) {
            const FILETIME utc = fileTimeOf(c.unixSeconds);
            // com_TimeToLocal converts in place, so local starts as a copy of the instant. It is
            // expected to include daylight time, while com_FileTimeToLocalFileTime is expected to
            // apply the standard offset alone.
            FILETIME local = utc, standard{};
            com_TimeToLocal(&local);
            com_FileTimeToLocalFileTime(&utc, &standard);
            const int daylight = com_DateIsDST(&utc, nullptr);
            if (daylight != int(c.daylight) || unixSecondsOf(local) != c.unixSeconds + c.offsetMinutes * 60 ||
                unixSecondsOf(standard) != c.unixSeconds + cases.standardOffset * 60)
                mismatches.add(label + " as the machine's zone at " + describeInstant(c.unixSeconds) + ": daylight " +
                               std::to_string(daylight) + ", local offset " +
                               std::to_string((unixSecondsOf(local) - c.unixSeconds) / 60) + " (zoneinfo " +
                               std::to_string(c.offsetMinutes) + ")");
        }
        for (const LocalCase &c : cases.walls) {
            // The way back has the same two kinds of call. For noon on a Pacific wall clock in
            // July, com_OffsetFileTime has to give 19:00 UTC, and com_LocalFileTimeToFileTime,
            // which ignores daylight time, 20:00 UTC.
            FILETIME utc = fileTimeOf(c.localSeconds), back{};
            com_OffsetFileTime(&utc);
            const FILETIME wall = fileTimeOf(c.localSeconds);
            com_LocalFileTimeToFileTime(&wall, &back);
            if (unixSecondsOf(utc) != c.unixSeconds ||
                unixSecondsOf(back) != c.localSeconds - cases.standardOffset * 60)
                mismatches.add(label + " as the machine's zone: wall clock " + describeInstant(c.localSeconds) +
                               " became " + describeInstant(unixSecondsOf(utc)) + " (zoneinfo " +
                               describeInstant(c.unixSeconds) + ")");
        }
        // Takes the pointer back before source goes out of scope.
        platform::setTimeZoneSource(nullptr);
    }
    mismatches.expectNone();
}

TEST_F(TimeZoneOracle, VTimeZoneBlocksGiveTheSameOffsetsInIcalendar) {
    const std::map<std::string, std::string> zones = tableZones();
    std::set<std::string> ianaNames;
    for (const auto &[name, iana] : zones)
        ianaNames.insert(iana);
    const std::map<std::string, ZoneCases> allCases = runOracle(ianaNames);

    // One block per zone, with the zone's instants in its rule years.
    std::string input;
    // Keyed by Windows zone name and instant, the two things the script repeats in its answer,
    // with zoneinfo's offset in minutes as the value.
    std::map<std::pair<std::string, std::int64_t>, int> expected;
    std::set<std::string> built;
    for (const auto &[name, iana] : zones) {
        // The name is copied into a buffer of its own because com_GetVTimeZone may rewrite the
        // name it is given.
        char zoneName[VTimeZoneNameSize] = {}, text[VTimeZoneTextSize] = {}, windowsName[VTimeZoneNameSize] = {};
        copyToBuffer(zoneName, name);
        ASSERT_EQ(com_GetVTimeZone(zoneName, text, windowsName), 1) << name;
        EXPECT_EQ(std::string(windowsName), name);
        // A Windows name that has already been written gets no second block, so the script never
        // sees two definitions of one zone.
        if (!built.insert(windowsName).second)
            continue;
        // The script's input for a zone is a ZONE line, the block, and an AT line with the
        // instants. The block ends with a line feed, so AT starts a line of its own.
        input += "ZONE " + std::string(windowsName) + "\n" + text + "AT";
        const auto cases = allCases.find(iana);
        ASSERT_NE(cases, allCases.end()) << iana;
        for (const UtcCase &c : cases->second.instants) {
            // The first instant left out is 2038-01-01 00:00 UTC, 2145916800 seconds.
            if (c.unixSeconds >= platform::daysFromCivil(kLastVTimeZoneYear + 1, 1, 1) * 86'400)
                continue;
            input += " " + std::to_string(c.unixSeconds);
            expected[{windowsName, c.unixSeconds}] = c.offsetMinutes;
        }
        input += "\n";
    }
    qp::test::CommandResult run = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/engine/tests/vtimezone_offsets.py"}, input);
    ASSERT_EQ(run.exitCode, 0) << run.errors;

    Mismatches mismatches;
    std::istringstream lines(run.output);
    std::string line;
    std::size_t read = 0;
    while (std::getline(lines, line)) {
        // "O <zone id with blanks> <seconds> <minutes>"
        const std::size_t last = line.rfind(' ');
        // Zone names contain blanks, so the line is split from its right end: in "O Pacific
        // Standard Time 1720000000 -420" the last two blanks bound the seconds and what lies
        // before them is the name.
        const std::size_t middle = line.rfind(' ', last - 1);
        // middle < 2 also drops a line without a name: in "O 5 6" the second blank from the right
        // is at 1, and middle - 2 would wrap around.
        if (line.rfind("O ", 0) != 0 || last == std::string::npos || middle == std::string::npos || middle < 2)
            continue;
        const std::string zone = line.substr(2, middle - 2);
        const std::int64_t seconds = std::stoll(line.substr(middle + 1, last - middle - 1));
        const int minutes = std::stoi(line.substr(last + 1));
        ++read;
        const int want = expected[{zone, seconds}];
        if (minutes != want)
            mismatches.add(zone + " at " + describeInstant(seconds) + ": icalendar " + std::to_string(minutes) +
                           ", zoneinfo " + std::to_string(want));
    }
    // An instant the script does not answer gives no line to compare, so this count is what
    // reveals it.
    EXPECT_EQ(read, expected.size());
    mismatches.expectNone();
}

} // namespace
} // namespace qp::engine
