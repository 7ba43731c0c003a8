// What the logon's tests against the fake Zoho account share: a seed
// folder, the fake started from it with the test's script, the
// installation's settings (the fake's host for every Zoho host, its CA and
// client) and the stored refresh key in the data folder, for the engine's
// sign-in and the connector alike, and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/registry_store.h"
#include "qp/com_job.h"
#include "tests/conformance/job_driver.h"
#include "tests/servers/fake_google_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::zoho::test {

inline const char *const kAnn = "ann@zoho.example";
inline const char *const kAccountId = "2560000000019";
inline const char *const kRefreshKey = "1000.rt-ann-7f3e";

// A message of the seed: distinct bytes for every `number`.
inline std::string seedMessage(int number) {
    return "From: someone@example.net\r\nTo: ann@zoho.example\r\nSubject: message " + std::to_string(number) +
           "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\nMessage-ID: <m" + std::to_string(number) +
           "@example.net>\r\n\r\nBody " + std::to_string(number) + ".\r\n";
}

inline std::string scrambled(const std::string &text) {
    std::vector<char> buffer(text.size() * 2 + 2, '\0');
    text.copy(buffer.data(), text.size());
    encrypt2(1, buffer.data());
    return buffer.data();
}

class ZohoAccountTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setClock(&clock_); }
    void TearDown() override { platform::setClock(nullptr); }

    // `count` messages in the mail folder `path` ("Inbox/Work").
    void seedMail(const std::string &path, int count, int first = 0) {
        const std::string folder = seed_.file("mail/" + path);
        std::filesystem::create_directories(folder);
        for (int i = 0; i < count; ++i)
            qp::test::writeFile(folder + "/" + std::to_string(1000 + first + i) + ".eml", seedMessage(first + i));
    }
    // A calendar folder with an .ics file and its calendar.json.
    void seedCalendar(const std::string &folder, const std::string &ics, const std::string &settingsJson = "") {
        const std::string path = seed_.file("calendar/" + folder);
        std::filesystem::create_directories(path);
        qp::test::writeFile(path + "/events.ics", ics);
        if (!settingsJson.empty())
            qp::test::writeFile(path + "/calendar.json", settingsJson);
    }
    void seedFile(const std::string &name, const std::string &text) { qp::test::writeFile(seed_.file(name), text); }

    // Starts the fake with `scriptJson` (fake_zoho.py's "script") and writes
    // the settings and the stored refresh key. False when it did not start.
    bool startFake(const std::string &scriptJson = "{}") {
        const std::string config = std::string(R"({"client_id": "1000.test-client", "client_secret": "test-secret",
            "users": [{"login": ")") +
                                   kAnn + R"(", "mailboxAddress": ")" + kAnn + R"(", "account": {"accountId": ")" +
                                   kAccountId +
                                   R"(", "incomingUserName": "ann", "type": "ZOHO_ACCOUNT"}}],
            "refresh_tokens": {")" +
                                   kRefreshKey + R"(": ")" + kAnn + R"("}, "script": )" + scriptJson + "}";
        std::filesystem::create_directories(seed_.path());
        fake_ = std::make_unique<qp::test::FakeZohoServer>(config, "", seed_.path());
        if (!fake_->running())
            return false;
        const std::string host = fake_->host();
        qp::test::writeFile(data_.file("settings.conf"),
                            "QP_CA_FILE=" + qp::test::testCa().caFile() + "\nZohoClientId=1000.test-client\n" +
                                "ZohoClientSecret=test-secret\nZohoAccountsHost=" + host + "\nZohoMailHost=" + host +
                                "\nZohoCalendarHost=" + host + "\nZohoContactsHost=" + host + "\n");
        return platform::registry()
            .setValue("HKEY_CURRENT_USER\\SOFTWARE\\Quorvane Corp.", kAnn,
                      platform::RegistryValue::fromText(scrambled(kRefreshKey)))
            .ok();
    }

    std::vector<qp::test::RecordedRequest> requests(const std::string &operation = "") const {
        std::vector<qp::test::RecordedRequest> found;
        for (const auto &request : fake_->requests())
            if (operation.empty() || request.operation == operation)
                found.push_back(request);
        return found;
    }
    // Every request accepted or marked undescribed, none refused.
    void expectNoRefusal() const {
        for (const auto &request : fake_->requests())
            EXPECT_NE(request.mark, "refused") << request.path << "?" << request.query << ": " << request.schemaError;
    }

    qp::test::TempDir seed_, data_;
    qp::test::ScopedEnv dataDir_{"QP_DATA_DIR", data_.path()};
    // 1 June 2026, 12:00 UTC.
    platform::ManualClock clock_{platform::ticksFromUnixSeconds(1'780'315'200)};
    std::unique_ptr<qp::test::FakeZohoServer> fake_;
};

// The account's folders of class `folderType` (-1 all) read by the Zoho
// connector into the target `row` with `logon`, as a runner's job does.
inline conformance::DataTypeOutcome readZohoAccount(const std::string &workDir, int row,
                                                    const conformance::LogonText &logon, int folderType) {
    constexpr int kZohoConnectorRow = 56;
    conformance::DataTypeRun run;
    run.source = kZohoConnectorRow;
    run.sourceLogon = conformance::LogonText{"", "", kAnn, "", "ZOHO", 0};
    run.target = row;
    run.targetLogon = logon;
    run.workDir = workDir;
    run.maxAttachSize = 1000000;
    run.folderType = folderType;
    return conformance::runDataType(run);
}

#define QP_REQUIRE_ZOHO_FAKE(...)                                                                                      \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        if (!startFake(__VA_ARGS__))                                                                                   \
            GTEST_SKIP() << "the fake Zoho account did not start: " << (fake_ ? fake_->why() : "");                    \
    } while (0)

} // namespace qp::zoho::test
