// The logon's zone values from the machine's zone: the offset text of the
// logon moment (minutes without a sign, the sign for the whole offset),
// the standard name, and the toolkit's zone settings.
#include <gtest/gtest.h>

#include <string>

#include "connectors/amz/logon.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "tests/support/test_support.h"

namespace qp::amz {
namespace {

struct ZoneCase {
    const char *name;
    const char *zone;
    int month; // the logon moment: the 15th of this month, 2025, 12:00 UTC
    const char *offsetText;
    const char *standardName;
    int bias;
};

class MachineZoneTest : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(MachineZoneTest, GivesOffsetTextNameAndBiases) {
    const ZoneCase &c = GetParam();
    auto rules = platform::zoneRulesForIanaZone(c.zone);
    if (!rules)
        GTEST_SKIP() << "no zone data for " << c.zone;
    platform::FixedTimeZoneSource source(*rules);
    platform::setTimeZoneSource(&source);
    SYSTEMTIME moment{};
    moment.wYear = 2025;
    moment.wMonth = static_cast<std::uint16_t>(c.month);
    moment.wDay = 15;
    moment.wHour = 12;
    FILETIME ticks{};
    ASSERT_TRUE(platform::systemTimeToFileTime(moment, &ticks));
    AmzState state;
    toolkit::ToolkitSettings toolkit;
    settleMachineZone(state, toolkit, (static_cast<std::uint64_t>(ticks.dwHighDateTime) << 32) | ticks.dwLowDateTime);
    platform::setTimeZoneSource(nullptr);
    EXPECT_EQ(state.logon.gUtcOffsetText, c.offsetText);
    EXPECT_EQ(toolkit.ZoneText, c.offsetText);
    EXPECT_EQ(state.logon.gTimeZoneName, c.standardName);
    EXPECT_EQ(state.logon.gBias, c.bias);
    EXPECT_EQ(toolkit.LocalBias, c.bias);
    EXPECT_EQ(state.settings.gDstOffset, rules->daylightBias);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, MachineZoneTest,
    ::testing::Values(ZoneCase{"Kolkata", "Asia/Kolkata", 1, "+0530", "India Standard Time", -330},
                      ZoneCase{"StJohnsWinter", "America/St_Johns", 1, "-0330", "Newfoundland Standard Time", 210},
                      ZoneCase{"StJohnsSummer", "America/St_Johns", 7, "-0230", "Newfoundland Standard Time", 210},
                      ZoneCase{"Madrid", "Europe/Madrid", 1, "+0100", "Romance Standard Time", -60}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::amz
