// What the transport's tests share: a job for the log, the installation's
// settings naming the test CA, a manual clock, and a state with the
// transport open and a token set, closed again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "connectors/google/rest_transport.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::google::test {

inline constexpr const char *kToken = "ya29.access-token-secret";

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        ASSERT_TRUE(openTransport(state_));
        state_.logon.gLogDir = job_.systemDir();
        state_.logon.gWorkDir = job_.workDir();
        state_.logon.gToken = kToken;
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
    // The back-off waits, in milliseconds, from their log lines.
    std::vector<int> waits() const {
        std::vector<int> found;
        for (const std::string &line : log()) {
            if (line.rfind("QP Info: too many requests (", 0) != 0 && line.rfind("QP Info: server error (", 0) != 0)
                continue;
            const std::size_t at = line.find("waiting ");
            if (at != std::string::npos)
                found.push_back(std::stoi(line.substr(at + 8)));
        }
        return found;
    }
    std::string page() const { return std::string(pageText(state_)); }

    qp::test::EngineJob job_;
    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    GoogleState state_;
};

} // namespace qp::google::test
