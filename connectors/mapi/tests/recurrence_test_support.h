// What the recurrence writer's tests share: a job under a fixed machine
// zone, job bias and clock (or the zone and clock alone); records with
// breakouts; times in a zone's local wall clock; and the independent
// decoder of the structures.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "connectors/mapi/calendar_time.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_record.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {

// A zone from its POSIX rule (no zone database, so no tzdata version),
// with the Windows standard name the machine would report.
inline platform::ZoneRules posixZone(const std::string &rule, const std::string &standardName) {
    auto rules = platform::zoneRulesFromPosix(rule);
    EXPECT_TRUE(rules.ok()) << rule;
    platform::ZoneRules zone = rules.ok() ? rules.value() : platform::ZoneRules{};
    zone.standardName = standardName;
    return zone;
}

struct NamedZone {
    const char *name;
    const char *rule;
    const char *standardName;
};
// The four machine zones of the tests: two northern with daylight time,
// one southern, one without.
inline const NamedZone kZones[] = {
    {"Berlin", "CET-1CEST,M3.5.0,M10.5.0/3", "W. Europe Standard Time"},
    {"Kolkata", "IST-5:30", "India Standard Time"},
    {"NewYork", "EST5EDT,M3.2.0,M11.1.0", "Eastern Standard Time"},
    {"Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3", "AUS Eastern Standard Time"},
};

inline FILETIME civil(int year, int month, int day, int hour = 0, int minute = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<std::uint16_t>(year);
    st.wMonth = static_cast<std::uint16_t>(month);
    st.wDay = static_cast<std::uint16_t>(day);
    st.wHour = static_cast<std::uint16_t>(hour);
    st.wMinute = static_cast<std::uint16_t>(minute);
    FILETIME ft{};
    EXPECT_TRUE(platform::systemTimeToFileTime(st, &ft));
    return ft;
}

// The machine zone, the clock and a job whose bias is the zone's, for the
// life of the object. The zone is installed twice: as the source the
// connector's code reads, and as TZ for the engine library, which keeps a
// platform of its own. The clock stands at 2024-01-15 12:00 UTC unless
// told otherwise.
class ZoneJob {
public:
    ZoneJob(const std::string &posixRule, const std::string &standardName, FILETIME now = civil(2024, 1, 15, 12))
        : tz_("TZ", posixRule), zone_(posixZone(posixRule, standardName)), source_(zone_),
          clock_(platform::toTicks(now)) {
        platform::setTimeZoneSource(&source_);
        platform::setClock(&clock_);
        bias_.bias = zone_.bias;
        bias_.daylightBias = zone_.hasDaylight() ? zone_.daylightBias : 0;
        job_ = std::make_unique<qp::test::EngineJob>("/GMTOFFSET^" + std::to_string(bias_.bias) + "^/DSTOFFSET^" +
                                                     std::to_string(bias_.daylightBias));
    }
    ~ZoneJob() {
        job_.reset();
        platform::setClock(nullptr);
        platform::setTimeZoneSource(nullptr);
    }
    ZoneJob(const ZoneJob &) = delete;
    ZoneJob &operator=(const ZoneJob &) = delete;

    const platform::ZoneRules &zone() const { return zone_; }
    const JobTimeBias &bias() const { return bias_; }
    qp::test::EngineJob &job() const { return *job_; }

    // A local wall-clock time of the zone as UTC, and back in minutes.
    FILETIME utcOf(FILETIME local) const {
        return platform::fromTicks(platform::localToUtcTicks(zone_, platform::toTicks(local)));
    }
    std::int64_t localMinutes(FILETIME utc) const {
        return static_cast<std::int64_t>(platform::utcToLocalTicks(zone_, platform::toTicks(utc)) / 600'000'000ULL);
    }
    std::int64_t localDay(FILETIME utc) const { return dayOfMinutes(localMinutes(utc)); }

private:
    qp::test::ScopedEnv tz_;
    platform::ZoneRules zone_;
    platform::FixedTimeZoneSource source_;
    platform::ManualClock clock_;
    JobTimeBias bias_;
    std::unique_ptr<qp::test::EngineJob> job_;
};

// The machine zone and the clock alone, fixed for the life of the object
// (installed as ZoneJob installs them), for tests whose job is a connector
// run of their own; biasSwitches gives that job the zone's bias.
struct FixedZone {
    FixedZone(const std::string &rule, const std::string &standardName, FILETIME now)
        : tz("TZ", rule), zone(posixZone(rule, standardName)), source(zone), clock(platform::toTicks(now)) {
        platform::setTimeZoneSource(&source);
        platform::setClock(&clock);
    }
    ~FixedZone() {
        platform::setClock(nullptr);
        platform::setTimeZoneSource(nullptr);
    }
    FixedZone(const FixedZone &) = delete;
    FixedZone &operator=(const FixedZone &) = delete;

    // The job switches giving the zone's bias.
    std::string biasSwitches() const {
        return "/GMTOFFSET^" + std::to_string(zone.bias) + "^/DSTOFFSET^" +
               std::to_string(zone.hasDaylight() ? zone.daylightBias : 0);
    }
    // A local wall-clock time of the zone as UTC.
    FILETIME utcOf(FILETIME local) const {
        return platform::fromTicks(platform::localToUtcTicks(zone, platform::toTicks(local)));
    }

    qp::test::ScopedEnv tz;
    platform::ZoneRules zone;
    platform::FixedTimeZoneSource source;
    platform::ManualClock clock;
};

// A calendar record of the running job, its breakouts freed with it.
struct CalendarRecord {
    explicit CalendarRecord(std::string workDir) : workDir(std::move(workDir)) {
        record->Fields.ObjectType = 2;
        record->Fields.CodePage = 65001;
    }
    ~CalendarRecord() { (void)com_Deallocate_All(record.get(), workDir.c_str()); }
    CalendarRecord(const CalendarRecord &) = delete;
    CalendarRecord &operator=(const CalendarRecord &) = delete;

    // Adds a breakout (UTC times; Start and End zero for a deleted one).
    void addBreakout(bool deleted, FILETIME original, FILETIME start = {}, FILETIME end = {}) {
        const int slot = record->Fields.BreakoutCount;
        ASSERT_EQ(com_AllocBreakout(record.get()), 1);
        BreakoutRecord &b = *record->Breakouts[slot];
        b.Deleted = deleted ? 1 : 0;
        b.OriginalDate = original;
        b.Start = start;
        b.End = end;
        record->Fields.BreakoutCount = slot + 1;
    }

    std::string workDir;
    std::unique_ptr<MessageRecord> record = std::make_unique<MessageRecord>();
};

// Hexadecimal text of bytes, for the decoder's input.
inline std::string hexOf(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// Runs the independent decoder in `mode` on a file of JSON cases; its
// output lists what disagreed (exit code 0: nothing).
inline qp::test::CommandResult runDecoder(const std::string &mode, const std::string &casesJson) {
    qp::test::TempDir dir;
    const std::string path = dir.file("cases.json");
    qp::test::writeFile(path, casesJson);
    return qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/mapi/tests/recurrence_decoder.py", mode, path});
}

// The structure's leading fields, read at their fixed places.
struct StructureHead {
    std::uint16_t readerVersion, writerVersion, frequency, patternType;
    std::uint32_t firstDateTime, period;
};
inline StructureHead headOf(const std::vector<std::uint8_t> &s) {
    if (s.size() < 22)
        return {};
    return {readU16(s, 0), readU16(s, 2), readU16(s, 4), readU16(s, 6), readU32(s, 10), readU32(s, 14)};
}

} // namespace qp::exh::test
