// What the logon's tests against the fake EWS server share: the manual
// clock, the installation's settings naming the test CA, the fake started
// per test with its configuration, and the engine's two logon calls (the
// probe, then the real one) in a job with the test's switches.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/logon.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/timezone.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews::logon_test {

inline const char *const kUser = "ann@contoso.example";
inline const char *const kPassword = "S3cret-Pw!";

struct ExtendedError {
    int code = 0;
    int detail = 0;
    std::string text;
};
inline ExtendedError extendedError() {
    ExtendedError error;
    char text[1024] = "";
    error.code = com_GetExtendedError(&error.detail, text);
    error.text = text;
    return error;
}

class EwsLogon : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.set("QP_CA_FILE", test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
    }
    void TearDown() override {
        (void)logoffEws(state_);
        platform::setTimeZoneSource(nullptr);
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
    }

    // Starts the fake with `config` (the mailbox seeded from `seed_`).
    bool startServer(const std::string &config = "{}", const std::string &user = kUser) {
        server_ = std::make_unique<test::FakeEwsServer>(seed_.path(), user, kPassword, config);
        return server_->running();
    }
    std::string database() const { return "127.0.0.1:" + std::to_string(server_->port()); }

    // The engine's two calls: the probe, then the real logon.
    int logon(const std::string &parameters, const std::string &tag = "EWS", int reader = 1,
              const std::string &user = kUser, const std::string &password = kPassword, std::string server = "") {
        job_ = std::make_unique<test::EngineJob>(parameters);
        (void)probeLogon(state_, password, tag);
        LogonArguments arguments;
        arguments.userId = user;
        arguments.password = password;
        arguments.database = server.empty() ? database() : server;
        arguments.reader = reader;
        arguments.tag = tag;
        return realLogon(state_, toolkit_, arguments);
    }

    std::vector<test::RecordedRequest> requests(const std::string &operation) const {
        std::vector<test::RecordedRequest> found;
        for (const auto &request : server_->requests())
            if (operation.empty() || request.operation == operation)
                found.push_back(request);
        return found;
    }
    void expectSchemaValid() const {
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }
    bool logHas(const std::string &line) const { return job_->logHas(line); }
    std::vector<std::string> hierarchyPaths() const {
        std::vector<std::string> paths;
        for (const folder_info &entry : state_.folders.entries)
            paths.push_back(entry.HierarchyPath);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    test::TempDir seed_;
    std::unique_ptr<test::FakeEwsServer> server_;
    std::unique_ptr<test::EngineJob> job_;
    toolkit::ToolkitSettings toolkit_;
    EwsState state_;
};

} // namespace qp::ews::logon_test
