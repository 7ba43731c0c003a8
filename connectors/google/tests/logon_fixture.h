// What the logon's tests against the fake Google service share: a seeded
// account folder, the fake started from it, the installation's settings
// (the fake's hosts, CA and client) for the engine's sign-in and the
// connector alike, the manual clock, and the engine's two logon calls in a
// job with the test's switches.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/google/logon.h"
#include "connectors/google/rest_transport.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "tests/servers/fake_google_service.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::google::logon_test {

inline const char *const kAnn = "ann@example.org";
inline const char *const kBob = "bob@example.org";
inline const char *const kAdmin = "admin@example.org";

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

// A message of the seed: distinct bytes for every `number`.
inline std::string seedMessage(int number, const std::string &date = "Mon, 01 Jun 2020 10:00:00 +0000") {
    return "From: someone@example.net\r\nTo: ann@example.org\r\nSubject: message " + std::to_string(number) +
           "\r\nDate: " + date + "\r\nMessage-ID: <m" + std::to_string(number) + "@example.net>\r\n\r\nBody " +
           std::to_string(number) + ".\r\n";
}

class GoogleLogon : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setClock(&clock_);
        for (const char *account : {kAnn, kBob, kAdmin})
            std::filesystem::create_directories(seed_.file(account));
    }
    void TearDown() override {
        (void)logoffGoogle(state_, 1);
        platform::setClock(nullptr);
    }

    // Writes message `number` into the account's folder `folder` ("" its root).
    void seed(const std::string &account, const std::string &folder, int number,
              const std::string &date = "Mon, 01 Jun 2020 10:00:00 +0000") {
        const std::string path = seed_.file(account) + "/" + folder;
        std::filesystem::create_directories(path);
        qp::test::writeFile(path + "/" + std::to_string(number) + ".eml", seedMessage(number, date));
    }
    // The fake's script.json.
    void script(const std::string &json) { qp::test::writeFile(seed_.file("script.json"), json); }

    // Starts the fake and copies its settings into the data folder.
    bool startFake() {
        fake_ = std::make_unique<qp::test::FakeGoogleService>(seed_.path());
        if (!fake_->running())
            return false;
        std::filesystem::copy_file(fake_->settingsFile(), data_.file("settings.conf"),
                                   std::filesystem::copy_options::overwrite_existing);
        return true;
    }

    // The engine's two calls, the probe and then the real logon, for Tag
    // "GOOGLE" with `account`'s refresh key unless the arguments say else.
    int logon(const std::string &parameters, LogonArguments arguments = {}) {
        job_.reset();
        job_ = std::make_unique<qp::test::EngineJob>(parameters);
        if (arguments.tag.empty())
            arguments.tag = "GOOGLE";
        if (arguments.database.empty())
            arguments.database = kAnn;
        if (arguments.password.empty() && arguments.tag == "GOOGLE")
            arguments.password = fake_->refreshKey(kAnn);
        LogonArguments probe = arguments;
        probe.param = 0;
        EXPECT_EQ(realLogon(state_, probe), LogonContinue);
        arguments.param = 1;
        return realLogon(state_, arguments);
    }

    std::vector<qp::test::RecordedRequest> requests(const std::string &operation = "") const {
        std::vector<qp::test::RecordedRequest> found;
        for (const auto &request : fake_->requests())
            if (operation.empty() || request.operation == operation)
                found.push_back(request);
        return found;
    }
    void expectNoRefusal() const {
        for (const auto &request : fake_->requests())
            EXPECT_NE(request.mark, "refused") << request.path << ": " << request.schemaError;
    }
    bool logHas(const std::string &line) const { return job_->logHas(line); }
    std::string logText() const { return qp::test::readFile(job_->systemDir() + "qplog.txt"); }
    // The FolderNameCallback texts in GetFolderNames' order.
    std::vector<std::string> folderTexts() {
        static std::vector<std::string> *collected = nullptr;
        std::vector<std::string> texts;
        collected = &texts;
        (void)GetFolderNames(state_.folders, [](char *text) { collected->push_back(text); });
        collected = nullptr;
        return texts;
    }
    std::int64_t clockSeconds() const { return platform::unixSecondsFromTicks(clock_.nowTicks()); }

    qp::test::TempDir seed_, data_;
    qp::test::ScopedEnv dataDir_{"QP_DATA_DIR", data_.path()};
    // 1 June 2026, 12:00 UTC.
    platform::ManualClock clock_{platform::ticksFromUnixSeconds(1'780'315'200)};
    std::unique_ptr<qp::test::FakeGoogleService> fake_;
    std::unique_ptr<qp::test::EngineJob> job_;
    GoogleState state_;
};

} // namespace qp::google::logon_test
