// What the transport tests share: a state pointed at a scripted HTTPS
// server, the test CA trusted through QP_CA_FILE, a manual clock, an
// engine job whose log the tests read, and a work folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/amz/amz_state.h"
#include "connectors/amz/ews_transport.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::amz::test {

class AmzTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        ASSERT_TRUE(openTransport(state_));
        state_.session.gWorkDir = work_.path();
    }
    void TearDown() override {
        closeTransport(state_);
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
    }

    // The job log's lines that begin with `prefix`.
    std::vector<std::string> linesStarting(const std::string &prefix) const {
        std::vector<std::string> found;
        for (const std::string &line : job_.logLines())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }
    std::string logText() const {
        std::string text;
        for (const std::string &line : job_.logLines())
            text += line + "\n";
        return text;
    }

    qp::test::EngineJob job_{"/DEBUG"};
    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    qp::test::TempDir work_;
    AmzState state_;
};

} // namespace qp::amz::test
