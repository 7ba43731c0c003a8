// FormatGmtOffset on the machine zone's rules (TZ set) against python3's zoneinfo:
// a zone without daylight time, and one in winter and in summer.
#include <gtest/gtest.h>

#include <string>

#include "connectors/google/gmt_offset.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

// "+05:30" of zone `zone` at the UTC instant `seconds`, by python3's zoneinfo.
std::string pythonOffset(const std::string &zone, std::int64_t seconds) {
    const auto run =
        qp::test::runCommand({qp::test::python3(), "-c",
                              "import sys, datetime, zoneinfo\n"
                              "t = datetime.datetime.fromtimestamp(int(sys.argv[2]), zoneinfo.ZoneInfo(sys.argv[1]))\n"
                              "m = int(t.utcoffset().total_seconds()) // 60\n"
                              "print('%s%02d:%02d' % ('-' if m < 0 else '+', abs(m) // 60, abs(m) % 60))\n",
                              zone, std::to_string(seconds)});
    std::string text = run.output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

TEST(FormatGmtOffset, EqualsPythonsZoneinfo) {
    struct Row {
        const char *zone;
        std::int64_t seconds;
    } rows[] = {
        {"Asia/Kolkata", 1'578'996'000},     // 14 January 2020
        {"America/New_York", 1'578'996'000}, // January
        {"America/New_York", 1'594'728'000}, // 14 July 2020
        {"Europe/Berlin", 1'594'728'000},    {"UTC", 1'594'728'000},
    };
    for (const Row &row : rows) {
        // The machine's zone as the logon reads it, under TZ.
        qp::test::ScopedEnv tz("TZ", row.zone);
        const platform::ZoneRules zone = platform::localZone();
        ASSERT_EQ(zone.ianaName, row.zone);
        const std::uint64_t ticks = platform::ticksFromUnixSeconds(row.seconds);
        const std::string expected = pythonOffset(row.zone, row.seconds);
        ASSERT_FALSE(expected.empty()) << row.zone;
        EXPECT_EQ(FormatGmtOffset(zone, ticks, true), expected) << row.zone;
        std::string shortForm = expected;
        shortForm.erase(3, 1);
        EXPECT_EQ(FormatGmtOffset(zone, ticks, false), shortForm) << row.zone;
    }
}

TEST(FormatGmtOffset, TheSignBelongsToTheWholeOffset) {
    platform::ZoneRules zone;
    zone.bias = -330;
    EXPECT_EQ(FormatGmtOffset(zone, 0, true), "+05:30");
    EXPECT_EQ(FormatGmtOffset(zone, 0, false), "+0530");
    zone.bias = 300;
    EXPECT_EQ(FormatGmtOffset(zone, 0, true), "-05:00");
    zone.bias = 30;
    EXPECT_EQ(FormatGmtOffset(zone, 0, true), "-00:30");
}

} // namespace
} // namespace qp::google
