// What the logon's tests share: the fake GroupWise server seeded with
// users (ann with a password, bob with proxy rights to ann's mailbox, a
// trusted application), the installation's settings naming the test CA, a
// manual clock, and one job with its switches per logon.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/logon.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {

inline constexpr const char *kUsersJson = R"({"users": [
    {"name": "ann", "password": "secret", "email": "ann@example.org", "displayName": "Ann Lee", "recipType": "User"},
    {"name": "bob", "password": "bob-pw", "email": "bob@example.org", "proxyFor": ["ann"]},
    {"name": "eve", "password": "<a&b'c\"d>", "email": "eve@example.org"}],
  "trusted": [{"name": "migration", "key": "k3y/with+signs==-0123456789abcdef0123456789abcdef"}],
  "version": "18.2.1"})";

class LogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        qp::test::writeFile(seed_.file("users.json"), kUsersJson);
    }
    void TearDown() override {
        state_.reset();
        job_.reset();
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
    }

    // A fresh job with these "^"-separated switches and a fresh state.
    void newJob(const std::string &switches = "") {
        state_.reset();
        job_.reset();
        job_ = std::make_unique<qp::test::EngineJob>(switches);
        state_ = std::make_unique<GwsState>();
    }
    // Logon with these arguments on the current job; `userId` comes back
    // as the logon leaves it.
    int logon(const qp::test::FakeGroupwiseServer &server, std::string &userId, const std::string &password,
              int param = 1) {
        LogonArguments arguments;
        arguments.userId = userId;
        arguments.password = password;
        arguments.database = server.base();
        arguments.param = param;
        const int result = Logon(*state_, arguments);
        userId = arguments.userId;
        return result;
    }
    bool logHas(const std::string &line) const { return job_->logHas(line); }
    std::string logLine(const std::string &prefix) const { return job_->logLineStarting(prefix); }
    std::string logText() const {
        std::string text;
        for (const auto &line : job_->logLines())
            text += line + "\n";
        return text;
    }

    qp::test::TempDir seed_;
    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    std::unique_ptr<qp::test::EngineJob> job_;
    std::unique_ptr<GwsState> state_;
};

// The SOAP operations of `requests` from index `from` on.
inline std::vector<std::string> operationsFrom(const std::vector<qp::test::RecordedRequest> &requests,
                                               std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < requests.size(); ++i)
        names.push_back(requests[i].operation);
    return names;
}

} // namespace qp::gws::test
