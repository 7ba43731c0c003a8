// What the transport's tests share: a job for the log, the installation's
// settings naming the test CA, a manual clock, and a state with the
// transport open, closed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connectors/ews/http_transport.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews::test {

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        ASSERT_TRUE(openTransport(state_));
        state_.logon.gLogDir = job_.systemDir();
        state_.logon.gGraphToken = "graph-token-secret";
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
    // The waits of throttled GETs, in milliseconds, from their log lines.
    std::vector<int> throttleWaits() const {
        std::vector<int> waits;
        const std::string prefix = "QP Info: too many requests, waiting ";
        for (const std::string &line : log())
            if (line.rfind(prefix, 0) == 0)
                waits.push_back(std::stoi(line.substr(prefix.size())));
        return waits;
    }
    std::string pageText() const { return state_.transport.gPageData.data(); }

    qp::test::EngineJob job_;
    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    EwsState state_;
};

} // namespace qp::ews::test
