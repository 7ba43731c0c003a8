// The machine's zone as Windows-style rules: POSIX rule parsing, tzfile
// reading (and its robustness against bad files), the report of rules that
// cannot hold their zone, the Windows zone table, and conversions checked
// against Python's zoneinfo (platform/tests/zone_oracle.py), which reads the
// same installed zone files, for zones of both hemispheres and every zone of
// the Windows time-zone database. Each comparison covers a fixed year with
// the platform clock at its start, so no result depends on the day it runs.
#include "platform/timezone.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/log_sink.h"
#include "platform/windows_zone_map.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;

// The trailing slash counts: zone names are appended to this string directly, and
// EveryInstalledZoneLoads cuts off exactly its length to turn a path back into a name such as
// Europe/Berlin.
const std::string kZoneinfo = "/usr/share/zoneinfo/";

// Midnight UTC on 1 January. Callers pass a year and the year after it as an end-exclusive range,
// so a leap year gets its extra day without a special case.
std::int64_t unixSecondsOfNewYear(int year) { return daysFromCivil(year, 1, 1) * 86'400; }

// The division rounds toward zero, so the day is right for instants from 1970 on and for exact
// midnights before it. The callers pass the starts of the compared years.
std::int64_t civilYearOfSeconds(std::int64_t unixSeconds) {
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(unixSeconds / 86'400, year, month, day);
    return year;
}

// The platform clock fixed at an instant while the object lives: the rules'
// departures are seen from it.
class FixedClock {
public:
    // The platform gets a pointer to the member, which is built before the body runs. The
    // destructor installs nullptr rather than the clock that was there before, so two of these
    // must not be nested: the inner one would leave the outer one without effect.
    explicit FixedClock(std::int64_t unixSeconds) : clock_(ticksFromUnixSeconds(unixSeconds)) { setClock(&clock_); }
    ~FixedClock() { setClock(nullptr); }
    // A copy's destructor would uninstall the clock while the original still stands, so copying is
    // ruled out.
    FixedClock(const FixedClock &) = delete;
    FixedClock &operator=(const FixedClock &) = delete;

private:
    ManualClock clock_;
};

// What reportRuleDepartures writes through the platform log sink.
std::vector<std::string> reportedLines(const ZoneRules &rules) {
    std::vector<std::string> lines;
    // The sink writes into a local vector through a reference, so it has to be removed before the
    // function returns; a later log line would otherwise go to a vector that is gone. Each line is
    // copied, as a string_view does not own its text.
    setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    reportRuleDepartures(rules);
    setLogSink({});
    return lines;
}

// A transition rule as "month/dayOfWeek/occurrence hh:mm:ss.mmm".
std::string describeRule(const SYSTEMTIME &st) {
    char text[64];
    // Day of week 0 is Sunday, and in a yearly rule wDay is the occurrence, with 5 for the last
    // one. The second Sunday of March at 02:00 gives "3/0/2 02:00:00.000". For an absolute date
    // the same field prints the day of the month.
    std::snprintf(text, sizeof text, "%u/%u/%u %02u:%02u:%02u.%03u", st.wMonth, st.wDayOfWeek, st.wDay, st.wHour,
                  st.wMinute, st.wSecond, st.wMilliseconds);
    return text;
}

// ---------------------------------------------------------------------------
// POSIX rules

struct PosixCase {
    const char *name;
    const char *rule;
    // Minutes to add to local standard time to reach UTC, so zones west of Greenwich are positive:
    // EST5 is 300 and CET-1 is -60.
    std::int32_t bias;
    // Added to the bias while daylight time holds: New York has 300 - 60 = 240 in summer. It is 0
    // in the cases without daylight time.
    std::int32_t daylightBias;
    const char *daylightDate; // describeRule form, "" for none
    const char *standardDate;
};

class PosixRules : public ::testing::TestWithParam<PosixCase> {};

// The standard bias is expected to be 0 in every case, so the whole standard offset sits in the
// bias. The IANA name stays empty because a rule string carries abbreviations but no zone name.
TEST_P(PosixRules, MapToWindowsRules) {
    const PosixCase &c = GetParam();
    Result<ZoneRules> rules = zoneRulesFromPosix(c.rule);
    ASSERT_TRUE(rules) << rules.message();
    EXPECT_EQ(rules->bias, c.bias);
    EXPECT_EQ(rules->standardBias, 0);
    EXPECT_EQ(rules->daylightBias, c.daylightBias);
    // An empty date in the table means a zone of one offset all year; the two transition dates are
    // then not looked at.
    if (*c.daylightDate) {
        ASSERT_TRUE(rules->hasDaylight());
        EXPECT_EQ(describeRule(rules->daylightDate), c.daylightDate);
        EXPECT_EQ(describeRule(rules->standardDate), c.standardDate);
        // Year 0 marks a rule that recurs every year. A year set here would turn the occurrence
        // into a day of the month, as TransitionRuleOccurrences shows.
        EXPECT_EQ(rules->daylightDate.wYear, 0);
    } else {
        EXPECT_FALSE(rules->hasDaylight());
    }
    EXPECT_TRUE(rules->ianaName.empty());
}

// POSIX offsets already count westward, so only the unit changes: 3:30 is 3 * 60 + 30 = 210. The
// daylight bias is the difference of the two offsets, -660 + 630 = -30 for Lord Howe, and a
// missing transition time means 02:00. Hours outside the day move the weekday: 167 is six days and
// 23 hours, so Sunday becomes Saturday 23:00, and -25 is Friday 23:00. The second Sunday plus six
// days falls on the 14th to the 20th, which the third Saturday matches except on the 14th.
INSTANTIATE_TEST_SUITE_P(
    Table, PosixRules,
    ::testing::Values(
        PosixCase{"NewYork", "EST5EDT,M3.2.0,M11.1.0", 300, -60, "3/0/2 02:00:00.000", "11/0/1 02:00:00.000"},
        PosixCase{"Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, "3/0/5 02:00:00.000", "10/0/5 03:00:00.000"},
        PosixCase{"Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, "10/0/1 02:00:00.000", "4/0/1 03:00:00.000"},
        PosixCase{"Tehran", "<+0330>-3:30", -210, 0, "", ""}, PosixCase{"SaoPaulo", "<-03>3", 180, 0, "", ""},
        PosixCase{"PlusSignedOffset", "<-03>+3", 180, 0, "", ""},
        PosixCase{"StJohns", "NST3:30NDT,M3.2.0,M11.1.0", 210, -60, "3/0/2 02:00:00.000", "11/0/1 02:00:00.000"},
        PosixCase{"LordHoweHalfHour", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", -630, -30, "10/0/1 02:00:00.000",
                  "4/0/1 02:00:00.000"},
        PosixCase{"DefaultRuleIsTheUsOne", "EST5EDT", 300, -60, "3/0/2 02:00:00.000", "11/0/1 02:00:00.000"},
        // Negative daylight saving: Windows' standard season is the winter one.
        PosixCase{"DublinNegativeDaylight", "IST-1GMT0,M10.5.0,M3.5.0/1", 0, -60, "3/0/5 01:00:00.000",
                  "10/0/5 02:00:00.000"},
        // Hours outside 0..23 (see systemTimeFromPosixRule).
        PosixCase{"Hour24IsTheLastMillisecond", "<-04>4<-03>,M9.1.6/24,M4.1.6/24", 240, -60, "9/6/1 23:59:59.999",
                  "4/6/1 23:59:59.999"},
        PosixCase{"NegativeHourIsTheDayBefore", "<-02>2<-01>,M3.5.0/-1,M10.5.0/0", 120, -60, "3/6/5 23:00:00.000",
                  "10/0/5 00:00:00.000"},
        PosixCase{"Hour26IsTheNextDay", "IST-2IDT,M3.4.4/26,M10.5.0", -120, -60, "3/5/4 02:00:00.000",
                  "10/0/5 02:00:00.000"},
        // Two days after the fourth Thursday of a 31-day month is the last
        // Saturday in six of seven years, the fourth in five.
        PosixCase{"Hour50IsTwoDaysOn", "EET-2EEST,M3.4.4/50,M10.4.4/50", -120, -60, "3/6/5 02:00:00.000",
                  "10/6/5 02:00:00.000"},
        PosixCase{"ShiftsOfFourOrMoreDaysTakeTheNextOccurrence", "AAA5BBB,M3.2.0/167,M11.1.0/-25", 300, -60,
                  "3/6/3 23:00:00.000", "11/5/1 23:00:00.000"},
        PosixCase{"SecondsInTransitionTime", "AAA5BBB,M3.2.0/1:02:03,M11.1.0/+4:05", 300, -60, "3/0/2 01:02:03.000",
                  "11/0/1 04:05:00.000"}),
    [](const auto &info) { return std::string(info.param.name); });

// The rule calls the summer offset standard and the winter one daylight. Since the seasons are
// exchanged to keep the daylight bias negative, the abbreviations have to move with them, or
// winter would be shown as IST. This is a plain test without a parameter; the table's cases run
// under the separate suite name Table/PosixRules.
TEST(PosixRules, NegativeDaylightSwapsTheNames) {
    Result<ZoneRules> rules = zoneRulesFromPosix("IST-1GMT0,M10.5.0,M3.5.0/1");
    ASSERT_TRUE(rules) << rules.message();
    EXPECT_EQ(rules->standardName, "GMT");
    EXPECT_EQ(rules->daylightName, "IST");
}

struct BadPosixCase {
    const char *name;
    const char *rule;
    // Only a fragment is matched, so a message may be reworded around it as long as it still tells
    // which part of the rule was refused.
    const char *messagePart;
};

class BadPosixRules : public ::testing::TestWithParam<BadPosixCase> {};

// Checking the message as well as the refusal makes sure that a rule fails for its own reason and
// not because an earlier part of the string was misread.
TEST_P(BadPosixRules, AreRefusedWithAReason) {
    Result<ZoneRules> rules = zoneRulesFromPosix(GetParam().rule);
    ASSERT_FALSE(rules);
    EXPECT_NE(rules.message().find(GetParam().messagePart), std::string::npos) << rules.message();
}

// Several cases sit just past a limit that the table above touches from inside: hour 168 is
// refused where 167 is accepted, and a start rule without an end rule is refused where EST5EDT
// with no rules at all is accepted.
INSTANTIATE_TEST_SUITE_P(Table, BadPosixRules,
                         ::testing::Values(BadPosixCase{"JulianJn", "EST5EDT,J60,J300", "Julian-day rules"},
                                           BadPosixCase{"JulianZeroBased", "EST5EDT,59/2,299", "Julian-day rules"},
                                           BadPosixCase{"Empty", "", "abbreviation"},
                                           BadPosixCase{"NoOffset", "EST", "offset"},
                                           BadPosixCase{"ShortName", "ES5", "abbreviation"},
                                           BadPosixCase{"ShortQuotedName", "<AB>5", "abbreviation"},
                                           BadPosixCase{"UnclosedQuotedName", "<+03", "abbreviation"},
                                           BadPosixCase{"OffsetTooLarge", "EST25", "offset"},
                                           BadPosixCase{"Month13", "EST5EDT,M13.1.0,M11.1.0", "month"},
                                           BadPosixCase{"Week6", "EST5EDT,M3.6.0,M11.1.0", "week"},
                                           BadPosixCase{"Weekday7", "EST5EDT,M3.2.7,M11.1.0", "weekday"},
                                           BadPosixCase{"NoEndRule", "EST5EDT,M3.2.0", "end rule"},
                                           BadPosixCase{"Hour168", "EST5EDT,M3.2.0/168,M11.1.0", "-167..167"},
                                           BadPosixCase{"TrailingText", "EST5EDT,M3.2.0,M11.1.0 x", "unexpected text"},
                                           BadPosixCase{"MinutesOf60", "EST5:60", "offset"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The rules against Python's zoneinfo, outside the periods their report names

// A UTC period, Unix seconds, end exclusive.
struct Period {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

// The periods a departure report names: "from 2030-12-22 02:00 to
// 2031-01-26 02:00 UTC" (seconds only when not 0).
std::vector<Period> periodsNamedIn(const std::vector<std::string> &lines) {
    // "YYYY-MM-DD hh:mm" or "YYYY-MM-DD hh:mm:ss" at `at`; the position after it.
    auto instant = [](const std::string &text, std::size_t at, std::int64_t &seconds) -> std::size_t {
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
        // The %n conversion stores how many characters were read but is not counted in the result,
        // so a full match returns 5 and not 6.
        if (std::sscanf(text.c_str() + at, "%4d-%2d-%2d %2d:%2d%n", &year, &month, &day, &hour, &minute, &used) != 5)
            return std::string::npos;
        int more = 0;
        // Seconds are tried only when a colon follows the minutes. The second scan starts at that
        // colon, so for "02:00:30" it reads three more characters, and the returned position lies
        // behind the seconds where the caller looks for " to " or " UTC".
        if (text.compare(at + std::size_t(used), 1, ":") == 0 &&
            std::sscanf(text.c_str() + at + used, ":%2d%n", &second, &more) == 1)
            used += more;
        // The text is in UTC, so no offset enters: 02:00 on a day adds 7200 to that day's
        // midnight.
        seconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86'400 + hour * 3600 + minute * 60 + second;
        return at + std::size_t(used);
    };
    std::vector<Period> periods;
    for (const std::string &line : lines) {
        // One line can hold "from " several times, and not each of them opens a period. "from the
        // last Saturday of March" fails to parse as a date, and "and again from 2032-02-01 02:00
        // UTC" has no " to " behind it; both are passed over and the search goes on one character
        // further.
        for (std::size_t at = line.find("from "); at != std::string::npos; at = line.find("from ", at + 1)) {
            Period p;
            std::size_t next = instant(line, at + 5, p.from);
            if (next == std::string::npos || line.compare(next, 4, " to ") != 0)
                continue;
            next = instant(line, next + 4, p.to);
            // The closing " UTC" is required too, so a period is kept only when the whole phrase
            // has the expected form. A report whose wording changed would yield no periods, and
            // the comparison would then show the departures as disagreements.
            if (next != std::string::npos && line.compare(next, 4, " UTC") == 0)
                periods.push_back(p);
        }
    }
    return periods;
}

struct OracleZone {
    struct Transition {
        // Unix seconds in UTC, as are the instants below.
        std::int64_t at;
        int before, after;
    };
    struct Instant {
        std::int64_t at;
        // Minutes east of UTC, the opposite sign of a bias: New York's winter is -300 here.
        int offset;
        bool daylight;
    };
    struct Wall {
        // The local value is the wall-clock reading encoded as if the clock showed UTC. In a zone
        // at UTC+01:00 it is 3600 greater than the utc value beside it.
        std::int64_t local, utc;
    };
    std::vector<Transition> transitions;
    std::vector<Instant> instants;
    std::vector<Wall> walls;
};

// Python's cases for each zone over [start, end), UTC instants every
// `hours` hours besides those around the transitions.
std::map<std::string, OracleZone> runZoneOracle(std::int64_t start, std::int64_t end,
                                                const std::set<std::string> &zones, int hours = 3) {
    std::vector<std::string> argv = {test::python3(),
                                     test::sourceDir() + "/platform/tests/zone_oracle.py",
                                     "--every",
                                     std::to_string(hours),
                                     std::to_string(start),
                                     std::to_string(end)};
    // The zone names come last, after the two instants, and all of them go to one Python process.
    argv.insert(argv.end(), zones.begin(), zones.end());
    test::CommandResult run = test::runCommand(argv);
    // A function that returns a value cannot use the ASSERT macros, so a failed run is recorded
    // here and parsing goes on with whatever was printed. Callers therefore check that their zone
    // is present before they use it.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::map<std::string, OracleZone> cases;
    // Points at the zone that the following X, U and L lines belong to, so a Z line has to come
    // before them. The pointer stays valid while further zones are added, because std::map does
    // not move its elements.
    OracleZone *zone = nullptr;
    std::istringstream lines(run.output);
    std::string kind;
    while (lines >> kind) {
        if (kind == "Z") {
            std::string name;
            lines >> name;
            // The entry is made by the Z line itself, so a zone without a single transition, such
            // as UTC, is still found in the result.
            zone = &cases[name];
        } else if (kind == "X") {
            OracleZone::Transition x{};
            lines >> x.at >> x.before >> x.after;
            zone->transitions.push_back(x);
        } else if (kind == "U") {
            OracleZone::Instant u{};
            int daylight = 0;
            lines >> u.at >> u.offset >> daylight;
            u.daylight = daylight != 0;
            zone->instants.push_back(u);
        } else if (kind == "L") {
            OracleZone::Wall l{};
            lines >> l.local >> l.utc;
            zone->walls.push_back(l);
        } else {
            // Fields are read as separate words, not by line, so after an unknown kind it is not
            // known how many words to skip. Reading stops rather than taking its numbers for the
            // next kind.
            ADD_FAILURE() << "unknown oracle line " << kind;
            break;
        }
    }
    return cases;
}

std::int64_t ruleOffsetMinutes(const ZoneRules &rules, std::int64_t unixSeconds) {
    const std::uint64_t utc = ticksFromUnixSeconds(unixSeconds);
    // Ticks are unsigned, and west of Greenwich local time is the smaller number. Both sides are
    // made signed before subtracting, since the difference would otherwise wrap: New York in
    // winter has to come out as -300.
    return (std::int64_t(utcToLocalTicks(rules, utc)) - std::int64_t(utc)) / std::int64_t(kTicksPerMinute);
}

// Where the rules and Python disagree over [start, end), leaving out what
// falls in the periods the report names; and a named period in which they
// agree throughout is a disagreement too (the report must be true).
std::vector<std::string> disagreements(const ZoneRules &rules, const OracleZone &oracle,
                                       const std::vector<Period> &periods, std::int64_t start, std::int64_t end) {
    // Three comparisons follow, each adding readable lines to this list: offsets and the daylight
    // flag at UTC instants, wall-clock times turned into UTC, and the list of transitions. An
    // empty list means agreement.
    std::vector<std::string> found;
    // Instants use the end-exclusive form, as the rules are right again from the end on.
    // Transitions include the end: the change that closes a period, such as the return on
    // 2030-04-07 02:00 UTC, belongs to the departure and is not one of the rules' own.
    auto named = [&](std::int64_t at, bool endIncluded) {
        for (const Period &p : periods)
            if (at >= p.from && (at < p.to || (endIncluded && at == p.to)))
                return true;
        return false;
    };
    // Set for a period once an instant inside it shows a different offset, which is the proof that
    // the report was right to name it.
    std::vector<bool> periodSeen(periods.size(), false);
    // The range of offsets the zone can have, in minutes east. For New York the rules give -(300 +
    // 0) = -300 and -(300 - 60) = -240, and the loop below widens the range by offsets that Python
    // alone knows. The wall-clock check needs the full range.
    std::int64_t lowest = -(rules.bias + std::max(rules.daylightBias, 0));
    std::int64_t highest = -(rules.bias + std::min(rules.daylightBias, 0));
    for (const OracleZone::Instant &u : oracle.instants) {
        lowest = std::min<std::int64_t>(lowest, u.offset);
        highest = std::max<std::int64_t>(highest, u.offset);
        const std::int64_t ours = ruleOffsetMinutes(rules, u.at);
        const bool daylight = isDaylightAtUtc(rules, ticksFromUnixSeconds(u.at));
        // Rules of one offset all year have no daylight time, whatever
        // season the data calls Morocco's normal time beside its breaks.
        const bool pythonDaylight = rules.hasDaylight() && u.daylight;
        // Inside a named period a difference is expected, so it is not reported but counted as
        // evidence. Only the offset is evidence; a differing daylight flag alone would not justify
        // the period.
        if (named(u.at, false)) {
            for (std::size_t i = 0; i < periods.size(); ++i)
                if (u.at >= periods[i].from && u.at < periods[i].to && ours != u.offset)
                    periodSeen[i] = true;
            continue;
        }
        // The daylight flag is checked besides the offset, since rules can have the right offset
        // while calling the season by the wrong name.
        if (ours != u.offset || daylight != pythonDaylight)
            found.push_back("at " + std::to_string(u.at) + " offset " + std::to_string(ours) + " daylight " +
                            std::to_string(daylight) + ", Python " + std::to_string(u.offset) + " " +
                            std::to_string(pythonDaylight));
    }
    // Only periods that overlap the compared range are judged. A report may look years ahead, and
    // a period of 2032 has no instants in a comparison of 2030 that could confirm it.
    for (std::size_t i = 0; i < periods.size(); ++i)
        if (!periodSeen[i] && periods[i].to > start && periods[i].from < end)
            found.push_back("the report names " + std::to_string(periods[i].from) + ".." +
                            std::to_string(periods[i].to) + ", where the rules agree with Python");
    // A wall-clock time can read into a named period under any offset seen.
    for (const OracleZone::Wall &l : oracle.walls) {
        bool near = false;
        // The reading could be any UTC instant from local minus the highest offset to local minus
        // the lowest; the test asks whether that span touches the period. For New York a wall
        // clock of 12:00 may be 16:00 or 17:00 UTC, and either one inside a period is enough to
        // leave it out.
        for (const Period &p : periods)
            near = near || (l.local - highest * 60 < p.to && l.local - lowest * 60 >= p.from);
        if (near)
            continue;
        const std::int64_t ours = unixSecondsFromTicks(localToUtcTicks(rules, ticksFromUnixSeconds(l.local)));
        // This covers skipped and repeated hours as well, so the rules must choose the same one of
        // two possible instants as the oracle does.
        if (ours != l.utc)
            found.push_back("wall clock " + std::to_string(l.local) + " reads as " + std::to_string(ours) +
                            ", Python " + std::to_string(l.utc));
    }
    // The transitions outside the named periods are the rules' own.
    std::vector<std::int64_t> pythons, ours;
    // These are kept in the order in which the oracle printed them, and only the rules' list is
    // sorted below, so the comparison counts on the oracle printing transitions in ascending
    // order.
    for (const OracleZone::Transition &x : oracle.transitions)
        if (!named(x.at, true))
            pythons.push_back(x.at);
    // Without daylight time the rules have no transitions, so the list stays empty and one from
    // Python outside the named periods is a disagreement.
    if (rules.hasDaylight()) {
        // One year more on each side, because a transition near New Year can fall into another
        // year once it is turned into UTC. For 2027 the loop runs from 2026 to 2029, and the range
        // check below drops what lies outside.
        for (int year = int(civilYearOfSeconds(start)) - 1; year <= int(civilYearOfSeconds(end)) + 1; ++year) {
            // Daylight time starts while standard time is in force, so its wall-clock time is
            // turned into UTC with the standard bias: 02:00 in New York plus 300 minutes is 07:00
            // UTC.
            const std::int64_t daylightStart = unixSecondsFromTicks(transitionLocalTicks(rules.daylightDate, year)) +
                                               (rules.bias + rules.standardBias) * 60;
            // The way back is given in daylight time, so the daylight bias applies: 02:00 in New
            // York plus 240 minutes is 06:00 UTC. Using the standard bias here would put it an
            // hour late.
            const std::int64_t standardStart = unixSecondsFromTicks(transitionLocalTicks(rules.standardDate, year)) +
                                               (rules.bias + rules.daylightBias) * 60;
            for (std::int64_t at : {daylightStart, standardStart})
                if (at >= start && at < end && !named(at, true))
                    ours.push_back(at);
        }
    }
    // Within a year daylight time is added first, but in the southern hemisphere it starts last:
    // Sydney's standard time begins in April and its daylight time in October.
    std::sort(ours.begin(), ours.end());
    // Rules at 23:59:59.999 change a second before the data's 24:00.
    for (std::int64_t &at : ours)
        if (std::find(pythons.begin(), pythons.end(), at + 1) != pythons.end())
            ++at;
    // The lists are compared instant by instant although the message gives only their sizes. Equal
    // numbers in the message mean that a transition has moved, not that one is missing.
    if (ours != pythons)
        found.push_back("Python found " + std::to_string(pythons.size()) +
                        " transitions outside the report, the rules " + std::to_string(ours.size()));
    return found;
}

// Keeps a failure readable when a wrong rule disagrees at thousands of instants. Each line starts
// with its own line break, so an empty list adds nothing to the message.
std::string joinFirst(const std::vector<std::string> &lines, std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < lines.size() && i < count; ++i)
        all += "\n  " + lines[i];
    return all;
}

struct ZoneCase {
    const char *name;
    // This can be anything the TZ variable accepts: a zone name, one with a leading colon, an
    // absolute path or a bare POSIX rule. Python needs a zone name, which is why the next field is
    // separate.
    const char *tz;         // the TZ value
    const char *oracleZone; // the IANA zone Python compares with
    int year;               // the year compared; the clock stands at its start
};

class MachineZoneAgainstPython : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(MachineZoneAgainstPython, AgreesThroughTheYearOutsideTheReportedPeriods) {
    const ZoneCase &c = GetParam();
    const std::int64_t start = unixSecondsOfNewYear(c.year), end = unixSecondsOfNewYear(c.year + 1);
    // The clock and TZ have to be in place before the rules are read and the report is written, as
    // both are looked up at that moment. Both objects restore the process when the test ends, also
    // when an assertion leaves it early.
    FixedClock clock(start);
    test::ScopedEnv tz("TZ", c.tz);
    const ZoneRules rules = machineZoneRules();
    const std::vector<std::string> report = reportedLines(rules);
    ASSERT_LE(report.size(), 1u);
    const std::map<std::string, OracleZone> oracle = runZoneOracle(start, end, {c.oracleZone});
    ASSERT_EQ(oracle.count(c.oracleZone), 1u);
    // With an instant every three hours, a year has 365 * 8 = 2920 of them. Without this check an
    // oracle that printed almost nothing would count as agreement.
    EXPECT_GT(oracle.at(c.oracleZone).instants.size(), 2900u);
    const std::vector<std::string> found =
        disagreements(rules, oracle.at(c.oracleZone), periodsNamedIn(report), start, end);
    EXPECT_TRUE(found.empty()) << c.tz << " in " << c.year << ": " << found.size() << " disagreements"
                               << joinFirst(found, 8) << (report.empty() ? "" : "\n report: " + report[0]);
}

// The bare rules are compared with the zone whose current rule they spell out, so the parser is
// checked against real data without a zone file being involved on our side.
INSTANTIATE_TEST_SUITE_P(
    Zones, MachineZoneAgainstPython,
    ::testing::Values(ZoneCase{"NewYork", "America/New_York", "America/New_York", 2027},
                      ZoneCase{"Berlin", ":Europe/Berlin", "Europe/Berlin", 2027},
                      ZoneCase{"London", "Europe/London", "Europe/London", 2027},
                      ZoneCase{"Dublin", "Europe/Dublin", "Europe/Dublin", 2027},
                      ZoneCase{"Sydney", "Australia/Sydney", "Australia/Sydney", 2027},
                      ZoneCase{"Auckland", "Pacific/Auckland", "Pacific/Auckland", 2027},
                      ZoneCase{"SaoPauloNoDaylightSince2019", "America/Sao_Paulo", "America/Sao_Paulo", 2027},
                      ZoneCase{"Kolkata", "Asia/Kolkata", "Asia/Kolkata", 2027},
                      ZoneCase{"Kathmandu", "Asia/Kathmandu", "Asia/Kathmandu", 2027},
                      ZoneCase{"StJohns", "America/St_Johns", "America/St_Johns", 2027},
                      ZoneCase{"LordHoweHalfHourDaylight", "Australia/Lord_Howe", "Australia/Lord_Howe", 2027},
                      // Transitions at 24:00, held as 23:59:59.999.
                      ZoneCase{"SantiagoHour24", "America/Santiago", "America/Santiago", 2027},
                      ZoneCase{"CairoHour24", "Africa/Cairo", "Africa/Cairo", 2027},
                      // Changes around Ramadan, which no yearly rule holds:
                      // a period running into the year and one out of it.
                      ZoneCase{"CasablancaRamadan", "Africa/Casablanca", "Africa/Casablanca", 2030},
                      ZoneCase{"ElAaiunRamadan", "Africa/El_Aaiun", "Africa/El_Aaiun", 2027},
                      ZoneCase{"HebronRamadan", "Asia/Hebron", "Asia/Hebron", 2029},
                      // "The day before the last Sunday" and "the Friday after
                      // the fourth Thursday", a week off in these years.
                      ZoneCase{"NuukDayBeforeLastSunday", "America/Nuuk", "America/Nuuk", 2029},
                      ZoneCase{"JerusalemFridayAfterFourthThursday", "Asia/Jerusalem", "Asia/Jerusalem", 2030},
                      ZoneCase{"Utc", "UTC", "Etc/UTC", 2027},
                      ZoneCase{"AbsolutePath", "/usr/share/zoneinfo/Europe/Paris", "Europe/Paris", 2027},
                      ZoneCase{"RawPosixRule", "EST5EDT,M3.2.0,M11.1.0", "America/New_York", 2027},
                      ZoneCase{"RawPosixSouthern", "AEST-10AEDT,M10.1.0,M4.1.0/3", "Australia/Sydney", 2027},
                      ZoneCase{"RawPosixHalfHour", "<+0330>-3:30", "Asia/Tehran", 2027}),
    [](const auto &info) { return std::string(info.param.name); });

// Every zone of the Windows time-zone database, with its rules as the
// platform reads them from the machine's zone data, against the same data
// read by Python.
TEST(WindowsZoneDatabase, RulesAgreeWithTheInstalledZoneinfo) {
    constexpr int kYear = 2027;
    const std::int64_t start = unixSecondsOfNewYear(kYear), end = unixSecondsOfNewYear(kYear + 1);
    FixedClock clock(start);
    // A set, so a zone that several entries share is asked for only once.
    std::set<std::string> zones;
    for (const WindowsZoneEntry &entry : windowsZoneDatabase())
        zones.insert(entry.ianaName);
    // One Python run serves the whole database, so the instants are a day apart instead of three
    // hours; those around the transitions, where mistakes show, stay the same.
    const std::map<std::string, OracleZone> oracle = runZoneOracle(start, end, zones, 24);
    int failures = 0;
    for (const WindowsZoneEntry &entry : windowsZoneDatabase()) {
        Result<ZoneRules> rules = zoneRulesForIanaZone(entry.ianaName);
        ASSERT_TRUE(rules) << entry.windowsId << ": " << rules.message();
        ASSERT_EQ(oracle.count(entry.ianaName), 1u) << entry.ianaName;
        // Empty when the rules hold their zone; no periods are then read from it, and every
        // instant of the year counts.
        const std::string report = ruleDeparturesReport(*rules);
        const std::vector<std::string> found =
            disagreements(*rules, oracle.at(entry.ianaName), periodsNamedIn({report}), start, end);
        // Each failing zone is counted, but only the first eight are printed. The counter is
        // raised only when something was found, since the right side of the && is not evaluated
        // otherwise.
        if (!found.empty() && ++failures <= 8)
            ADD_FAILURE() << entry.windowsId << " (" << entry.ianaName << "): " << found.size() << " disagreements"
                          << joinFirst(found, 4) << (report.empty() ? "" : "\n report: " + report);
    }
    EXPECT_EQ(failures, 0);
}

// ---------------------------------------------------------------------------
// The report of rules that cannot hold their zone, on zones of our own made by
// zic (Debian's libc-bin), so the expected lines hold whatever tzdata says.

struct ReportCase {
    const char *name;
    const char *source; // zic input
    const char *zone;
    int year;         // the clock stands at its start
    // Compared as a whole, so the wording, the dates and the offsets are all part of what is
    // tested.
    const char *line; // "" when nothing is reported
};

class DepartureReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(DepartureReport, NamesTheZoneTheRuleAndThePeriods) {
    const ReportCase &c = GetParam();
    const char *zic = "/usr/sbin/zic";
    // Without the compiler there is nothing to test, so the case is skipped and not failed.
    if (::access(zic, X_OK) != 0)
        GTEST_SKIP() << zic << " is missing (Debian's libc-bin)";
    test::TempDir dir;
    test::writeFile(dir.file("zones.zi"), c.source);
    test::CommandResult compiled = test::runCommand({zic, "-d", dir.file("zoneinfo"), dir.file("zones.zi")});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.errors;

    FixedClock clock(unixSecondsOfNewYear(c.year));
    // Reads from the test's own zone folder instead of the system's, so the name Test/Breaks is
    // looked up among the files just compiled.
    Result<ZoneRules> rules = zoneRulesForIanaZone(c.zone, dir.file("zoneinfo"));
    ASSERT_TRUE(rules) << rules.message();
    const std::vector<std::string> lines = reportedLines(*rules);
    if (!*c.line) {
        // The streamed text is evaluated only when the expectation fails, which means there is a
        // first line to show.
        EXPECT_TRUE(lines.empty()) << lines.front();
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
    // The machine's zone is read and reported the same way.
    test::ScopedEnv tz("TZ", dir.file("zoneinfo/") + c.zone);
    EXPECT_EQ(reportedLines(machineZoneRules()), std::vector<std::string>{std::string(c.line)});
}

// The dates can be followed by hand. In the first case 3:00 on 3 March at UTC+01:00 is 02:00 UTC,
// and 2:00 on 7 April at UTC+00:00 is 02:00 UTC. In the third, 31 March 2029 is a Saturday: the
// zone changes on the 25th at 01:00 UTC, but the last Saturday is the 31st, whose 23:00 at
// UTC-02:00 is 1 April 01:00 UTC. The rules are thus a week late.
INSTANTIATE_TEST_SUITE_P(
    Zones, DepartureReport,
    ::testing::Values(
        // Breaks like Morocco's around Ramadan: the footer's UTC+01:00 stays.
        ReportCase{"BreaksOfAMonth",
                   "Rule Breaks 2030 only - Mar 3 3:00 -1:00 -\n"
                   "Rule Breaks 2030 only - Apr 7 2:00 0 -\n"
                   "Rule Breaks 2032 only - Feb 1 3:00 -1:00 -\n"
                   "Rule Breaks 2032 only - Mar 7 2:00 0 -\n"
                   "Zone Test/Breaks 1:00 Breaks +01/+00\n",
                   "Test/Breaks", 2030,
                   "QP Info: time zone Test/Breaks: yearly rules cannot hold its changes; the rule used is "
                   "UTC+01:00 all year, which is off from 2030-03-03 02:00 to 2030-04-07 02:00 UTC at UTC+00:00, "
                   "and again from 2032-02-01 02:00 UTC"},
        // No break in the coming year: the next one is named.
        ReportCase{"NextBreakLater",
                   "Rule Breaks 2032 only - Feb 1 3:00 -1:00 -\n"
                   "Rule Breaks 2032 only - Mar 7 2:00 0 -\n"
                   "Zone Test/Breaks 1:00 Breaks +01/+00\n",
                   "Test/Breaks", 2030,
                   "QP Info: time zone Test/Breaks: yearly rules cannot hold its changes; the rule used is "
                   "UTC+01:00 all year, which is off from 2032-02-01 02:00 to 2032-03-07 02:00 UTC at UTC+00:00"},
        // Greenland's "the day before the last Sunday of March", which the
        // last Saturday names except when March ends on a Saturday.
        ReportCase{"DayBeforeTheLastSunday",
                   "Rule Eve 2000 max - Mar lastSun 1:00u 1:00 -\n"
                   "Rule Eve 2000 max - Oct lastSun 1:00u 0 -\n"
                   "Zone Test/DayBefore -2:00 Eve -02/-01\n",
                   "Test/DayBefore", 2029,
                   "QP Info: time zone Test/DayBefore: yearly rules cannot hold its changes; the rule used is "
                   "UTC-02:00, and UTC-01:00 from the last Saturday of March 23:00 to the last Sunday of October "
                   "00:00, which is off from 2029-03-25 01:00 to 2029-04-01 01:00 UTC at UTC-01:00, and again "
                   "from 2035-03-25 01:00 UTC"},
        ReportCase{"RulesThatHold",
                   "Rule Eu 1981 max - Mar lastSun 1:00u 1:00 S\n"
                   "Rule Eu 1996 max - Oct lastSun 1:00u 0 -\n"
                   "Zone Test/Steady 1:00 Eu CE%sT\n",
                   "Test/Steady", 2030, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DepartureReport, AFileWithoutFooterKeepsTheOffsetOfNowAndNamesItsComingChanges) {
    // Version 1: a table alone, +01 "AAA" then +02 "BBB" from 2030-05-01 and
    // +01 again from 2030-09-01 (00:00 UTC).
    auto bigEndian = [](std::uint32_t v) {
        std::string b;
        // The highest byte goes first, whatever the byte order of the machine that runs the test.
        for (int shift = 24; shift >= 0; shift -= 8)
            b += char((v >> shift) & 0xFF);
        return b;
    };
    const std::int64_t may = daysFromCivil(2030, 5, 1) * 86'400, september = daysFromCivil(2030, 9, 1) * 86'400;
    // The sixteen zero bytes are the version, where zero means version 1, and the fifteen reserved
    // bytes of the header.
    std::string file = "TZif" + std::string(16, '\0');
    // The header's six counts in their fixed order: no UTC flags, no standard flags, no leap
    // seconds, then two transitions, two types and eight characters of abbreviations. They have to
    // match the data that follows, as the reader has nothing else to find the parts by.
    for (std::uint32_t count : {0u, 0u, 0u, 2u, 2u, 8u})
        file += bigEndian(count);
    // First both times, then one type index for each: type 1 from May, type 0 from September.
    // Version 1 times have 32 bits, which dates in 2030 still fit. The explicit length keeps the
    // zero byte, at which a plain literal would end.
    file += bigEndian(std::uint32_t(may)) + bigEndian(std::uint32_t(september)) + std::string("\1\0", 2);
    // Each type is an offset in seconds, a daylight flag and the position of its abbreviation:
    // 3600 with "AAA" at 0 and 7200 with "BBB" at 4. Neither is flagged as daylight time.
    file += bigEndian(3600) + std::string("\0\0", 2) + bigEndian(7200) + std::string("\0\4", 2) +
            std::string("AAA\0BBB\0", 8);
    test::TempDir dir;
    fs::create_directories(dir.file("Test"));
    test::writeFile(dir.file("Test/Table"), file);

    FixedClock clock(unixSecondsOfNewYear(2030));
    Result<ZoneRules> rules = zoneRulesForIanaZone("Test/Table", dir.path());
    ASSERT_TRUE(rules) << rules.message();
    // The clock stands in January, before the first change, so +01 is the offset in force. No
    // yearly rule is made out of the two changes; they appear in the report instead.
    EXPECT_EQ(rules->bias, -60);
    EXPECT_FALSE(rules->hasDaylight());
    EXPECT_EQ(reportedLines(*rules),
              std::vector<std::string>{"QP Info: time zone Test/Table: yearly rules cannot hold its changes; the rule "
                                       "used is UTC+01:00 all year, which is off from 2030-05-01 00:00 to 2030-09-01 "
                                       "00:00 UTC at UTC+02:00"});
}

TEST(MachineZone, NewYorkRulesAndNames) {
    test::ScopedEnv tz("TZ", "America/New_York");
    const ZoneRules rules = machineZoneRules();
    EXPECT_EQ(rules.bias, 300);
    EXPECT_EQ(rules.standardBias, 0);
    EXPECT_EQ(rules.daylightBias, -60);
    EXPECT_EQ(describeRule(rules.daylightDate), "3/0/2 02:00:00.000");
    EXPECT_EQ(describeRule(rules.standardDate), "11/0/1 02:00:00.000");
    EXPECT_EQ(rules.ianaName, "America/New_York");
    EXPECT_EQ(rules.windowsZoneId, "Eastern Standard Time");
    // With a known Windows zone the names come from the Windows table, not from the abbreviations
    // EST and EDT in the zone file.
    EXPECT_EQ(rules.standardName, "Eastern Standard Time");
    EXPECT_EQ(rules.daylightName, "Eastern Daylight Time");
    // 2nd Sunday of March 2026 is the 8th; 1st Sunday of November the 1st.
    SYSTEMTIME st{};
    ASSERT_TRUE(fileTimeToSystemTime(fromTicks(transitionLocalTicks(rules.daylightDate, 2026)), &st));
    // Month and day in one number, so 308 is 8 March and 1101 is 1 November.
    EXPECT_EQ(st.wMonth * 100 + st.wDay, 308);
    ASSERT_TRUE(fileTimeToSystemTime(fromTicks(transitionLocalTicks(rules.standardDate, 2026)), &st));
    EXPECT_EQ(st.wMonth * 100 + st.wDay, 1101);
}

TEST(MachineZone, SydneyIsSouthern) {
    test::ScopedEnv tz("TZ", "Australia/Sydney");
    const ZoneRules rules = machineZoneRules();
    EXPECT_EQ(rules.bias, -600);
    EXPECT_EQ(rules.daylightBias, -60);
    EXPECT_EQ(describeRule(rules.daylightDate), "10/0/1 02:00:00.000");
    // The switch back is given in daylight time, hence 03:00, although standard clocks then show
    // 02:00.
    EXPECT_EQ(describeRule(rules.standardDate), "4/0/1 03:00:00.000");
    EXPECT_EQ(rules.windowsZoneId, "AUS Eastern Standard Time");
    // New Year lies between October and April, so the daylight season runs across the turn of the
    // year. The instant 180 days later is 30 June, in the southern winter.
    EXPECT_TRUE(isDaylightAtUtc(rules, ticksFromUnixSeconds(unixSecondsOfNewYear(2026))));
    EXPECT_FALSE(isDaylightAtUtc(rules, ticksFromUnixSeconds(unixSecondsOfNewYear(2026) + 180 * 86'400)));
}

TEST(MachineZone, DublinWinterIsStandard) {
    test::ScopedEnv tz("TZ", "Europe/Dublin");
    const ZoneRules rules = machineZoneRules();
    EXPECT_EQ(rules.bias, 0);
    EXPECT_EQ(rules.daylightBias, -60);
    // Both changes happen at 01:00 UTC: in March the clock shows 01:00 in winter time, in October
    // 02:00 in summer time.
    EXPECT_EQ(describeRule(rules.daylightDate), "3/0/5 01:00:00.000");
    EXPECT_EQ(describeRule(rules.standardDate), "10/0/5 02:00:00.000");
    EXPECT_EQ(rules.windowsZoneId, "GMT Standard Time");
}

TEST(MachineZone, AliasesFindTheirWindowsZone) {
    EXPECT_EQ(windowsZoneForIana("America/New_York"), "Eastern Standard Time");
    EXPECT_EQ(windowsZoneForIana("America/Toronto"), "Eastern Standard Time"); // a territory row
    EXPECT_EQ(windowsZoneForIana("Asia/Kolkata"), "India Standard Time");      // CLDR says Asia/Calcutta
    EXPECT_EQ(windowsZoneForIana("Asia/Kathmandu"), "Nepal Standard Time");    // CLDR says Asia/Katmandu
    EXPECT_EQ(windowsZoneForIana("US/Eastern"), "Eastern Standard Time");      // a link in the zone folder
    EXPECT_EQ(windowsZoneForIana("UTC"), "UTC");
    // Names of the Etc area count westward like POSIX offsets, so GMT+5 is five hours behind UTC.
    EXPECT_EQ(windowsZoneForIana("Etc/GMT+5"), "SA Pacific Standard Time");
    EXPECT_EQ(windowsZoneForIana("Nowhere/Zone"), "");
    // A name that would leave the zone folder gets the same empty answer as an unknown one.
    EXPECT_EQ(windowsZoneForIana("../../etc/passwd"), "");

    test::ScopedEnv tz("TZ", "Asia/Kolkata");
    const ZoneRules rules = machineZoneRules();
    EXPECT_EQ(rules.bias, -330);
    EXPECT_FALSE(rules.hasDaylight());
    EXPECT_EQ(rules.windowsZoneId, "India Standard Time");
    EXPECT_EQ(rules.standardName, "India Standard Time");
}

// The rule is New York's to the letter, yet no Windows zone is guessed from it, since several
// zones can share one rule.
TEST(MachineZone, UnknownWindowsZoneKeepsThePosixAbbreviations) {
    test::ScopedEnv tz("TZ", "EST5EDT,M3.2.0,M11.1.0");
    const ZoneRules rules = machineZoneRules();
    EXPECT_EQ(rules.windowsZoneId, "");
    EXPECT_EQ(rules.ianaName, "");
    EXPECT_EQ(rules.standardName, "EST");
    EXPECT_EQ(rules.daylightName, "EDT");
}

TEST(MachineZone, FallsBackToUtc) {
    // The values fail in different ways: empty, unknown, a rule that is well formed but cannot be
    // held, a missing file, a file that is no zone file, and a path that leaves the folder. All of
    // them must give complete UTC rules with their Windows names, not half-filled ones.
    for (const char *value : {"", "Nowhere/Zone", ":Nowhere/Zone", "EST5EDT,J60,J300", "/nonexistent/file",
                              "/etc/passwd", "../../etc/passwd"}) {
        test::ScopedEnv tz("TZ", value);
        const ZoneRules rules = machineZoneRules();
        EXPECT_EQ(rules.bias, 0) << value;
        EXPECT_FALSE(rules.hasDaylight()) << value;
        EXPECT_EQ(rules.windowsZoneId, "UTC") << value;
        EXPECT_EQ(rules.standardName, "Coordinated Universal Time") << value;
    }
}

TEST(MachineZone, ReadsLocaltimeLinkOrCopy) {
    test::TempDir dir;
    fs::create_directories(dir.file("zoneinfo/Europe"));
    fs::copy_file(kZoneinfo + "Europe/Berlin", dir.file("zoneinfo/Europe/Berlin"));
    // The paths are replaced and TZ is passed as an argument, with nullptr for unset, so neither
    // the machine's own zone nor its environment takes part in this test.
    MachineZonePaths paths;
    paths.zoneinfoFolder = dir.file("zoneinfo/");
    paths.localtimeFile = dir.file("localtime");
    paths.timezoneFile = dir.file("timezone");

    // Nothing there: UTC.
    EXPECT_EQ(machineZoneRules(nullptr, paths).windowsZoneId, "UTC");

    // A link: its target names the zone.
    fs::create_symlink("zoneinfo/Europe/Berlin", paths.localtimeFile);
    // The link's target is relative and resolves from the folder of the link itself, where the
    // Berlin file was copied above.
    ZoneRules rules = machineZoneRules(nullptr, paths);
    EXPECT_EQ(rules.ianaName, "Europe/Berlin");
    EXPECT_EQ(rules.windowsZoneId, "W. Europe Standard Time");
    EXPECT_EQ(rules.bias, -60);

    // A copy: /etc/timezone names it.
    fs::remove(paths.localtimeFile);
    // The link had to go first, as copy_file refuses an existing target. The test's zone folder
    // holds only Berlin, so Tokyo's offset comes from this copy while its name comes from the
    // other file.
    fs::copy_file(kZoneinfo + "Asia/Tokyo", paths.localtimeFile);
    // The line break at the end, usual in this file, must not become part of the name.
    test::writeFile(paths.timezoneFile, "Asia/Tokyo\n");
    rules = machineZoneRules(nullptr, paths);
    EXPECT_EQ(rules.ianaName, "Asia/Tokyo");
    EXPECT_EQ(rules.windowsZoneId, "Tokyo Standard Time");
    EXPECT_EQ(rules.bias, -540);

    // A copy without a usable name: the rules still count.
    test::writeFile(paths.timezoneFile, "../../etc/passwd\n");
    rules = machineZoneRules(nullptr, paths);
    EXPECT_EQ(rules.ianaName, "");
    EXPECT_EQ(rules.bias, -540);
    // With no name there is no Windows zone to take display names from, so the abbreviation in the
    // copied file is used.
    EXPECT_EQ(rules.standardName, "JST");

    // Garbage: UTC.
    test::writeFile(paths.localtimeFile, "not a tzfile");
    EXPECT_EQ(machineZoneRules(nullptr, paths).windowsZoneId, "UTC");

    // TZ wins over localtime.
    EXPECT_EQ(machineZoneRules("Europe/Berlin", paths).windowsZoneId, "W. Europe Standard Time");
}

// ---------------------------------------------------------------------------
// Conversions, the Windows structure and the zone source

TEST(Conversions, SkippedHourIsStandardAndRepeatedHourIsDaylight) {
    Result<ZoneRules> rules = zoneRulesFromPosix("EST5EDT,M3.2.0,M11.1.0");
    ASSERT_TRUE(rules);
    // Builds ticks for a minute of 2026 without applying a zone, so the same helper serves for the
    // local and the UTC side of each expectation.
    auto wall = [](int month, int day, int hour, int minute) {
        return ticksFromUnixSeconds(daysFromCivil(2026, unsigned(month), unsigned(day)) * 86'400 + hour * 3600 +
                                    minute * 60);
    };
    // 2026-03-08 02:30 does not exist: read as EST, 07:30 UTC.
    EXPECT_EQ(localToUtcTicks(*rules, wall(3, 8, 2, 30)), wall(3, 8, 7, 30));
    // 2026-11-01 01:30 happens twice: read as EDT, 05:30 UTC.
    EXPECT_EQ(localToUtcTicks(*rules, wall(11, 1, 1, 30)), wall(11, 1, 5, 30));
    // The second pass of the repeated hour also reads 01:30, so turning it back gives 05:30 and
    // not 06:30: the conversion cannot be reversed in that hour.
    EXPECT_EQ(utcToLocalTicks(*rules, wall(11, 1, 6, 30)), wall(11, 1, 1, 30));
    // Near 1601 nothing wraps around.
    EXPECT_EQ(localToUtcTicks(*rules, 0), 300 * kTicksPerMinute);
    // The far eastern zone tests the lower end. Tick 0 as local time would lie 14 hours before the
    // first instant that unsigned ticks can hold, so the result stops at 0.
    Result<ZoneRules> east = zoneRulesFromPosix("<+14>-14");
    ASSERT_TRUE(east);
    EXPECT_EQ(utcToLocalTicks(*east, 0), 14 * 60 * kTicksPerMinute);
    EXPECT_EQ(localToUtcTicks(*east, 0), 0u);
}

TEST(Conversions, TransitionRuleOccurrences) {
    SYSTEMTIME rule{};
    rule.wMonth = 10;
    rule.wDayOfWeek = 0;
    // An occurrence of 5 means the last one, whether the month has four or five of that weekday.
    rule.wDay = 5; // last Sunday of October 2026 is the 25th
    SYSTEMTIME st{};
    ASSERT_TRUE(fileTimeToSystemTime(fromTicks(transitionLocalTicks(rule, 2026)), &st));
    EXPECT_EQ(st.wDay, 25);
    rule.wMonth = 2;
    rule.wDayOfWeek = 0;
    rule.wDay = 5; // February 2026 has four Sundays: the last is the 22nd
    ASSERT_TRUE(fileTimeToSystemTime(fromTicks(transitionLocalTicks(rule, 2026)), &st));
    EXPECT_EQ(st.wDay, 22);
    rule.wYear = 2026; // an absolute date
    rule.wMonth = 3;
    // With a year set, the day is a day of the month and the day of the week plays no part: it
    // still holds Sunday here, while 14 March 2026 is a Saturday, which is the 6 expected at the
    // end.
    rule.wDay = 14;
    rule.wHour = 5;
    ASSERT_TRUE(fileTimeToSystemTime(fromTicks(transitionLocalTicks(rule, 2026)), &st));
    EXPECT_EQ(describeRule(st), "3/6/14 05:00:00.000");
}

TEST(Conversions, TimeZoneInformationHoldsUtf16Names) {
    ZoneRules rules;
    rules.bias = -60;
    rules.daylightBias = -60;
    rules.daylightDate.wMonth = 3;
    rules.standardDate.wMonth = 10;
    rules.standardName = "Mitteleurop\xC3\xA4ische Zeit \xF0\x9F\x95\x90";   // ä and a clock (a surrogate pair)
    // The field has 32 units and the last must be the terminating zero, which leaves 31 for text.
    // Thirty letters and a pair need 32, so the whole pair is dropped and "tail" with it.
    rules.daylightName = std::string(30, 'x') + "\xF0\x9F\x95\x90" + "tail"; // the pair would end at 32
    TIME_ZONE_INFORMATION tzi = toTimeZoneInformation(rules);
    EXPECT_EQ(tzi.Bias, -60);
    EXPECT_EQ(tzi.DaylightBias, -60);
    EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
    EXPECT_EQ(std::u16string(tzi.StandardName), u"Mitteleuropäische Zeit \U0001F550");
    EXPECT_EQ(std::u16string(tzi.DaylightName), std::u16string(30, u'x')) << "a pair is never split";
    EXPECT_EQ(tzi.DaylightName[31], 0);

    // Forty plain letters fill the field to the limit: 31 are kept and the terminating zero
    // follows.
    rules.standardName = std::string(40, 'y');
    // Truncated sequences, an overlong '/', a stray continuation byte.
    rules.daylightName = "bad \xC3 \xE2\x82 \xC0\xAF \x80 end";
    tzi = toTimeZoneInformation(rules);
    EXPECT_EQ(std::u16string(tzi.StandardName), std::u16string(31, u'y'));
    // Each broken sequence becomes one replacement character, not one for each byte: the two bytes
    // E2 82 give one, and so do C0 AF. The spaces between them survive, so a broken sequence does
    // not swallow the valid character after it.
    EXPECT_EQ(std::u16string(tzi.DaylightName), u"bad \uFFFD \uFFFD \uFFFD \uFFFD end");
}

TEST(Conversions, LocalZoneUsesTheInstalledSource) {
    ZoneRules fixed;
    fixed.bias = -345;
    fixed.windowsZoneId = "Nepal Standard Time";
    FixedTimeZoneSource source(fixed);
    // The source is a local object and only its address is installed, so it has to be taken out
    // again before the test ends. The checks in between do not leave the test on failure, so the
    // reset is reached in any case.
    setTimeZoneSource(&source);
    EXPECT_EQ(localZone().bias, -345);
    EXPECT_EQ(localZone().windowsZoneId, "Nepal Standard Time");
    setTimeZoneSource(nullptr);
    test::ScopedEnv tz("TZ", "Asia/Tokyo");
    // With no source installed the zone is read from the machine again, and a result kept from the
    // fixed source would show here as Nepal.
    EXPECT_EQ(localZone().windowsZoneId, "Tokyo Standard Time");
}

// ---------------------------------------------------------------------------
// tzfiles: names and robustness

TEST(Tzfile, NamesOutsideTheZoneFolderAreRefused) {
    // Besides paths that lead out of the folder, these are names with an empty part, at the end or
    // between two slashes, and one with a character that zone names do not use.
    for (const char *name : {"../../etc/passwd", "Europe/../../etc/passwd", "/etc/passwd", "", "Europe/",
                             "/usr/share/zoneinfo/../../../etc/passwd", "Europe//Berlin", "Europe/Ber lin"}) {
        Result<ZoneRules> rules = zoneRulesForIanaZone(name);
        EXPECT_FALSE(rules) << name;
    }
    // An absolute path inside the zone folder is accepted and shortened to the zone's name, which
    // is what the Windows zone is looked up by.
    Result<ZoneRules> rules = zoneRulesForIanaZone("/usr/share/zoneinfo/Europe/Berlin");
    ASSERT_TRUE(rules) << rules.message();
    EXPECT_EQ(rules->ianaName, "Europe/Berlin");
    EXPECT_EQ(rules->windowsZoneId, "W. Europe Standard Time");
}

TEST(Tzfile, EveryInstalledZoneLoads) {
    // The whole zone database as the machine has it: each zone loads (none
    // uses the Julian forms today) and has sane rules.
    int zones = 0;
    for (const auto &entry : fs::recursive_directory_iterator(kZoneinfo)) {
        // Links to files count as regular files here, so aliases in the folder are loaded as well.
        if (!entry.is_regular_file())
            continue;
        std::string name = entry.path().string().substr(kZoneinfo.size());
        // Leaves out the two parallel trees, names with a dot, which are tables and not zones, and
        // names at the top level such as UTC.
        if (name.rfind("posix/", 0) == 0 || name.rfind("right/", 0) == 0 || name.find('.') != std::string::npos ||
            name.find('/') == std::string::npos)
            continue;
        const std::string head = test::readFile(entry.path().string()).substr(0, 4);
        if (head != "TZif")
            continue;
        Result<ZoneRules> rules = zoneRulesForIanaZone(name);
        ASSERT_TRUE(rules) << name << ": " << rules.message();
        // Fourteen hours is the largest offset in use, so the limit itself is allowed.
        EXPECT_LE(std::abs(rules->bias), 14 * 60) << name;
        ++zones;
    }
    // Guards against a run that filtered everything out, or a machine with hardly any zones, and
    // so tested nothing.
    EXPECT_GT(zones, 300);
}

class BadTzfiles : public ::testing::Test {
protected:
    // Each call overwrites the same file, so a test can load thousands of variants one after the
    // other without filling the folder.
    Result<ZoneRules> load(const std::string &bytes) {
        test::writeFile(dir_.file("Bad/Zone"), bytes);
        return zoneRulesForIanaZone("Bad/Zone", dir_.path());
    }
    void SetUp() override { fs::create_directories(dir_.file("Bad")); }
    test::TempDir dir_;
};

TEST_F(BadTzfiles, EveryTruncationFailsCleanly) {
    const std::string good = test::readFile(kZoneinfo + "America/New_York");
    ASSERT_GT(good.size(), 100u);
    // The complete file has to load first; otherwise the failures below would say nothing about
    // the truncation.
    Result<ZoneRules> whole = load(good);
    ASSERT_TRUE(whole) << whole.message();
    EXPECT_EQ(whole->bias, 300);
    // The last length tried lacks only the final byte, the line break that closes the footer. Even
    // that file must be refused, since a rule cut short could still look like a valid one.
    for (std::size_t length = 0; length < good.size(); ++length) {
        Result<ZoneRules> rules = load(good.substr(0, length));
        EXPECT_FALSE(rules) << "a file cut at byte " << length << " of " << good.size() << " loaded";
        // One length that loads is enough to fail the test, and the thousands that may follow
        // would only repeat the message.
        if (rules.ok())
            break;
    }
}

TEST_F(BadTzfiles, GarbledBytesNeverCrash) {
    const std::string good = test::readFile(kZoneinfo + "Europe/Berlin");
    // Every byte of both headers and a sample of the rest, set to values that
    // stress counts, indexes and flags. Each load must simply succeed or fail.
    std::set<std::size_t> positions;
    // The first 64 bytes are all taken, which covers the 44-byte header, and after that every
    // seventh, to keep the number of loads small.
    for (std::size_t i = 0; i < good.size(); i += (i < 64 ? 1 : 7))
        positions.insert(i);
    // Looks for the second header, which repeats the magic further on in the file, and takes all
    // its 44 bytes; a step of seven would miss most of its counts.
    for (std::size_t length = 0; length + 1 < good.size(); ++length)
        if (good.compare(length, 4, "TZif") == 0 && length > 0)
            for (std::size_t i = length; i < length + 44; ++i)
                positions.insert(i);
    int failures = 0;
    for (std::size_t at : positions) {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string bytes = good;
            bytes[at] = char(value);
            Result<ZoneRules> rules = load(bytes);
            // Both outcomes are allowed, as many bytes can change without making the file invalid.
            // A refusal must give a reason, though.
            if (!rules) {
                EXPECT_FALSE(rules.message().empty());
                ++failures;
            }
        }
    }
    // If hardly any change were refused, the altered bytes would not be reaching the checks at
    // all.
    EXPECT_GT(failures, 100);
}

TEST_F(BadTzfiles, HandMadeBadFiles) {
    auto header = [](char version, std::uint32_t timeCount, std::uint32_t typeCount, std::uint32_t charCount) {
        std::string h = "TZif";
        h += version;
        h += std::string(15, '\0');
        // The three counts that stay zero are the UTC flags, the standard flags and the leap
        // seconds, so no data for them has to follow. With the magic, the version and the reserved
        // bytes, the header is 44 bytes long.
        for (std::uint32_t v : {0u, 0u, 0u, timeCount, typeCount, charCount})
            for (int shift = 24; shift >= 0; shift -= 8)
                h += char((v >> shift) & 0xFF);
        return h;
    };
    // One type: UTC+1 "ABC".
    const std::string oneType = std::string("\x00\x00\x0e\x10\x00\x00", 6) + std::string("ABC\0", 4);
    EXPECT_FALSE(load(""));
    EXPECT_FALSE(load("TZif"));
    EXPECT_FALSE(load(std::string(4096, 'x')));
    // Only ten bytes follow the header, so the count has to be measured against the size of the
    // file before it is used.
    EXPECT_FALSE(load(header('2', 0xFFFFFFFFu, 1, 4) + oneType)) << "huge transition count";
    EXPECT_FALSE(load(header('2', 0, 0, 4))) << "no types";
    // A transition names its type in one byte, so at most 256 types can be told apart.
    EXPECT_FALSE(load(header('2', 0, 300, 4))) << "more types than a byte can index";
    // The version is the digit character, or zero for the first format; a byte of value 1 is
    // neither.
    EXPECT_FALSE(load(header('\x01', 0, 1, 4) + oneType)) << "unknown version";
    // Version 1 files have no footer: the table's standard offset counts.
    Result<ZoneRules> v1 = load(header('\0', 0, 1, 4) + oneType);
    ASSERT_TRUE(v1) << v1.message();
    EXPECT_EQ(v1->bias, -60);
    EXPECT_EQ(v1->standardName, "ABC");
    // Version 2 with a footer, then with a bad footer or a bad abbreviation.
    const std::string v2 = header('2', 0, 1, 4) + oneType + header('2', 0, 1, 4) + oneType;
    Result<ZoneRules> withFooter = load(v2 + "\n<+0545>-5:45\n");
    ASSERT_TRUE(withFooter) << withFooter.message();
    // Both tables say UTC+01:00 and the footer says 5:45 east, so -(5 * 60 + 45) = -345 shows that
    // the footer decides.
    EXPECT_EQ(withFooter->bias, -345);
    // The footer must stand between two line breaks. This one lacks the closing break and the next
    // the opening one. In the third case the breaks are right but the rule is refused, and the
    // file is then refused too instead of falling back to its tables.
    EXPECT_FALSE(load(v2 + "\n<+0545>-5:45"));
    EXPECT_FALSE(load(v2 + "<+0545>-5:45\n"));
    EXPECT_FALSE(load(v2 + "\nEST5EDT,J60,J300\n"));
    // Four characters are declared and all four are letters, so reading the abbreviation up to its
    // zero byte would run past the end.
    const std::string unterminated = std::string("\x00\x00\x0e\x10\x00\x00", 6) + "ABCD";
    EXPECT_FALSE(load(header('\0', 0, 1, 4) + unterminated));
    // The abbreviation's position is 9 where only four characters exist.
    const std::string badIndex = std::string("\x00\x00\x0e\x10\x00\x09", 6) + std::string("ABC\0", 4);
    EXPECT_FALSE(load(header('\0', 0, 1, 4) + badIndex));
    // The offset is 0x7F000E10 seconds, about 67 years, far beyond what a zone can have.
    const std::string badOffset = std::string("\x7f\x00\x0e\x10\x00\x00", 6) + std::string("ABC\0", 4);
    EXPECT_FALSE(load(header('\0', 0, 1, 4) + badOffset));
    // Transitions out of order, and one naming a type that does not exist.
    const std::string twoTimes = std::string("\x00\x00\x00\x10\x00\x00\x00\x01", 8);
    // The times are 16 and then 1, while a table has to ascend.
    EXPECT_FALSE(load(header('\0', 2, 1, 4) + twoTimes + std::string("\0\0", 2) + oneType));
    const std::string ordered = std::string("\x00\x00\x00\x01\x00\x00\x00\x10", 8);
    // The second transition names type 5, but the file has one type, number 0.
    EXPECT_FALSE(load(header('\0', 2, 1, 4) + ordered + std::string("\0\x05", 2) + oneType));
    // The same layout with valid order and indexes loads, which shows that the two files before it
    // failed for the reason meant and not for a mistake in building them.
    ASSERT_TRUE(load(header('\0', 2, 1, 4) + ordered + std::string("\0\0", 2) + oneType));
    // Larger than any tzfile.
    EXPECT_FALSE(load(v2 + "\n<+0545>-5:45\n" + std::string(2 << 20, '\0')));
}

// ---------------------------------------------------------------------------
// The generated Windows zone table

TEST(WindowsZoneTable, IsCompleteAndConsistent) {
    std::set<std::string> withMainRow;
    for (const WindowsZoneMapping &row : windowsZoneMappings()) {
        EXPECT_NE(findWindowsZoneNames(row.windowsId), nullptr) << row.windowsId << " has no names";
        // The field is a C string, so it is made a std::string to compare the characters and not
        // the pointers. Territory 001 marks a zone's main row.
        if (std::string(row.territory) == "001") {
            // The insert reports false when the id is already there, and a second main row would
            // leave it open which IANA zone stands for the Windows one.
            EXPECT_TRUE(withMainRow.insert(row.windowsId).second) << row.windowsId << " has two 001 rows";
        }
    }
    // Lower bounds and not exact sizes, so the table may grow with new data while one that came
    // out nearly empty is still caught.
    EXPECT_GT(windowsZoneMappings().size(), 500u);
    EXPECT_GT(windowsZoneNameTable().size(), 130u);
    EXPECT_GT(withMainRow.size(), 130u);
    // Every name of a space-separated "type" has its own row.
    const WindowsZoneMapping *detroit = findWindowsZoneMapping("America/Detroit");
    ASSERT_NE(detroit, nullptr);
    EXPECT_STREQ(detroit->windowsId, "Eastern Standard Time");
    EXPECT_STREQ(detroit->territory, "US");
    EXPECT_STREQ(findWindowsZoneMapping("America/New_York")->territory, "001");
    // Asked in lower case on purpose: the lookup ignores case but returns the name in its proper
    // spelling.
    const WindowsZoneNames *names = findWindowsZoneNames("turks and caicos standard time");
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->standardName, "Turks and Caicos Standard Time");
    EXPECT_STREQ(findWindowsZoneNames("Tonga Standard Time")->displayName, "(UTC+13:00) Nuku'alofa");
}

// The committed file is what the generator makes of the CLDR mapping and the
// name map in the shared fixtures.
TEST(WindowsZoneTable, GeneratedFileIsUpToDate) {
    QP_REQUIRE_FIXTURES();
    test::TempDir dir;
    // The generator writes to a temporary folder, so the test never changes the committed file
    // that it compares with.
    test::CommandResult run =
        test::runCommand({test::python3(), test::sourceDir() + "/scripts/gen-windows-zones", "--fixtures",
                          test::fixturesDir() + "/timezones", "--output", dir.file("windows_zones.inc")});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The whole text is compared, so a change in the generator's layout or order also calls for a
    // new committed file, not only a change of the data.
    EXPECT_EQ(test::readFile(dir.file("windows_zones.inc")),
              test::readFile(test::sourceDir() + "/platform/data/windows_zones.inc"))
        << "run scripts/gen-windows-zones and commit the result";
}

} // namespace
} // namespace qp::platform
