// Which Microsoft cloud a logon talks to: the server text of the logon
// (Database) names a cloud ("worldwide", "gcchigh", "dod", "china", any
// case) or a server of its own, and decides the EWS server, the Graph host,
// the identity platform host and the EWS scope of the sign-in. Every host
// is an installation setting (ews_hosts.h).
#pragma once

#include <string>
#include <string_view>

namespace qp::ews {

struct CloudChoice {
    std::string server;             // the EWS server used: the cloud's host, or the text itself
    std::string graphHost;          // gGraphHost
    std::string cloudName;          // the cloud's name as given; empty for a server of its own
    bool usGovernmentScope = false; // a cloud whose EWS scope is the US government one
};

// The cloud row of `database` (steps: the table, then a ".us" server's
// Graph host; "dod" keeps its own Graph host although its server is a
// ".us" one). The caller logs choice lines (cloudChoiceLine).
CloudChoice selectCloud(std::string_view database);

// The log line of a choice: "Using servers %s, %s for cloud environment
// '%s'" for a cloud, "Using Graph server %s" for a ".us" server of its
// own, "" otherwise.
std::string cloudChoiceLine(const CloudChoice &choice);

// Whether a server text names the US government Exchange Online domain
// (the domain of the GCC High EWS host, "office365.us" by default).
bool namesUsGovernmentExchange(std::string_view server);

// The ".default" scope of the EWS resource: the worldwide host's, or the
// US government one's.
std::string ewsDefaultScope(bool usGovernment);

} // namespace qp::ews
