// What every HTTPS transfer of a connector's libcurl handle sets again:
// the address, the agent, the connection limits and the server checks.
#pragma once

#include <curl/curl.h>

#include <string>

namespace qp::connector {

struct TransferLimits {
    const char *userAgent = "";
    long connectTimeoutSeconds = 0;
    long maxRedirects = 0;
};

// libcurl's own CA bundle, read once from a new handle ("" when it has
// none), for transfers made while the installation names no CA file.
std::string curlDefaultCaFile(CURL *curl);

// Sets the address, the agent, no progress meter, the connection timeout,
// redirects up to the limit, no signals, and the server checks: the
// certificate and host name are always checked, against the installation's
// QP_CA_FILE when it names one, else against `defaultCaFile` (a handle
// keeps what it was given, so the default is put back, never left unset).
void setTransferBasics(CURL *curl, const std::string &url, const TransferLimits &limits,
                       const std::string &defaultCaFile);

// The CA file the server checks use: the installation's QP_CA_FILE when it
// names one, else `defaultCaFile`. The settings file is read on each call;
// a transport that sends many requests reads it once and hands the answer
// to setTransferBasicsTrusting.
std::string trustedCaFile(const std::string &defaultCaFile);

// setTransferBasics with the CA file already chosen (trustedCaFile).
void setTransferBasicsTrusting(CURL *curl, const std::string &url, const TransferLimits &limits,
                               const std::string &trusted);

} // namespace qp::connector
