// Cloud selection.
#include "connectors/ews/cloud_selection.h"

#include "base/ascii.h"
#include "connectors/ews/ews_hosts.h"

namespace qp::ews {

namespace {

// "office365.us" of "outlook.office365.us": the host without its first
// label when it has more than two.
std::string domainOfHost(const std::string &host) {
    // The second search starts behind the first dot, so a host of two labels stays whole.
    // "office365.us" would otherwise shrink to "us", and namesUsGovernmentExchange would match far
    // too many servers.
    const std::size_t dot = host.find('.');
    if (dot == std::string::npos || host.find('.', dot + 1) == std::string::npos)
        return host;
    return host.substr(dot + 1);
}

} // namespace

// The text is compared as a whole, ignoring case; whatever is not one of the four names is taken
// as a server.
CloudChoice selectCloud(std::string_view database) {
    CloudChoice choice;
    if (equalsNoCase(database, "worldwide")) {
        choice.server = worldwideEwsHost();
        choice.graphHost = worldwideGraphHost();
    } else if (equalsNoCase(database, "gcchigh")) {
        choice.server = gccHighEwsHost();
        choice.graphHost = gccHighGraphHost();
        choice.usGovernmentScope = true;
    } else if (equalsNoCase(database, "dod")) {
        choice.server = dodEwsHost();
        choice.graphHost = dodGraphHost();
        choice.usGovernmentScope = true;
    } else if (equalsNoCase(database, "china")) {
        choice.server = chinaEwsHost();
        choice.graphHost = chinaGraphHost();
    } else {
        // A server of its own returns early with cloudName empty, which is how cloudChoiceLine
        // tells it from a cloud. The government scope flag stays false here even for
        // "outlook.office365.us", although its Graph host becomes the GCC High one.
        choice.server = std::string(database);
        choice.graphHost = worldwideGraphHost();
        if (findNoCase(database, ".us") != std::string_view::npos)
            choice.graphHost = gccHighGraphHost();
        return choice;
    }
    choice.cloudName = std::string(database);
    // A ".us" server of a cloud selects the US government Graph host, but
    // the Department of Defense keeps its own.
    if (!equalsNoCase(database, "dod") && findNoCase(choice.server, ".us") != std::string::npos)
        choice.graphHost = gccHighGraphHost();
    return choice;
}

// The cloud name is tested first, because the server of a named cloud can contain ".us" as well.
// An empty result means there is nothing to log.
std::string cloudChoiceLine(const CloudChoice &choice) {
    if (!choice.cloudName.empty())
        return "Using servers " + choice.server + ", " + choice.graphHost + " for cloud environment '" +
               choice.cloudName + "'";
    if (findNoCase(choice.server, ".us") != std::string::npos)
        return "Using Graph server " + choice.graphHost;
    return {};
}

bool namesUsGovernmentExchange(std::string_view server) {
    return findNoCase(server, domainOfHost(gccHighEwsHost())) != std::string_view::npos;
}

// There is one government scope: a "dod" choice's usGovernmentScope leads to the GCC High host
// here, not to the DoD host.
std::string ewsDefaultScope(bool usGovernment) {
    return "https://" + (usGovernment ? gccHighEwsHost() : worldwideEwsHost()) + "/.default";
}

} // namespace qp::ews
