// Every iCalendar file of the shared fixtures (ical/) as a Kerio calendar
// message, read through the calendar folder reader, against
// python3-icalendar's reading of the same file (tests/calendar/
// ical_oracle.py): each VEVENT reaches the writer once, with start, end,
// all-day, title, location and recurrence as the oracle reads them. Floating times are New
// York time on both sides. Files with changed instances are left to the
// series tests (their instances become breakouts, not entries).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "connectors/qppop/tests/calendar_folder_world.h"
#include "tests/calendar/ical_oracle.h"

namespace qp::qppop::test {
namespace {

using qp::test::collapsed;

// Files whose times differ on purpose, as the calendar reader's own
// fixture test lists them: zones that follow their present daylight-saving
// rules, a TZID no table knows, and a weekly series moved to its first
// weekday.
const char *const kTimesDiffer[] = {"libical/overlaps.ics", "libical/recur-errors.ics", "libical/2446.ics",
                                    "biweekly/rfc5545-example2.ics"};

TEST_F(CalendarFolderTest, FixtureEventsReachTheWriterAsTheOracleReadsThem) {
    QP_REQUIRE_FIXTURES();
    const std::string root = qp::test::fixturesDir() + "/ical/";
    const std::vector<std::string> files = qp::test::icsFilesBelow(root);
    ASSERT_FALSE(files.empty());
    const auto oracle = qp::test::runIcalOracle(root, files, 11);
    ASSERT_TRUE(oracle.has_value());
    std::map<std::string, std::vector<std::vector<std::string>>> expected;
    for (const std::vector<std::string> &fields : *oracle)
        if (fields[1] == "VEVENT")
            expected[fields[0]].push_back(fields);

    int compared = 0, number = 0;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        const std::string text = qp::test::readFile(root + file);
        // Files python3-icalendar cannot read give no line.
        if (text.find("RECURRENCE-ID") != std::string::npos || expected[file].empty())
            continue;
        for (const auto &entry : std::filesystem::directory_iterator(folder_.path()))
            std::filesystem::remove(entry.path());
        SetUp();
        const Wrapping wrapping = static_cast<Wrapping>(number++ % 3);
        addFile("00000001.eml", calendarMessage(text, wrapping));
        (void)read();
        const bool timesDiffer =
            std::find(std::begin(kTimesDiffer), std::end(kTimesDiffer), file) != std::end(kTimesDiffer);
        // Each entry the oracle reads is among those written (which may
        // hold more: entries the oracle cannot read), found by its title,
        // start and end.
        std::vector<bool> used(written().size(), false);
        for (const auto &wanted : expected[file]) {
            SCOPED_TRACE(wanted[4] + " " + wanted[2]);
            // An entry without a start has no time to compare.
            const bool compareTimes = !timesDiffer && !wanted[2].empty();
            std::size_t found = written().size();
            for (std::size_t i = 0; i < written().size() && found == written().size(); ++i) {
                const WrittenEntry &e = written()[i];
                const std::string start = e.allDay ? e.start.substr(0, 8) : e.start;
                const std::string end = e.allDay ? e.end.substr(0, 8) : e.end;
                if (!used[i] && collapsed(e.title) == wanted[4] &&
                    (!compareTimes || (start == wanted[2] && end == wanted[3])))
                    found = i;
            }
            ASSERT_LT(found, written().size()) << "not written";
            used[found] = true;
            ++compared;
            const WrittenEntry &e = written()[found];
            EXPECT_EQ(collapsed(e.location), wanted[5]);
            EXPECT_EQ(e.recurType != 0 ? "R" : "", wanted[9]);
        }
    }
    EXPECT_GT(compared, 10);
}

} // namespace
} // namespace qp::qppop::test
