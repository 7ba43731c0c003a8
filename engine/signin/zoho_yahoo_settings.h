// What the Zoho and Yahoo sign-ins take from the installation's settings
// (settings.conf): Zoho's OAuth client, the hosts of Zoho's accounts and
// mail services, Yahoo's consumer key and login host. Every default is the
// described value or the real service, so an installation without settings
// behaves as built; tests point the hosts at a fake on 127.0.0.1.
#pragma once

#include <string>

#include "platform/settings.h"

namespace qp::engine {

struct ZohoSettings {
    std::string clientId;
    std::string clientSecret;
    std::string accountsHost; // OAuth 2.0: authorization and token URLs
    std::string mailHost;     // Zoho Mail: the account list

    // "https://<accounts host>/oauth/v2/": the base of both OAuth URLs.
    std::string oauthBase() const { return "https://" + accountsHost + "/oauth/v2/"; }
    std::string tokenUrl() const { return oauthBase() + "token"; }
    std::string accountsUrl() const { return "https://" + mailHost + "/api/accounts"; }
};
ZohoSettings zohoSettings(const platform::Settings &settings);

struct YahooSettings {
    std::string clientId; // the consumer key
    std::string loginHost;

    std::string authorizationUrl() const { return "https://" + loginHost + "/oauth2/request_auth"; }
};
YahooSettings yahooSettings(const platform::Settings &settings);

} // namespace qp::engine
