// The installation's settings of the connector's Microsoft sign-ins.
#include "connectors/ews/sign_in_settings.h"

#include "base/ascii.h"
#include "platform/settings.h"

namespace qp::ews {

namespace {

constexpr const char *kWorldwideGraphResource = "https://graph.microsoft.com";

// One national cloud: the suffix of its settings, and their defaults.
struct NationalCloud {
    const char *suffix;
    const char *graphHost;
    const char *graphResource; // nullptr: the worldwide resource's setting
};

// China's tokens are for the worldwide Graph resource unless the
// installation names another, as the engine's sign-ins have it.
constexpr NationalCloud kNationalClouds[] = {
    {"GccHigh", "graph.microsoft.us", "https://graph.microsoft.us"},
    {"Dod", "dod-graph.microsoft.us", "https://dod-graph.microsoft.us"},
    {"China", "microsoftgraph.chinacloudapi.cn", nullptr},
};

} // namespace

std::string microsoftClientId() {
    return platform::settings().get("MicrosoftClientId", "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4");
}

std::string delegatedClientSecret(bool consumerAccount) {
    const platform::Settings &settings = platform::settings();
    return consumerAccount ? settings.get("MicrosoftConsumerClientSecret", "Tn3~Xb7.Qe5-Wp2_Kr8Ly4Zc6~Mu1Hd9Sj0Fa3Gv")
                           : settings.get("MicrosoftClientSecret", "Jw4-Hq8.Zt2~Lm6_Rv9PxB3nKs5Yd7Fc1G");
}

std::string signInRedirectUrl() {
    return platform::settings().get("SignInRedirectUrl", "https://signin.quorvane.com/oauth/redirect");
}

std::string graphDefaultScope(std::string_view graphHost) {
    const platform::Settings &settings = platform::settings();
    const std::string worldwide = settings.get("MicrosoftGraphResource", kWorldwideGraphResource);
    for (const NationalCloud &cloud : kNationalClouds) {
        const std::string suffix = cloud.suffix;
        if (!equalsNoCase(graphHost, settings.get("MicrosoftGraphHost" + suffix, cloud.graphHost)))
            continue;
        return settings.get("MicrosoftGraphResource" + suffix, cloud.graphResource ? cloud.graphResource : worldwide) +
               "/.default";
    }
    return worldwide + "/.default";
}

} // namespace qp::ews
