// What the transport's tests share: a job for the log, the installation's
// settings naming the test CA, a manual clock, and a state with the
// transport open, closed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/soap_transport.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        ASSERT_TRUE(openTransport(state_, nullptr));
        state_.settings.logDir = job_.systemDir();
    }
    void TearDown() override {
        closeTransport(state_);
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
    }

    std::string file(const std::string &name) const { return job_.workDir() + name; }
    std::vector<std::string> log() const { return job_.logLines(); }
    bool logHas(const std::string &line) const { return job_.logHas(line); }
    std::size_t logCount(const std::string &prefix) const {
        auto lines = log();
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string &line) { return line.rfind(prefix, 0) == 0; }));
    }

    qp::test::EngineJob job_;
    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    GwsState state_;
};

} // namespace qp::gws::test
