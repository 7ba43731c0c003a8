// WorkMail's hosts from the installation's settings.
#include "connectors/amz/workmail_hosts.h"

#include "platform/settings.h"

namespace qp::amz {

// The setting's key carries the region, and the second argument of get() is the answer when it is
// not set; the region's name is not checked here.
std::string workMailEwsHost(std::string_view region) {
    return platform::settings().get("WorkMailEwsHost." + std::string(region),
                                    "ews.mail." + std::string(region) + ".awsapps.com");
}

std::string workMailServiceUrl(std::string_view region) {
    return platform::settings().get("WorkMailServiceUrl." + std::string(region),
                                    "https://workmail." + std::string(region) + ".amazonaws.com");
}

std::string workMailDialogHosts() {
    std::string list;
    for (const std::string_view region : kWorkMailRegions) {
        // A tab goes before each host but the first, so three hosts give two tabs and none at
        // either end.
        if (!list.empty())
            list += '\t';
        list += workMailEwsHost(region);
    }
    return list;
}

} // namespace qp::amz
