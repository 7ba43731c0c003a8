// The Microsoft sign-ins' installation settings and their defaults.
#include "engine/signin/microsoft_settings.h"

#include "base/ascii.h"

namespace qp::engine {

namespace {

struct CloudDefaults {
    const char *name;   // the cloud argument, and the settings' suffix
    const char *suffix; // "" for worldwide
    const char *identityHost;
    const char *graphHost;
    const char *graphResource;
};

// Microsoft's national clouds. DoD tokens are for the DoD Graph itself:
// Microsoft issues no token for another cloud's Graph domain. China keeps
// the worldwide identity platform, as the drive lookups always did.
constexpr CloudDefaults kClouds[] = {
    {"worldwide", "", "login.microsoftonline.com", "graph.microsoft.com", "https://graph.microsoft.com"},
    {"gcchigh", "GccHigh", "login.microsoftonline.us", "graph.microsoft.us", "https://graph.microsoft.us"},
    {"dod", "Dod", "login.microsoftonline.us", "dod-graph.microsoft.us", "https://dod-graph.microsoft.us"},
    {"china", "China", "login.microsoftonline.com", "microsoftgraph.chinacloudapi.cn", "https://graph.microsoft.com"},
};

} // namespace

MicrosoftApplication microsoftApplication(const platform::Settings &settings) {
    return MicrosoftApplication{
        settings.get("MicrosoftClientId", "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4"),
        settings.get("MicrosoftClientSecret", "Jw4-Hq8.Zt2~Lm6_Rv9PxB3nKs5Yd7Fc1G"),
        settings.get("MicrosoftConsumerClientSecret", "Tn3~Xb7.Qe5-Wp2_Kr8Ly4Zc6~Mu1Hd9Sj0Fa3Gv"),
    };
}

SignInRelay signInRelay(const platform::Settings &settings) {
    return SignInRelay{
        settings.get("SignInRedirectUrl", "https://signin.quorvane.com/oauth/redirect"),
        settings.get("SignInRelayHost", "relay.quorvane.com"),
        settings.get("SignInRelayUser", "signinrelay"),
        settings.get("SignInRelayPassword", ""),
    };
}

MicrosoftCloud microsoftCloud(const platform::Settings &settings, std::string_view cloudName) {
    const CloudDefaults *chosen = &kClouds[0];
    for (const CloudDefaults &cloud : kClouds)
        if (equalsNoCase(cloudName, cloud.name))
            chosen = &cloud;
    const std::string suffix = chosen->suffix;
    // China's tokens come from the worldwide identity platform for the
    // worldwide Graph resource: wherever the installation moved those.
    const bool worldwideTokens = equalsNoCase(chosen->name, "china");
    return MicrosoftCloud{
        settings.get("MicrosoftIdentityHost" + suffix, worldwideTokens
                                                           ? settings.get("MicrosoftIdentityHost", chosen->identityHost)
                                                           : chosen->identityHost),
        settings.get("MicrosoftGraphHost" + suffix, chosen->graphHost),
        settings.get("MicrosoftGraphResource" + suffix,
                     worldwideTokens ? settings.get("MicrosoftGraphResource", chosen->graphResource)
                                     : chosen->graphResource),
    };
}

} // namespace qp::engine
