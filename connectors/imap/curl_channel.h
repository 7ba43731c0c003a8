// libcurl's connect-only mode as the IMAP connector's other transport
// (/USECURL): libcurl opens the connection (and TLS for "imaps"), and the
// transport sends and receives on it with curl_easy_send and
// curl_easy_recv. libcurl checks the server's certificate and host name
// with its defaults, against the CA file the QP_CA_FILE setting names when
// there is one. The port map of the TCP layer (QP_PORT_MAP) reaches libcurl
// as its CURLOPT_CONNECT_TO list.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/channel.h"

namespace qp::imap {

struct CurlOptions {
    std::string host;
    int port = 0;
    bool tls = false;            // TLS from the first byte (as on port 993)
    int sslVersion = 0;          // CURLOPT_SSLVERSION when nonzero
    std::string caFile;          // "" for libcurl's default store
    const bool *debugToLog;      // the /CURLDEBUG flag: libcurl's debug lines go to the job log
    int timeoutMilliseconds = 0; // of the connection
};

struct CurlConnect {
    std::unique_ptr<Channel> channel; // set when libcurl connected
    std::string error;                // libcurl's words otherwise
};

CurlConnect connectWithCurl(const CurlOptions &options);

// "libcurl version: %s" and "SSL version: %s" texts.
std::string curlVersionText();
std::string curlSslVersionText();

// The CURLOPT_CONNECT_TO entries of the port map (":143::40123").
std::vector<std::string> curlConnectToEntries();

// The debug line libcurl's debug function writes for one call ("curl
// debug: infotype=%d: %s" with at most 1,000 bytes of text, one trailing
// line feed dropped, for the text and header types 0 to 2; "curl debug:
// infotype=%d: size=%d" for the others).
std::string curlDebugLine(int infoType, const char *data, std::size_t size);

} // namespace qp::imap
