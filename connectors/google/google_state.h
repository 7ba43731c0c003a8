// Everything one loaded copy of the Google connector keeps from its first
// logon to its logoff: the switch values, the logon's values that the
// transport reads, and the transport's own state (the one libcurl handle,
// the response page, the status of the last answer). The reader and the
// writer of a job are two loaded copies (qpggl.so and its twin qpgoo.so),
// so each has its own. One GoogleState per loaded library (googleState());
// functions take it by reference so tests can make their own.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "connectors/google/google_switches.h"
#include "connectors/kit/proxy_endpoint.h"
#include "qp/connector.h"

namespace qp::google {

// Bytes of the response page; an answer holds at most one byte less, so
// that its terminating NUL fits.
inline constexpr std::size_t kPageSize = 6'000'000;

// The logon's values the transport reads (set by the logon and the
// sign-in; tests set them directly).
struct LogonValues {
    std::string gUser;                   // the account's address
    std::string gToken;                  // the OAuth 2.0 access token
    std::string gWorkDir, gLogDir;       // "/" at the end
    connector::ProxyEndpoint proxy;      // gProxyHost, gProxyPort, gProxyProtocol, gProxyUser, gProxyPassword
    StatusCallback gKeepAlive = nullptr; // the runner's StatusCallback
};

struct TransportState {
    CURL *gCurl = nullptr;
    int gResponse = 0; // the status of the last answer, 0 when none arrived
    // The response page: every DoGet and DoRequest answer, terminated with
    // a NUL. Allocated by openTransport.
    std::vector<char> gPage;
    std::size_t pagePosition = 0;       // where the next received byte goes
    std::size_t gPageLen = 0;           // bytes received by the current transfer
    bool pageOverflow = false;          // the current answer did not fit the page
    curl_slist *gHeaders = nullptr;     // lines sent before the connector's own
    std::FILE *gResponseFile = nullptr; // DoGetToFile, DoPostFile
    std::FILE *gBodyFile = nullptr;     // DoPostFile
    bool gKeepAliveOn = false;
    std::int64_t gNextKeepAlive = 0; // seconds since 1970
    std::minstd_rand random;         // the jitter of the back-off waits
    char errorText[CURL_ERROR_SIZE] = "";
    std::string defaultCaFile; // libcurl's own CA bundle, for when no CA file is set
};

struct GoogleState {
    GoogleSwitches switches;
    LogonValues logon;
    TransportState transport;
};

// The state of this loaded library.
GoogleState &googleState();

} // namespace qp::google
