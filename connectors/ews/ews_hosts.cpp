// Host names as installation settings.
#include "connectors/ews/ews_hosts.h"

#include "platform/settings.h"

namespace qp::ews {

// The second argument of get is the value used when the setting is absent. Here it is a sentence
// to show to the user, not a name to connect to. Nothing is cached in these functions: each call
// asks the settings again.
std::string onPremisesServerHint() {
    return platform::settings().get("EwsServerHint", "Enter your Exchange server's host name or IP address");
}
std::string hostedExchangePattern() {
    return platform::settings().get("EwsHostedExchangePattern", "exchange.yourhostingprovider.com");
}
// Each cloud has a key of its own, so a site can redirect one cloud without touching the others.
std::string worldwideEwsHost() { return platform::settings().get("MicrosoftEwsHost", "outlook.office365.com"); }
std::string gccHighEwsHost() { return platform::settings().get("MicrosoftEwsHostGccHigh", "outlook.office365.us"); }
std::string dodEwsHost() { return platform::settings().get("MicrosoftEwsHostDod", "outlook-dod.office365.us"); }
std::string chinaEwsHost() { return platform::settings().get("MicrosoftEwsHostChina", "partner.outlook.cn"); }

std::string worldwideGraphHost() { return platform::settings().get("MicrosoftGraphHost", "graph.microsoft.com"); }
std::string gccHighGraphHost() { return platform::settings().get("MicrosoftGraphHostGccHigh", "graph.microsoft.us"); }
std::string dodGraphHost() { return platform::settings().get("MicrosoftGraphHostDod", "dod-graph.microsoft.us"); }
std::string chinaGraphHost() {
    return platform::settings().get("MicrosoftGraphHostChina", "microsoftgraph.chinacloudapi.cn");
}

std::string worldwideIdentityHost() {
    return platform::settings().get("MicrosoftIdentityHost", "login.microsoftonline.com");
}
// The key ends in GccHigh although the function serves the US government in general; a site has to
// set it under that name.
std::string usGovernmentIdentityHost() {
    return platform::settings().get("MicrosoftIdentityHostGccHigh", "login.microsoftonline.us");
}

} // namespace qp::ews
