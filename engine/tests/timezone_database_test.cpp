// The Windows time-zone database: seeding the registry, loading it, the zone
// lookup, VTIMEZONE blocks and the IANA names of Windows zones.
#include "engine/job/engine_job.h"
#include "engine/job/job_initialize.h"
#include "engine/services/timezone_database.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text_buffer.h"
#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/windows_zone_map.h"
#include "qp/com_time.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

const std::string kPacificKey = std::string(kTimeZonesKey) + "\\Pacific Standard Time";

// A store whose changes all fail, as a damaged store file's do.
class ReadOnlyRegistry : public platform::MemoryRegistryStore {
public:
    // Fails without running the function it is given, so nothing is written. The message is the
    // text a test looks for in the job log.
    Status applyChanges(const std::function<Status(RegistryStore &)> &) override {
        return Status::failure("the store file is damaged");
    }
};

class TimeZoneDatabaseTest : public test::RegistryEngineTest {
protected:
    // The base class sets up the job and registry first, since the lines after it change that job.
    // The database itself is not loaded here: tests first put their own keys into the registry and
    // then call LoadTZDb.
    void SetUp() override {
        test::RegistryEngineTest::SetUp();
        currentJob().log.settings.html = false;
        // As at job start: the platform's lines go to the job log.
        platform::setLogSink([](std::string_view line) { logLine(line); });
        // Biases the job falls back on. Tests of failed lookups expect exactly 300 and -60 to come
        // back, so changing them means changing those expected values too.
        currentJob().globals.timeZoneBias = 300;
        currentJob().globals.daylightBias = -60;
    }
    std::string log() const { return logText(); }
};

// Starts from a registry without zones, so what is checked afterwards was written by the load
// itself: one key per zone of the built-in database, and one entry in the job for each.
TEST_F(TimeZoneDatabaseTest, SeedsAnEmptyRegistryAndLoadsEveryZone) {
    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    const std::size_t zones = platform::windowsZoneDatabase().size();
    EXPECT_EQ(currentJob().timeZones.entries.size(), zones);
    EXPECT_EQ(registry_.subKeys(kTimeZonesKey).size(), zones);
    EXPECT_EQ(registry_.getValue(kPacificKey, "Display")->text, "(UTC-08:00) Pacific Time (US & Canada)");
    EXPECT_EQ(registry_.getValue(kPacificKey, "Std")->text, "Pacific Standard Time");
    EXPECT_EQ(registry_.getValue(kPacificKey, "Dlt")->text, "Pacific Daylight Time");
    // The registry's byte layout: bias 480, standard bias 0, daylight bias
    // -60, then the standard date (month 11, Sunday, first, 02:00).
    const std::vector<std::uint8_t> tzi = registry_.getValue(kPacificKey, "TZI")->bytes;
    // Fatal because the next check builds a vector from the first 24 bytes.
    ASSERT_EQ(tzi.size(), kTziBytes);
    // Numbers are stored low byte first: 0xE0, 1 is 224 + 256 = 480, and 0xC4, 0xFF, 0xFF, 0xFF is
    // -60 in two's complement. The 24 bytes are three 4-byte biases and the first six 2-byte
    // fields of the standard date.
    EXPECT_EQ(std::vector<std::uint8_t>(tzi.begin(), tzi.begin() + 24),
              (std::vector<std::uint8_t>{0xE0, 1, 0,  0, 0, 0, 0, 0, 0xC4, 0xFF, 0xFF, 0xFF,
                                         0,    0, 11, 0, 0, 0, 1, 0, 2,    0,    0,    0}));
    const std::string text = log();
    EXPECT_NE(text.find("In LoadTZDb"), std::string::npos);
    EXPECT_EQ(text.find("QP Info: time zone"), std::string::npos) << "only /LOGTZDB names the zones' departures";
    EXPECT_NE(text.find("End LoadTZDb, nTZDb=" + std::to_string(zones)), std::string::npos);
    // The lines for single zones depend on the logTimeZoneDb switch, which this test leaves alone;
    // the next test turns it on and expects them.
    EXPECT_EQ(text.find("debug: (0)TZ Name="), std::string::npos);
}

// Plants three keys before the load: a Pacific zone with other values, a display text without a
// blank, and a TZI value that is too short. The load has to keep the first, leave out the other
// two and still add the rest of the database.
TEST_F(TimeZoneDatabaseTest, KeepsZonesAlreadyInTheRegistryAndSkipsBadOnes) {
    TimeZoneRegistryInfo tzi{};
    tzi.Bias = -90;
    ASSERT_TRUE(registry_.setValue(kPacificKey, "Display", platform::RegistryValue::fromText("(UTC-01:30) Edited")));
    // No record of seeding is written beside this value, so the load has to treat it as someone
    // else's and leave it.
    ASSERT_TRUE(registry_.setValue(kPacificKey, "TZI", platform::RegistryValue::fromBytes(encodeTzi(tzi))));
    const std::string base = std::string(kTimeZonesKey) + "\\";
    ASSERT_TRUE(registry_.setValue(base + "No Blank", "Display", platform::RegistryValue::fromText("(UTC)")));
    ASSERT_TRUE(registry_.setValue(base + "No Blank", "TZI", platform::RegistryValue::fromBytes(encodeTzi(tzi))));
    ASSERT_TRUE(registry_.setValue(base + "Short TZI", "Display", platform::RegistryValue::fromText("(UTC) Short")));
    ASSERT_TRUE(registry_.setValue(base + "Short TZI", "TZI",
                                   platform::RegistryValue::fromBytes(std::vector<std::uint8_t>(40, 0))));
    currentJob().switches.logTimeZoneDb = true;

    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    // The total equals the built-in database because the edited Pacific key counts as its zone and
    // neither of the bad keys adds an entry.
    EXPECT_EQ(currentJob().timeZones.entries.size(), platform::windowsZoneDatabase().size());
    int bias = 0, daylightBias = 0, entry = -1;
    EXPECT_EQ(com_GetTZInfo("(UTC-01:30) Edited", &bias, &daylightBias, &entry, nullptr), 1);
    // -90 comes from the planted TZI bytes. Had the load replaced them, the bias would be
    // Pacific's 480.
    EXPECT_EQ(bias, -90);
    EXPECT_EQ(com_GetTZInfo("Short", &bias, &daylightBias, &entry, nullptr), 0);
    EXPECT_NE(log().find("debug: daylight date=03/02/00"), std::string::npos);
    // /LOGTZDB also names the zones whose rules are off from their data, as
    // Morocco's around Ramadan 2024 (the clock stands in March 2024).
    EXPECT_NE(log().find("QP Info: time zone Africa/Casablanca: yearly rules cannot hold its changes"),
              std::string::npos);
}

// What an earlier load seeded follows the zone data as it is now (as after a
// tzdata update); what someone wrote or edited stays.
TEST_F(TimeZoneDatabaseTest, RefreshesWhatItSeededAndKeepsWhatOthersWrote) {
    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    const std::string base = std::string(kTimeZonesKey) + "\\";
    // Read before the key is edited, to compare with the seeding record at the end.
    const std::vector<std::uint8_t> current = registry_.getValue(base + "Eastern Standard Time", "TZI")->bytes;
    // 999 stands for outdated or edited data. It is no zone's real bias, so the result shows at
    // once whether a value was kept or replaced.
    TimeZoneRegistryInfo stale{};
    stale.Bias = 999;
    const platform::RegistryValue staleValue = platform::RegistryValue::fromBytes(encodeTzi(stale));
    // Seeded by an earlier load from older zone data.
    ASSERT_TRUE(registry_.setValue(kPacificKey, "TZI", staleValue));
    // Value and record agree, which is how the load knows that nobody changed the value since it
    // was seeded and that it may be refreshed.
    ASSERT_TRUE(registry_.setValue(kPacificKey, kSeededTziValue, staleValue));
    // Seeded, then edited by an administrator.
    ASSERT_TRUE(registry_.setValue(base + "Eastern Standard Time", "TZI", staleValue));
    // Written by someone else, without a record of seeding.
    ASSERT_TRUE(registry_.deleteKey(base + "Tokyo Standard Time"));
    ASSERT_TRUE(registry_.setValue(base + "Tokyo Standard Time", "Display",
                                   platform::RegistryValue::fromText("(UTC+09:00) Osaka, Sapporo, Tokyo")));
    ASSERT_TRUE(registry_.setValue(base + "Tokyo Standard Time", "TZI", staleValue));

    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    // Expected state after the second load. Pacific is back at 480 with its record renewed, while
    // the other two keep 999.
    struct Expected {
        const char *zone;
        int bias;
        bool seededRecord; // the record beside "TZI" equals it
    };
    for (const Expected &e :
         {Expected{"Pacific Standard Time", 480, true}, Expected{"Eastern Standard Time", 999, false},
          Expected{"Tokyo Standard Time", 999, false}}) {
        int bias = 0;
        EXPECT_EQ(com_GetTZInfo(e.zone, &bias, nullptr, nullptr, nullptr), 1) << e.zone;
        EXPECT_EQ(bias, e.bias) << e.zone;
        const std::optional<platform::RegistryValue> tzi = registry_.getValue(base + e.zone, "TZI");
        const std::optional<platform::RegistryValue> seeded = registry_.getValue(base + e.zone, kSeededTziValue);
        // An absent record counts as not equal, which is Tokyo's case. The tests before the
        // comparison also keep an empty optional from being read.
        EXPECT_EQ(seeded && tzi && *seeded == *tzi, e.seededRecord) << e.zone;
    }
    // The edited zone keeps the record of what was seeded.
    EXPECT_EQ(registry_.getValue(base + "Eastern Standard Time", kSeededTziValue)->bytes, current);
}

// The limit is reached only while the built-in zones and the 100 added here together number at
// least kMaxTimeZoneEntries. A smaller database would need more extra keys.
TEST_F(TimeZoneDatabaseTest, HoldsAtMost200Zones) {
    const std::string base = std::string(kTimeZonesKey) + "\\";
    for (int i = 0; i < 100; ++i) {
        // Counting from 1000 gives keys of equal length, "Extra 1000" to "Extra 1099". The keys
        // have to differ; the display texts may be the same.
        const std::string key = base + "Extra " + std::to_string(1000 + i);
        ASSERT_TRUE(registry_.setValue(key, "Display", platform::RegistryValue::fromText("(UTC) Extra")));
        ASSERT_TRUE(registry_.setValue(key, "TZI", platform::RegistryValue::fromBytes(encodeTzi({}))));
    }
    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    EXPECT_EQ(currentJob().timeZones.entries.size(), kMaxTimeZoneEntries);
}

// With seeding refused and no zones stored, the load returns 0 and the store's message goes to the
// job log. Later calls still have to work on the empty database and report that nothing was found.
TEST_F(TimeZoneDatabaseTest, ARegistryWithoutTheKeyLeavesTheDatabaseEmpty) {
    ReadOnlyRegistry readOnly;
    platform::setRegistry(&readOnly);
    EXPECT_EQ(LoadTZDb(currentJob()), 0);
    EXPECT_TRUE(currentJob().timeZones.entries.empty());
    EXPECT_NE(log().find("the store file is damaged"), std::string::npos);
    int bias = 0, daylightBias = 0;
    EXPECT_EQ(com_GetTZInfo("Pacific Standard Time", &bias, &daylightBias, nullptr, nullptr), 0);
    // A failed lookup still writes its outputs: the bias becomes the job's 300, not the 0 it
    // started with.
    EXPECT_EQ(bias, 300);
    // The text starts as "old" to show that a failed call empties the buffer and leaves no earlier
    // block in it.
    char text[VTimeZoneTextSize] = "old", name[VTimeZoneNameSize] = "Pacific Standard Time", id[VTimeZoneNameSize] = "";
    EXPECT_EQ(com_GetVTimeZone(name, text, id), 0);
    EXPECT_STREQ(text, "");
}

// One lookup and its expected outputs. The biases are compared in the cases that find nothing as
// well, where they are the job's own.
struct LookupCase {
    const char *name;
    const char *zoneName; // nullptr: not found
    int found;
    int bias;
    int daylightBias;
};

class ZoneLookup : public TimeZoneDatabaseTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(ZoneLookup, FindsTheZone) {
    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    const LookupCase &c = GetParam();
    // Start values that differ from every expected bias, so a call that leaves an output unwritten
    // fails the case.
    int bias = 1, daylightBias = 1, entry = -1;
    char tag[TimeZoneTagSize] = "";
    EXPECT_EQ(com_GetTZInfo(c.name, &bias, &daylightBias, &entry, tag), c.found);
    EXPECT_EQ(bias, c.bias);
    EXPECT_EQ(daylightBias, c.daylightBias);
    // Without a match there is no entry to index and zoneName is nullptr, so the comparisons
    // inside are for found zones.
    if (c.found) {
        ASSERT_GE(entry, 0);
        EXPECT_EQ(currentJob().timeZones.entries[std::size_t(entry)].zoneId, c.zoneName);
        EXPECT_EQ(std::string(tag), currentJob().timeZones.entries[std::size_t(entry)].zoneTag);
    }
}

// The bias comes from the entry found, not from the offset in the name: "(UTC+02:00) Istanbul"
// gives -180, three hours ahead of UTC. In the Amsterdam case the 25 compared characters are
// "Amsterdam, Berlin, Bern, ", so the cities after Bern play no part. Cases are named by position,
// and one inserted in the middle renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ZoneLookup,
    ::testing::Values(LookupCase{"Pacific Standard Time", "Pacific Standard Time", 1, 480, -60},
                      LookupCase{"(UTC-08:00) Pacific Time (US & Canada)", "Pacific Standard Time", 1, 480, -60},
                      LookupCase{"pacific standard time", "Pacific Standard Time", 1, 480, -60},
                      // Aliases are not used here: the job's biases stay.
                      LookupCase{"America/Los_Angeles", nullptr, 0, 300, -60}, LookupCase{"", nullptr, 0, 300, -60},
                      // A zone name finds its own entry, though the table's display text
                      // for it ("(UTC+02:00) Istanbul") is Turkey's now.
                      LookupCase{"GTB Standard Time", "GTB Standard Time", 1, -120, -60},
                      LookupCase{"(UTC+02:00) Istanbul", "Turkey Standard Time", 1, -180, 0},
                      // Display texts are compared over 25 characters after the first blank.
                      LookupCase{"(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm", "W. Europe Standard Time", 1,
                                 -60, -60},
                      LookupCase{"(UTC) Coordinated Universal Time", "UTC", 1, 0, 0},
                      LookupCase{"Transitional Islamic State of Afghanistan Standard Time",
                                 "Transitional Islamic State of Afghanistan Standard Time", 1, -270, 0}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

// Z is the bias in whole hours, cut toward zero: Newfoundland's 210 minutes are 3.5 hours and give
// 3, India's -330 are -5.5 and give -5, not -6. DO tells whether the zone has daylight time, and
// ZN is the display text after its offset. The outputs that are not wanted are passed as nullptr.
TEST_F(TimeZoneDatabaseTest, TagTextNamesBiasDaylightAndDisplay) {
    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    char tag[TimeZoneTagSize] = "";
    ASSERT_EQ(com_GetTZInfo("Newfoundland Standard Time", nullptr, nullptr, nullptr, tag), 1);
    EXPECT_STREQ(tag, "Z=3$DO=1$ZN=Newfoundland");
    ASSERT_EQ(com_GetTZInfo("India Standard Time", nullptr, nullptr, nullptr, tag), 1);
    EXPECT_STREQ(tag, "Z=-5$DO=0$ZN=Chennai, Kolkata, Mumbai, New Delhi");
}

struct VTimeZoneCase {
    const char *name;
    const char *windowsName;         // "" when unknown
    const char *nameAfter;           // the caller's buffer afterwards
    std::vector<const char *> lines; // lines the block holds (after TZID)
};

class VTimeZoneBlocks : public TimeZoneDatabaseTest, public ::testing::WithParamInterface<VTimeZoneCase> {};

// Checks the frame of the block exactly and its inside by single lines, so a case lists only the
// lines that matter for its zone. An unknown name has to return 0, empty the text and leave the
// name as it was.
TEST_P(VTimeZoneBlocks, AreBuiltForTheZone) {
    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    const VTimeZoneCase &c = GetParam();
    char name[VTimeZoneNameSize] = "", text[VTimeZoneTextSize] = "x", windowsName[VTimeZoneNameSize] = "";
    // The call may rewrite the name in the caller's buffer, so it gets a copy, which is compared
    // with nameAfter.
    copyToBuffer(name, c.name);
    const int built = com_GetVTimeZone(name, text, windowsName);
    EXPECT_STREQ(name, c.nameAfter);
    if (!*c.windowsName) {
        EXPECT_EQ(built, 0);
        EXPECT_STREQ(text, "");
        return;
    }
    ASSERT_EQ(built, 1);
    EXPECT_STREQ(windowsName, c.windowsName);
    const std::string block = text;
    EXPECT_EQ(block.rfind("BEGIN:VTIMEZONE\nTZID:" + std::string(c.windowsName) + "\n", 0), 0u) << block;
    // 14 is the length of "END:VTIMEZONE" with its line feed.
    EXPECT_EQ(block.substr(block.size() - 14), "END:VTIMEZONE\n");
    EXPECT_EQ(block.find('\r'), std::string::npos);
    // The line feeds on both sides make the search match whole lines, so a longer line that merely
    // contains the text does not count.
    for (const char *line : c.lines)
        EXPECT_NE(block.find(std::string("\n") + line + "\n"), std::string::npos) << line << " in\n" << block;
}

// Unlike com_GetTZInfo, this call takes aliases: "America/Los_Angeles" finds Pacific time here and
// nothing in the lookup cases above. Of the two London names, the first has 40 characters and
// takes the 39 of the replacement text; "(UTC+00:00) London" has 18 and stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, VTimeZoneBlocks,
    ::testing::Values(
        VTimeZoneCase{"America/Los_Angeles",
                      "Pacific Standard Time",
                      "America/Los_Angeles",
                      {"RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11"}},
        VTimeZoneCase{"(UTC-08:00) Pacific Time (US & Canada)",
                      "Pacific Standard Time",
                      "(UTC-08:00) Pacific Time (US & Canada)",
                      {"TZOFFSETTO:-0700"}},
        // UTC has no daylight time: one STANDARD block from 1601-01-01.
        VTimeZoneCase{
            "utc",
            "UTC",
            "utc",
            {"BEGIN:STANDARD", "DTSTART:16010101T000000", "TZOFFSETFROM:+0000", "TZOFFSETTO:+0000", "END:STANDARD"}},
        VTimeZoneCase{"GMT Standard Time",
                      "GMT Standard Time",
                      "GMT Standard Time",
                      {"RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=-1SU;BYMONTH=10", "TZOFFSETFROM:+0100"}},
        // Other "(UTC+00:00)" names are London's, rewritten where that fits.
        VTimeZoneCase{"(UTC+00:00) Dublin, Edinburgh and London",
                      "GMT Standard Time",
                      "(UTC) Dublin, Edinburgh, Lisbon, London",
                      {"TZOFFSETTO:+0100"}},
        VTimeZoneCase{"(UTC+00:00) London", "GMT Standard Time", "(UTC+00:00) London", {"TZOFFSETTO:+0100"}},
        VTimeZoneCase{"(UTC+00:00) Monrovia, Reykjavik",
                      "Greenwich Standard Time",
                      "(UTC+00:00) Monrovia, Reykjavik",
                      {"DTSTART:16010101T000000", "TZOFFSETTO:+0000"}},
        VTimeZoneCase{"India Standard Time", "India Standard Time", "India Standard Time", {"TZOFFSETTO:+0530"}},
        VTimeZoneCase{"Newfoundland Standard Time",
                      "Newfoundland Standard Time",
                      "Newfoundland Standard Time",
                      {"TZOFFSETFROM:-0330", "TZOFFSETTO:-0230"}},
        VTimeZoneCase{"Argentina/Cordoba", "SA Eastern Standard Time", "Argentina/Cordoba", {"TZOFFSETTO:-0300"}},
        VTimeZoneCase{"AUS Eastern Standard Time",
                      "AUS Eastern Standard Time",
                      "AUS Eastern Standard Time",
                      {"DTSTART:16000401T030000", "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=10"}},
        VTimeZoneCase{"Pacific/Kiritimati", "", "Pacific/Kiritimati", {}}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

// Holds the order of the lines as well as their content. Each part's TZOFFSETFROM is the other
// part's TZOFFSETTO: the bias of 480 gives -0800, and 480 - 60 = 420 gives -0700. DTSTART names
// the first day of the month, and the Sunday comes from BYDAY in the rule.
TEST_F(TimeZoneDatabaseTest, PacificBlockIsExact) {
    ASSERT_EQ(LoadTZDb(currentJob()), 1);
    // text and windowsName are left uninitialized, so what is compared afterwards has to come from
    // the call.
    char name[VTimeZoneNameSize] = "Pacific Standard Time", text[VTimeZoneTextSize], windowsName[VTimeZoneNameSize];
    ASSERT_EQ(com_GetVTimeZone(name, text, windowsName), 1);
    EXPECT_STREQ(text, "BEGIN:VTIMEZONE\n"
                       "TZID:Pacific Standard Time\n"
                       "BEGIN:STANDARD\n"
                       "DTSTART:16001101T020000\n"
                       "TZOFFSETFROM:-0700\n"
                       "TZOFFSETTO:-0800\n"
                       "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=1SU;BYMONTH=11\n"
                       "END:STANDARD\n"
                       "BEGIN:DAYLIGHT\n"
                       "DTSTART:16000301T020000\n"
                       "TZOFFSETFROM:-0800\n"
                       "TZOFFSETTO:-0700\n"
                       "RRULE:FREQ=YEARLY;BYMINUTE=0;BYHOUR=2;BYDAY=2SU;BYMONTH=3\n"
                       "END:DAYLIGHT\n"
                       "END:VTIMEZONE\n");
}

// Works from a fixed table and needs neither a registry nor a loaded database. Names are matched
// with their case: the lower-case name returns 0 and leaves the buffer untouched, so a caller has
// to set a default beforehand. The last name is the standard name a machine reports for UTC, not
// the zone's key "UTC".
TEST(CountryCity, NamesTheCityOfAWindowsStandardName) {
    char iana[CountryCitySize] = "unchanged";
    EXPECT_EQ(com_Windows_TZ_To_CountryCity("pacific standard time", iana), 0);
    EXPECT_STREQ(iana, "unchanged");
    com_Windows_TZ_To_CountryCity("Pacific Standard Time", iana);
    EXPECT_STREQ(iana, "America/Los_Angeles");
    com_Windows_TZ_To_CountryCity("E. Australia Standard Time", iana);
    EXPECT_STREQ(iana, "Australia/Brisbane");
    com_Windows_TZ_To_CountryCity("Coordinated Universal Time", iana);
    EXPECT_STREQ(iana, "Etc/UTC");
}

} // namespace
} // namespace qp::engine
