// A fixed world for the calendar reader's tests: the engine's test world
// (5 March 2024 14:07 UTC, the New York zone, /D41 at its default), the
// job's biases and the toolkit's LocalBias and LocalDaylightBias set to New
// York's, and a writer that records the local start of every instance that
// com_ExpandRecur hands on.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/job/local_time.h"
#include "engine/tests/engine_test_environment.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/com_recur.h"
#include "qp/com_time.h"
#include "qp/message_record.h"
#include "tests/support/utc_times.h"
#include "toolkit/toolkit_settings.h"

namespace qp::calendar_test {

using qp::test::utc;

using qp::test::utcText;

// The New York clock time of a UTC time, as "19970902T090000".
inline std::string localText(FILETIME ft) {
    const std::uint64_t local = engine::toLocalTicks(platform::toTicks(ft));
    SYSTEMTIME st{};
    if (!platform::fileTimeToSystemTime(platform::fromTicks(local), &st))
        return "?";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02d%02dT%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return buffer;
}

// The starts handed to the writer: on the local clock, and in UTC.
inline std::vector<std::string> &handedStarts() {
    static std::vector<std::string> starts;
    return starts;
}

inline std::vector<FILETIME> &handedUtcStarts() {
    static std::vector<FILETIME> starts;
    return starts;
}

inline int recordingWriter(MessageRecord *record, char *, char *, int) {
    handedStarts().push_back(localText(record->Fields.StartDate));
    handedUtcStarts().push_back(record->Fields.StartDate);
    return 0;
}

class CalendarTest : public engine::test::EngineTest {
protected:
    void SetUp() override {
        engine::test::EngineTest::SetUp();
        engine::currentJob().log.settings.html = false;
        engine::currentJob().globals.timeZoneBias = 300;
        engine::currentJob().globals.daylightBias = -60;
        settings_.LocalBias = 300;
        settings_.LocalDaylightBias = -60;
        handedStarts().clear();
        record_ = std::make_unique<MessageRecord>();
    }

    // A one-hour entry starting at `start`.
    void entryAt(FILETIME start) {
        fields().StartDate = start;
        fields().EndDate = platform::fromTicks(platform::toTicks(start) + 60 * platform::kTicksPerMinute);
    }

    // Expands the record's series; the local starts handed on.
    std::vector<std::string> expand() {
        handedStarts().clear();
        handedUtcStarts().clear();
        SYSTEMTIME local{};
        (void)platform::fileTimeToSystemTime(
            platform::fromTicks(engine::toLocalTicks(platform::toTicks(fields().StartDate))), &local);
        int count = 0;
        EXPECT_EQ(com_ExpandRecur(record_.get(), recordingWriter, 0, &count, local.wDayOfWeek, dir_.path().c_str()), 0);
        EXPECT_EQ(count, static_cast<int>(handedStarts().size()));
        return handedStarts();
    }

    ItemFields &fields() { return record_->Fields; }

    toolkit::ToolkitSettings settings_;
    ZoneRuleBlock entryZone_{};
    std::unique_ptr<MessageRecord> record_;
};

} // namespace qp::calendar_test
