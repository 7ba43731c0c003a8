// The machine's zone texts of the logon (the offset now, the standard name
// and its Windows id, the MeetingTimeZone element) for zones east and west
// of UTC, with and without daylight saving, against Python's zoneinfo
// (meeting_time_zone.py), which reads the same zone files.
#include "connectors/ews/machine_time_zone.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// 2030-01-08 and 2030-07-12, UTC: one winter and one summer instant.
constexpr long long kWinter = 1'894'000'000, kSummer = 1'910'000'000;

std::uint64_t ticksOf(long long unixSeconds) {
    return static_cast<std::uint64_t>(unixSeconds + 11'644'473'600LL) * 10'000'000ULL;
}

struct ZoneCase {
    const char *name;
    const char *iana;
    const char *windowsId;
};

class MachineZoneTexts : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(MachineZoneTexts, MatchPythonsZoneinfo) {
    const ZoneCase &c = GetParam();
    auto rules = platform::zoneRulesForIanaZone(c.iana);
    ASSERT_TRUE(rules.ok()) << c.iana;
    const auto oracle =
        test::runCommand({test::python3(), test::sourceDir() + "/connectors/ews/tests/meeting_time_zone.py", c.iana,
                          "2030", std::to_string(kWinter), std::to_string(kSummer)});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
    const std::size_t end = oracle.output.find("</t:MeetingTimeZone>\n") + 21;
    const std::string expectedXml = oracle.output.substr(0, end);
    std::istringstream offsets(oracle.output.substr(end));
    std::string winterOffset, winterColon, summerOffset, summerColon;
    offsets >> winterOffset >> winterColon >> summerOffset >> summerColon;

    const ews::MachineZoneTexts winter = machineZoneTexts(rules.value(), ticksOf(kWinter));
    const ews::MachineZoneTexts summer = machineZoneTexts(rules.value(), ticksOf(kSummer));
    // The element is only logged, never sent: its "Fifth" (the last week)
    // stays as the yearly rule has it.
    EXPECT_EQ(winter.meetingTimeZone, expectedXml);
    EXPECT_EQ(winter.utcOffset, winterOffset);
    EXPECT_EQ(winter.utcOffsetColon, winterColon);
    EXPECT_EQ(summer.utcOffset, summerOffset);
    EXPECT_EQ(summer.utcOffsetColon, summerColon);
    EXPECT_EQ(winter.standardZoneId, c.windowsId);
    EXPECT_EQ(winter.daylightBias, rules.value().daylightBias);
}

INSTANTIATE_TEST_SUITE_P(Zones, MachineZoneTexts,
                         ::testing::Values(ZoneCase{"NewYork", "America/New_York", "Eastern Standard Time"},
                                           ZoneCase{"Berlin", "Europe/Berlin", "W. Europe Standard Time"},
                                           ZoneCase{"Kolkata", "Asia/Kolkata", "India Standard Time"},
                                           // The name rules read "Coordinated Universal
                                           // Time" as the GMT zone.
                                           ZoneCase{"Utc", "UTC", "GMT Standard Time"}),
                         [](const ::testing::TestParamInfo<ZoneCase> &info) { return std::string(info.param.name); });

TEST(MachineZoneTextsSign, HalfHoursWestOfUtcKeepTheirSign) {
    platform::ZoneRules rules;
    rules.bias = 30; // UTC = local + 30 minutes: 30 minutes west
    const ews::MachineZoneTexts texts = machineZoneTexts(rules, ticksOf(kWinter));
    EXPECT_EQ(texts.utcOffset, "-0030");
    EXPECT_EQ(texts.utcOffsetColon, "-00:30");
    EXPECT_EQ(texts.meetingTimeZone,
              "<t:MeetingTimeZone>\n<t:BaseOffset>PT0H30M</t:BaseOffset>\n</t:MeetingTimeZone>\n");
}

} // namespace
} // namespace qp::ews
