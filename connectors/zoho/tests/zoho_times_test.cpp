// Zoho's date-time texts: a written offset or "Z" as written, a time
// without one by its zone's rules at that date (daylight saving from the
// engine's zone database), a zone nothing knows as UTC; the machine's own
// zone (here Tokyo) plays no part.
#include <gtest/gtest.h>

#include <time.h>

#include "connectors/zoho/zoho_times.h"
#include "platform/filetime.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::zoho {
namespace {

std::uint64_t utc(int year, unsigned month, unsigned day, int hour, int minute) {
    return platform::ticksFromUnixSeconds(platform::daysFromCivil(year, month, day) * 86'400 + hour * 3'600 +
                                          minute * 60);
}

struct TimeCase {
    const char *text;
    const char *zone;
    ZohoTimeForm form;
    std::uint64_t expected;
};

TEST(ZohoTimes, EachTimeInItsOwnZone) {
    qp::test::ScopedEnv machineZone("TZ", "Asia/Tokyo");
    tzset();
    qp::test::EngineJob job;
    const TimeCase cases[] = {
        {"20240710T093000", "America/New_York", ZohoTimeForm::ZoneRules, utc(2024, 7, 10, 13, 30)},
        {"20240115T093000", "America/New_York", ZohoTimeForm::ZoneRules, utc(2024, 1, 15, 14, 30)},
        {"2024-07-10T09:30:00", "Europe/Berlin", ZohoTimeForm::ZoneRules, utc(2024, 7, 10, 7, 30)},
        {"20240301T080000", "Asia/Kolkata", ZohoTimeForm::ZoneRules, utc(2024, 3, 1, 2, 30)},
        // The hour New York skips in spring is read as standard time.
        {"20240310T023000", "America/New_York", ZohoTimeForm::ZoneRules, utc(2024, 3, 10, 7, 30)},
        {"20240115T103000+0100", "America/New_York", ZohoTimeForm::Written, utc(2024, 1, 15, 9, 30)},
        {"2024-01-15T09:00:00-03:30", "", ZohoTimeForm::Written, utc(2024, 1, 15, 12, 30)},
        {"20240115T103000.250Z", "Asia/Kolkata", ZohoTimeForm::Written, utc(2024, 1, 15, 10, 30)},
        {"20240115T1030+05", "", ZohoTimeForm::Written, utc(2024, 1, 15, 5, 30)},
        {"20240320", "Asia/Kolkata", ZohoTimeForm::Written, utc(2024, 3, 20, 12, 0)},
        {"20240506T100000", "Mars/Olympus", ZohoTimeForm::Unzoned, utc(2024, 5, 6, 10, 0)},
        {"20240506T100000", "", ZohoTimeForm::Unzoned, utc(2024, 5, 6, 10, 0)},
        {"20240115T10", "UTC", ZohoTimeForm::Unreadable, 0},
        {"20240115T103000+2500", "UTC", ZohoTimeForm::Unreadable, 0},
        {"20240115T103000 EST", "UTC", ZohoTimeForm::Unreadable, 0},
        {"20240230T103000Z", "UTC", ZohoTimeForm::Unreadable, 0},
        {"2024011", "UTC", ZohoTimeForm::Unreadable, 0},
        {"", "UTC", ZohoTimeForm::Unreadable, 0},
    };
    for (const TimeCase &c : cases) {
        const ZohoTime time = readZohoTime(c.text, resolveZohoZone(c.zone));
        EXPECT_EQ(time.form, c.form) << c.text << " " << c.zone;
        if (c.expected) {
            EXPECT_EQ(platform::toTicks(time.utc), c.expected) << c.text << " " << c.zone;
        }
    }
    EXPECT_EQ(resolveZohoZone("Asia/Kolkata").windowsName, "India Standard Time");
    EXPECT_FALSE(resolveZohoZone("Mars/Olympus").known);
}

} // namespace
} // namespace qp::zoho
