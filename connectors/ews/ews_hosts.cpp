// Host names as installation settings.
#include "connectors/ews/ews_hosts.h"

#include "platform/settings.h"

namespace qp::ews {

std::string onPremisesServerHint() {
    return platform::settings().get("EwsServerHint", "Enter your Exchange server's host name or IP address");
}
std::string hostedExchangePattern() {
    return platform::settings().get("EwsHostedExchangePattern", "exchange.yourhostingprovider.com");
}
std::string worldwideEwsHost() { return platform::settings().get("MicrosoftEwsHost", "outlook.office365.com"); }

} // namespace qp::ews
