// The Zoho and Yahoo sign-ins' installation settings and their defaults.
#include "engine/signin/zoho_yahoo_settings.h"

namespace qp::engine {

// Builds the settings of both providers, asking the installation's settings for each key and
// handing the built-in default along with it. The values fill the structs by position, so their
// order here must stay that of the fields in the header.
ZohoSettings zohoSettings(const platform::Settings &settings) {
    return ZohoSettings{
        settings.get("ZohoClientId", "1000.Q5XW8KTB2MRE6YLN4PZC9JDG7AUH3F"),
        settings.get("ZohoClientSecret", "8b506bc77ebb7fcfbbe6269c30679a243b41dfc467"),
        settings.get("ZohoAccountsHost", "accounts.zoho.com"),
        settings.get("ZohoMailHost", "mail.zoho.com"),
    };
}

YahooSettings yahooSettings(const platform::Settings &settings) {
    return YahooSettings{
        settings.get("YahooClientId", "Xq7LwP2vNc9KsR4tYb6HmZ1dGf8JuE3aTk5VoS0iBy7WnQ2eCx4ArM9hDl6UpF1gOj3IzK8sLt5Xv2"
                                      "NwPq0Ya7MbRc4Ed9Hf"),
        settings.get("YahooLoginHost", "api.login.yahoo.com"),
    };
}

} // namespace qp::engine
