// What the Microsoft sign-ins and drive lookups take from the
// installation's settings (settings.conf): the one application
// registration, the redirect page and relay account of browser sign-ins,
// and the hosts of each Microsoft cloud. Every default is the described
// value or the real service, so an installation without settings behaves
// as built; tests point the hosts at fakes on 127.0.0.1.
#pragma once

#include <string>
#include <string_view>

#include "platform/settings.h"

namespace qp::engine {

// The built-in application registration for every Microsoft flow.
struct MicrosoftApplication {
    std::string clientId;
    std::string workSecret;     // work and school ("tenant") accounts
    std::string consumerSecret; // consumer accounts
};
MicrosoftApplication microsoftApplication(const platform::Settings &settings);

// Where browser sign-ins send the user back and where the code waits.
struct SignInRelay {
    std::string redirectUrl; // the redirect page of browser sign-ins
    std::string host;        // the relay's FTP host ("name" or "name:port")
    std::string user;
    std::string password;
};
SignInRelay signInRelay(const platform::Settings &settings);

// One Microsoft cloud: where tokens come from, where Graph answers, and the
// Graph resource whose ".default" scope app-only requests ask for.
struct MicrosoftCloud {
    std::string identityHost;
    std::string graphHost;
    std::string graphResource; // "https://graph.microsoft.com"
    std::string appOnlyScope() const { return graphResource + "/.default"; }
};
// The cloud named (any case): "worldwide", "gcchigh", "dod" or "china"; any
// other name is worldwide.
MicrosoftCloud microsoftCloud(const platform::Settings &settings, std::string_view cloudName);

// The two Exchange Online resources that IMAP and EWS scopes name.
inline constexpr const char *kOutlookResource = "https://outlook.office.com";
inline constexpr const char *kOffice365OutlookResource = "https://outlook.office365.com";

} // namespace qp::engine
