// The world of the Google sign-in tests: the sign-in tests' world with the
// fake Google service (OAuth, Gmail profiles of Ann and Bob, one shared
// drive, the test service account's public key) in place of the Microsoft
// one, the relay, and the settings pointing the engine at them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/signin/tests/signin_fixture.h"
#include "tests/servers/fake_google_server.h"

namespace qp::engine::test {

inline constexpr const char *kGoogleClientId =
    "5873402916728-h7wq2mz9rv4cx6bn1ty8lk3dp5sfga0e.apps.googleusercontent.com";
inline constexpr const char *kGoogleClientSecret = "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";
inline constexpr const char *kSharedDriveId = "0AJteamdrive9Uk9PVA";

// The fake's configuration: `extra` is more members of the top-level
// object (a leading comma and "refresh_tokens", "script"...), or "".
inline std::string googleConfig(const std::string &extra = "") {
    return std::string(R"({"client_id": ")") + kGoogleClientId + R"(", "client_secret": ")" + kGoogleClientSecret +
           R"(",
        "profiles": [
          {"emailAddress": "ann@example.org", "messagesTotal": 1204, "threadsTotal": 877, "historyId": "90211"},
          {"emailAddress": "bob@example.org", "messagesTotal": 3, "threadsTotal": 3, "historyId": "17"}],
        "drives": [{"kind": "drive#drive", "id": ")" +
           kSharedDriveId + R"(", "name": "Team Archive"}],
        "service_accounts": {")" +
           qp::test::GoogleTestKeys::kAddress + R"(": ")" + qp::test::googleTestKeys().publicKey() + R"("})" + extra +
           "}";
}

// The value of field `name` of a form body, form-decoded ("" when absent).
inline std::string formField(const std::string &body, const std::string &name) {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        std::string field = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (field.rfind(name + "=", 0) == 0) {
            std::string value;
            for (std::size_t i = name.size() + 1; i < field.size(); ++i) {
                if (field[i] == '%' && i + 2 < field.size()) {
                    value.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                } else {
                    value.push_back(field[i] == '+' ? ' ' : field[i]);
                }
            }
            return value;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

class GoogleSignInTest : public SignInTest {
protected:
    // Starts the fake Google service with `config` (and the relay), and
    // points the settings at them. False (with the reason in why_) when a
    // peer or the test keys are missing.
    bool startGooglePeers(const std::string &config, bool withRelay = true) {
        if (!qp::test::googleTestKeys().ready()) {
            why_ = qp::test::googleTestKeys().why();
            return false;
        }
        if (withRelay && !startRelay())
            return false;
        google_ = std::make_unique<qp::test::FakeGoogleServer>(config, relay_ ? relay_->root() : "");
        if (!google_->running()) {
            why_ = google_->why();
            return false;
        }
        for (const char *name : {"GoogleAccountsHost", "GoogleGmailHost", "GoogleDriveHost"})
            settings_.set(name, google_->host());
        settings_.set("SignInRedirectUrl", google_->redirectUrl());
        return true;
    }

    // The requests to `path`.
    std::vector<qp::test::RecordedRequest> googleRequestsTo(const std::string &path) const {
        return requestsAt(google_->requests(), path);
    }

    std::unique_ptr<qp::test::FakeGoogleServer> google_;
};

#define QP_REQUIRE_GOOGLE_PEERS(config, ...)                                                                           \
    do {                                                                                                               \
        if (!startGooglePeers(config, ##__VA_ARGS__))                                                                  \
            GTEST_SKIP() << "peer not available: " << why_;                                                            \
    } while (0)

} // namespace qp::engine::test
