// What the Google sign-ins take from the installation's settings
// (settings.conf): the one OAuth client registered with Google, the hosts
// of Google's accounts, Gmail and Drive services, and the default service
// account. Every default is the described value or the real service, so an
// installation without settings behaves as built; tests point the hosts at
// a fake on 127.0.0.1. There is no built-in service-account key: an
// installation names its own key file.
#pragma once

#include <string>

#include "platform/settings.h"

namespace qp::engine {

struct GoogleSettings {
    std::string clientId;
    std::string clientSecret;
    std::string accountsHost; // OAuth 2.0: authorization and token URLs
    std::string gmailHost;    // the Gmail API (the profile check)
    std::string driveHost;    // the Drive API (the shared-drive check)
    // The default service account and its key file (empty: none).
    std::string serviceAccount;
    std::string serviceAccountKeyFile;

    // "https://<accounts host>/o/oauth2/": the base of both OAuth URLs.
    std::string oauthBase() const { return "https://" + accountsHost + "/o/oauth2/"; }
    std::string tokenUrl() const { return oauthBase() + "token"; }
};
GoogleSettings googleSettings(const platform::Settings &settings);

// The setting that names the default service account's address; the drive
// migration and the IMAP connector read it too.
inline constexpr const char *kGoogleServiceAccountSetting = "GoogleServiceAccount";

} // namespace qp::engine
