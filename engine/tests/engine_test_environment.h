// A fixed world for the engine's tests: a clock at 5 March 2024 14:07:03.045
// UTC, the New York zone (09:07:03.045 local), a host with one address,
// fixed folders and settings, scripted message boxes, and a fresh engine job
// of the test's own, lent to the exports. Everything is restored afterwards.
// RegistryEngineTest adds a registry store of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/extended_error.h"
#include "engine/job/globals.h"
#include "engine/job/job_initialize.h"
#include "engine/job/job_parameters.h"
#include "engine/job/local_time.h"
#include "engine/job/switches.h"
#include "engine/job/write_outcomes.h"
#include "engine/log/job_log.h"
#include "engine/record/body_text.h"
#include "engine/services/timezone_database.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/folders.h"
#include "platform/identity.h"
#include "platform/log_sink.h"
#include "platform/message_box.h"
#include "platform/registry_store.h"
#include "platform/settings.h"
#include "platform/timezone.h"
#include "tests/support/test_support.h"

namespace qp::engine::test {

inline platform::ZoneRules newYorkZone() {
    auto rules = platform::zoneRulesFromPosix("EST5EDT,M3.2.0,M11.1.0");
    platform::ZoneRules zone = rules.ok() ? rules.value() : platform::ZoneRules{};
    zone.standardName = "Eastern Standard Time";
    zone.ianaName = "America/New_York";
    return zone;
}

class EngineTest : public ::testing::Test {
protected:
    // The test's own job is lent to the exports from the start, so that the
    // fixtures' members may point into it; SetUp makes it fresh again once
    // the fixed world is in place.
    EngineTest() : job_(std::make_unique<EngineJob>()), lent_(std::in_place, *job_) {}

    void SetUp() override {
        SYSTEMTIME start{2024, 3, 0, 5, 14, 7, 3, 45};
        FILETIME ft;
        ASSERT_TRUE(platform::systemTimeToFileTime(start, &ft));
        clock_.setTicks(platform::toTicks(ft));
        platform::setClock(&clock_);
        platform::setTimeZoneSource(&zone_);
        platform::setIdentity(&identity_);
        platform::setFolders(&folders_);
        platform::setSettings(&settings_);
        platform::setMessageBoxes(&boxes_);
        refreshLocalZone();
        *job_ = EngineJob();
        job_->log.settings.folder = dir_.path();
    }
    void TearDown() override {
        closeReport(job_->log);
        platform::setLogSink({});
        platform::setClock(nullptr);
        platform::setTimeZoneSource(nullptr);
        platform::setIdentity(nullptr);
        platform::setFolders(nullptr);
        platform::setSettings(nullptr);
        platform::setMessageBoxes(nullptr);
        refreshLocalZone();
    }
    // The job the test works on.
    EngineJob &job() const { return *job_; }

    // The job log's lines without their time stamps (and the plain log's
    // byte-order mark).
    std::vector<std::string> logLines() const {
        std::string text = qp::test::readFile(jobLogPath(job_->log));
        if (text.rfind("\xEF\xBB\xBF", 0) == 0)
            text.erase(0, 3);
        std::vector<std::string> lines;
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(pos, end - pos);
            std::size_t stamp = line.find(": ");
            if (stamp != std::string::npos && line.rfind("3/5/2024 09:07:03:045", 0) == 0)
                line.erase(0, stamp + 2);
            lines.push_back(line);
            pos = end + 2;
        }
        return lines;
    }
    std::string logText() const { return qp::test::readFile(jobLogPath(job_->log)); }

    qp::test::TempDir dir_;
    platform::ManualClock clock_;
    platform::FixedTimeZoneSource zone_{newYorkZone()};
    platform::FixedIdentity identity_{"mailhost.example.org", {"192.0.2.7"}};
    platform::FixedFolders folders_{dir_.path() + "bin", dir_.path() + "data", dir_.path() + "work",
                                    dir_.path() + "home"};
    platform::MemorySettings settings_;
    platform::ScriptedMessageBoxes boxes_;
    std::unique_ptr<EngineJob> job_;
    std::optional<CurrentJobScope> lent_;
};

// The fixed world with an empty registry store in memory (the time-zone
// database seeds itself into it when loaded).
class RegistryEngineTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        platform::setRegistry(&registry_);
    }
    void TearDown() override {
        platform::setRegistry(nullptr);
        EngineTest::TearDown();
    }

    platform::MemoryRegistryStore registry_;
};

} // namespace qp::engine::test
