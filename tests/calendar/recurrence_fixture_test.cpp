// The recurrence cases of the shared fixture ical/libical/icalrecur_test.txt
// (a rule, a start and the instances it gives) read by the recurrence-rule
// reader and expanded by com_ExpandRecur in the New York zone. The fixture's
// times without "Z" are local clock times, and so are the instances
// compared here.
//
// A record holds one series of one kind: a day, an n-th weekday or a set of
// weekdays, in one month at most. Rules that need more are listed below with
// what the record cannot hold; a few the record can hold give another result
// on purpose, and are listed by their title with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tests/calendar/calendar_world.h"
#include "tests/support/test_support.h"
#include "toolkit/ical_datetime.h"
#include "toolkit/recurrence_reader.h"

namespace qp::calendar_test {
namespace {

struct FixtureCase {
    std::string title;
    std::string rule;
    std::string start;
    std::string startAt; // START-AT: the instances listed begin there
    std::vector<std::string> instances;
};

std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

std::vector<FixtureCase> readFixture(const std::string &path) {
    std::vector<FixtureCase> cases;
    FixtureCase current;
    std::stringstream stream(qp::test::readFile(path));
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty()) {
            if (!current.rule.empty())
                cases.push_back(current);
            current = FixtureCase{};
        } else if (line[0] == '#') {
            current.title += (current.title.empty() ? "" : " ") + line.substr(line.find_first_not_of("# "));
        } else if (line.rfind("RRULE:", 0) == 0) {
            current.rule = line.substr(6);
        } else if (line.rfind("DTSTART", 0) == 0) {
            current.start = line.substr(line.rfind(':') + 1);
        } else if (line.rfind("START-AT:", 0) == 0) {
            current.startAt = line.substr(9);
        } else if (line.rfind("INSTANCES:", 0) == 0) {
            current.instances = split(line.substr(10), ',');
        }
    }
    if (!current.rule.empty())
        cases.push_back(current);
    return cases;
}

// What the record cannot hold: the first rule part (or form) found in a
// case decides, with its reason.
struct OutsideModel {
    const char *part;
    const char *reason;
};
const OutsideModel kOutsideModel[] = {
    {"FREQ=HOURLY", "series of hours: the record's kinds are daily at the finest"},
    {"FREQ=MINUTELY", "series of minutes: the record's kinds are daily at the finest"},
    {"FREQ=SECONDLY", "series of seconds: the record's kinds are daily at the finest"},
    {"BYYEARDAY=", "days of the year: the record holds a month and a day"},
    {"BYWEEKNO=", "week numbers: the record holds a month and a day"},
    {"BYHOUR=", "times of day: every instance keeps the start's time"},
    {"BYMINUTE=", "times of day: every instance keeps the start's time"},
    {"BYSECOND=", "times of day: every instance keeps the start's time"},
    {"list:BYMONTH", "several months: the record holds one"},
    {"list:BYMONTHDAY", "several month days: the record holds one"},
    {"list:BYSETPOS", "several positions: the record holds one Index"},
    {"negative:BYMONTHDAY", "a day counted from the month's end: the record's Day counts from its start"},
    {"BYMONTH= in a monthly or daily rule", "a monthly or daily series limited to some months"},
    {"BYMONTHDAY= in a daily rule", "a daily series limited to some month days"},
    {"BYDAY= with BYMONTHDAY=", "weekdays that must also fall on given month days"},
    {"BYDAY= positions that differ", "several positions: the record holds one Index"},
    {"BYDAY= position before the last", "a position counted from the end other than the last"},
    {"BYDAY= position in the year", "the n-th weekday of a year: the record's n-th weekday is in a month"},
    {"BYDAY= every such weekday of a month or year", "every Tuesday of a month: the record holds one position"},
    {"WKST= other than Sunday", "weeks that begin on another day: the record's weeks run Sunday to Saturday"},
    {"START-AT:", "instances from a later point of the series: not part of a record's series"},
};

std::string ruleValue(const std::string &rule, const std::string &name) {
    for (const std::string &part : split(rule, ';'))
        if (part.rfind(name + "=", 0) == 0)
            return part.substr(name.size() + 1);
    return std::string();
}

// The first entry of kOutsideModel that applies to the case, or none.
const OutsideModel *outsideModel(const FixtureCase &c) {
    const std::string freq = ruleValue(c.rule, "FREQ");
    const std::string byDay = ruleValue(c.rule, "BYDAY");
    std::vector<std::string> positions;
    for (const std::string &day : split(byDay, ','))
        positions.push_back(day.substr(0, day.size() - 2));
    auto applies = [&](const std::string &what) {
        if (what.rfind("list:", 0) == 0)
            return ruleValue(c.rule, what.substr(5)).find(',') != std::string::npos;
        if (what.rfind("negative:", 0) == 0)
            return ruleValue(c.rule, what.substr(9)).rfind('-', 0) == 0;
        if (what == "BYMONTH= in a monthly or daily rule")
            return !ruleValue(c.rule, "BYMONTH").empty() && freq != "YEARLY";
        if (what == "BYMONTHDAY= in a daily rule")
            return !ruleValue(c.rule, "BYMONTHDAY").empty() && freq == "DAILY";
        if (what == "BYDAY= with BYMONTHDAY=")
            return !byDay.empty() && !ruleValue(c.rule, "BYMONTHDAY").empty();
        if (what == "BYDAY= positions that differ")
            return positions.size() > 1 && positions != std::vector<std::string>(positions.size(), positions[0]);
        if (what == "BYDAY= position before the last")
            return !positions.empty() && positions[0].rfind('-', 0) == 0 && positions[0] != "-1";
        if (what == "BYDAY= position in the year")
            return freq == "YEARLY" && !positions.empty() && !positions[0].empty() &&
                   ruleValue(c.rule, "BYMONTH").empty();
        if (what == "BYDAY= every such weekday of a month or year")
            return (freq == "MONTHLY" || freq == "YEARLY") && !positions.empty() && positions[0].empty() &&
                   ruleValue(c.rule, "BYSETPOS").empty();
        if (what == "WKST= other than Sunday")
            return !ruleValue(c.rule, "WKST").empty() && ruleValue(c.rule, "WKST") != "SU";
        if (what == "START-AT:")
            return !c.startAt.empty();
        return c.rule.find(what) != std::string::npos;
    };
    for (const OutsideModel &entry : kOutsideModel)
        if (applies(entry.part))
            return &entry;
    return nullptr;
}

// Cases the record can hold whose instances differ on purpose.
struct OtherResult {
    const char *title;
    const char *rulePart; // tells apart cases of the same title
    const char *reason;
};
const OtherResult kOtherResults[] = {
    {"Example where leap day gets skipped", "",
     "a yearly series on 29 February falls on 28 February in the years without one"},
    {"Another example where invalid dates are ignored", "",
     "a monthly series on the 31st falls on the last day of a shorter month"},
    {"Test monthly with largest day of month", "",
     "a monthly series on the 31st falls on the last day of a shorter month"},
    {"yearly, by Feb 29th day of month", "",
     "a yearly series on 29 February falls on 28 February in the years without one"},
    {"The second-to-last weekday of the month", "",
     "a position counted from the end is read as the last (a BYSETPOS below 0 is Index 5)"},
    {"Every week on Thursday and Sundays (35 times in total)", "",
     "instances keep the start's local clock time (New York here), so a series given in UTC moves an hour "
     "in UTC after the change to daylight saving on 11 March 2012"},
};

const char *otherResult(const FixtureCase &c) {
    for (const OtherResult &entry : kOtherResults)
        if (c.title == entry.title && c.rule.find(entry.rulePart) != std::string::npos)
            return entry.reason;
    return nullptr;
}

// The instance as the fixture writes it: a date-only start gives dates, a
// start in UTC gives UTC times, else local clock times.
std::string asFixtureWrites(FILETIME start, const FixtureCase &c) {
    if (c.start.find('T') == std::string::npos)
        return localText(start).substr(0, 8);
    if (c.start.back() == 'Z') {
        const std::string text = utcText(start); // "20111120T1000Z"
        return text.substr(0, 13) + "00Z";
    }
    return localText(start);
}

class RecurrenceFixture : public CalendarTest {
protected:
    // The case's rule read into a record starting at the case's start, and
    // expanded; the instances as the fixture writes them.
    std::vector<std::string> expandCase(const FixtureCase &c) {
        record_ = std::make_unique<MessageRecord>();
        std::string start = ":" + c.start;
        if (c.start.find('T') == std::string::npos)
            start += "T000000";
        FILETIME startTime{};
        toolkit::ParseICalDateTime(start, startTime, entryZone_, settings_);
        entryAt(startTime);
        std::string rule = c.rule;
        toolkit::ParseRecurrenceRule(rule, *record_, entryZone_, settings_);
        EXPECT_NE(record::get(fields().RecurType), 0);
        expand();
        std::vector<std::string> instances;
        for (FILETIME instance : handedUtcStarts())
            instances.push_back(asFixtureWrites(instance, c));
        return instances;
    }
};

// Every case the record can hold gives the fixture's instances, except the
// ones listed with another result, which must differ (so the list stays
// true).
TEST_F(RecurrenceFixture, ExpandsTheCasesTheRecordCanHold) {
    QP_REQUIRE_FIXTURES();
    const std::vector<FixtureCase> cases = readFixture(qp::test::fixturesDir() + "/ical/libical/icalrecur_test.txt");
    ASSERT_FALSE(cases.empty());
    int expanded = 0, listed = 0;
    for (const FixtureCase &c : cases) {
        SCOPED_TRACE(c.title + ": " + c.rule + " from " + c.start);
        if (outsideModel(c))
            continue;
        if (const char *reason = otherResult(c)) {
            EXPECT_NE(expandCase(c), c.instances) << reason;
            ++listed;
            continue;
        }
        EXPECT_EQ(expandCase(c), c.instances);
        ++expanded;
    }
    EXPECT_GT(expanded, 0);
    EXPECT_EQ(listed, static_cast<int>(std::size(kOtherResults)));
}

} // namespace
} // namespace qp::calendar_test
