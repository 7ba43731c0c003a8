// The world of the sign-in tests: the engine's fixed world, a fake identity
// platform and Graph (the application, users and drives below), the relay
// (an FTP server that needs TLS) and the "user" browser script, with the
// settings pointing the engine at them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/signin/signin_http.h"
#include "engine/signin/signin_state.h"
#include "engine/tests/engine_test_environment.h"
#include "engine/utilities/scramble.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/ftp_peer.h"
#include "tests/servers/test_ca.h"

namespace qp::engine::test {

inline constexpr const char *kClientId = "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4";
inline constexpr const char *kWorkSecret = "Jw4-Hq8.Zt2~Lm6_Rv9PxB3nKs5Yd7Fc1G";
inline constexpr const char *kConsumerSecret = "Tn3~Xb7.Qe5-Wp2_Kr8Ly4Zc6~Mu1Hd9Sj0Fa3Gv";
inline constexpr const char *kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
inline constexpr const char *kAppSecret = "app+Secret&with=odd~chars";
// Where the sign-ins keep refresh keys, scrambled, by account.
inline constexpr const char *kRefreshTokenPath = "HKEY_CURRENT_USER\\SOFTWARE\\Quorvane Corp.";

// The fake's configuration: `extra` is more members of the top-level
// object (a leading comma and "script", "relay_text"...), or "".
inline std::string identityConfig(const std::string &extra = "") {
    return std::string(R"({"client_id": ")") + kClientId + R"(",
        "secrets": {"common": ")" +
           kWorkSecret + R"(", "consumers": ")" + kConsumerSecret + R"("},
        "apps": [{"tenant": "contoso.example", "client_id": ")" +
           kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
        "users": [
          {"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
           "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example",
           "drive": {"id": "b!ann-drive", "name": "OneDrive", "driveType": "business"}},
          {"id": "5b0c7e2a-0002-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Bob Stone",
           "userPrincipalName": "bob@contoso.example", "mail": "bob@contoso.example"},
          {"id": "5b0c7e2a-0003-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Dee O'Neil",
           "userPrincipalName": "dee.oneil@contoso.example", "mail": "o'neil@contoso.example",
           "drive": {"id": "b!dee-drive", "name": "OneDrive", "driveType": "business"}},
          {"id": "0000000000000003", "displayName": "Carl",
           "userPrincipalName": "carl@outlook.com", "mail": "carl@outlook.com",
           "drive": {"id": "c0ffee0000000003", "name": "OneDrive", "driveType": "personal"}}],
        "drives": [{"id": "b!team-library", "name": "Documents", "driveType": "documentLibrary"}])" +
           extra + "}";
}

class SignInTest : public RegistryEngineTest {
protected:
    void SetUp() override {
        RegistryEngineTest::SetUp();
        std::filesystem::create_directories(dir_.path() + "work");
        std::filesystem::create_directories(dir_.path() + "data");
        job().globals.workDir = dir_.path() + "work/";
        if (qp::test::testCa().ready())
            settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        signInProcessFlags() = SignInProcessFlags{};
        browserLog_ = dir_.file("browser.log");
    }
    void TearDown() override {
        signInProcessFlags() = SignInProcessFlags{};
        RegistryEngineTest::TearDown();
    }

    // Starts the relay and the fake with `config`, and points the settings
    // and the browser at them. False (with the reason in why) when a peer
    // is missing.
    // Flows without a browser need no relay (`withRelay` false).
    bool startPeers(const std::string &config, int listeners = 1, bool withRelay = true) {
        if (withRelay && !startRelay())
            return false;
        fake_ = std::make_unique<qp::test::FakeIdentityServer>(config, relay_ ? relay_->root() : "", listeners);
        if (!fake_->running()) {
            why_ = fake_->why();
            return false;
        }
        settings_.set("MicrosoftIdentityHost", fake_->host());
        settings_.set("MicrosoftGraphHost", fake_->host());
        settings_.set("SignInRedirectUrl", fake_->redirectUrl());
        return true;
    }

    // Starts the relay (FTP with explicit TLS) and points the settings at
    // it. False (with the reason in why_) when it cannot start.
    bool startRelay() {
        relay_ = std::make_unique<qp::test::FtpPeer>(qp::test::FtpMode::ExplicitTls);
        if (!relay_->running()) {
            why_ = relay_->why();
            return false;
        }
        settings_.set("SignInRelayHost", relay_->hostAndPort());
        settings_.set("SignInRelayUser", relay_->user());
        settings_.set("SignInRelayPassword", relay_->password());
        return true;
    }

    // The requests among `all` to exactly `path`.
    static std::vector<qp::test::RecordedRequest> requestsAt(const std::vector<qp::test::RecordedRequest> &all,
                                                             const std::string &path) {
        std::vector<qp::test::RecordedRequest> found;
        for (const qp::test::RecordedRequest &request : all)
            if (request.path == path)
                found.push_back(request);
        return found;
    }

    // The names in the relay's folder.
    std::vector<std::string> relayFiles() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(relay_->root()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The requests to a path that ends with `suffix`.
    std::vector<qp::test::RecordedRequest> requestsTo(const std::string &suffix) const {
        std::vector<qp::test::RecordedRequest> found;
        for (const qp::test::RecordedRequest &request : fake_->requests())
            if (request.path.size() >= suffix.size() &&
                request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(request);
        return found;
    }

    bool logHas(const std::string &piece) const { return logText().find(piece) != std::string::npos; }

    // For the life of the object the browser is the "user" script, which
    // signs in as `signInAs`, trusts the test CA and notes what it was asked
    // to open in `log`.
    class UserBrowser {
    public:
        UserBrowser(const std::string &signInAs, const std::string &log)
            : browser_("QP_BROWSER", qp::test::signInUserScript()), as_("QP_TEST_SIGNIN_AS", signInAs),
              ca_("QP_TEST_CA_FILE", qp::test::testCa().caFile()), log_("QP_TEST_SIGNIN_LOG", log) {}

    private:
        qp::test::ScopedEnv browser_, as_, ca_, log_;
    };

    // True when the "user" script was started as the browser.
    bool browserOpened() const { return !qp::test::readFile(browserLog_).empty(); }

    // Keeps `key` as the stored refresh key of `account`, scrambled.
    void storeKey(const std::string &account, const std::string &key) {
        ASSERT_TRUE(
            registry_.setValue(kRefreshTokenPath, account, platform::RegistryValue::fromText(scrambleText(key))).ok());
    }
    // The stored (scrambled) text for `account`, or "".
    std::string storedText(const std::string &account) {
        std::optional<platform::RegistryValue> value = registry_.getValue(kRefreshTokenPath, account);
        return value ? value->text : std::string();
    }

    std::unique_ptr<qp::test::FtpPeer> relay_;
    std::unique_ptr<qp::test::FakeIdentityServer> fake_;
    std::string why_;
    std::string browserLog_; // the "user" script's notes
};

#define QP_REQUIRE_SIGNIN_PEERS(config, ...)                                                                           \
    do {                                                                                                               \
        if (!startPeers(config, ##__VA_ARGS__))                                                                        \
            GTEST_SKIP() << "peer not available: " << why_;                                                            \
    } while (0)

} // namespace qp::engine::test
