// Everything one loaded copy of the GroupWise Web Services connector keeps
// from its logon to its logoff: the transport's state (the one libcurl
// handle, the SOAP address and session, the status of the last answer, the
// response file of the transfer in progress) and the switches it reads.
// One GwsState per loaded library (gwsState()); functions take it by
// reference so tests can make their own.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "connectors/kit/xml_line_layout.h"
#include "qp/connector.h"

namespace qp::gws {

// The transport of Part one: one handle, one request in flight.
struct TransportState {
    CURL *curl = nullptr;
    curl_slist *headers = nullptr;     // the request's header list, built and freed per request
    std::string SoapUrl;               // "<server>/soap", set at logon
    std::string SessionId;             // the session of the current login; "" before one
    int gHTTPResponse = 0;             // status of the last answer (0: no status line)
    int LastStatusCode = 0;            // the GroupWise code of the last answer (0: none)
    std::FILE *responseFile = nullptr; // the answer of the transfer in progress
    connector::XmlLineLayout layout;   // WriteResponseLines' look-ahead
    std::string layoutBuffer;          // the laid-out block
    bool TransferActive = false;
    std::int64_t NextKeepAlive = 0; // seconds since 1970
    StatusCallback statusCallback = nullptr;
    std::string defaultCaFile;            // libcurl's own CA bundle, for when no CA file is set
    char errorText[CURL_ERROR_SIZE] = ""; // libcurl's words for the last failure
};

// The switches and folders the transport reads (set by the logon; tests
// set them directly).
struct TransportSettings {
    bool curlDebug = false; // /CURLDEBUG
    std::string logDir;     // the log folder ("/" at the end): "posterror.xml" goes there
};

struct GwsState {
    TransportSettings settings;
    TransportState transport;
};

// The state of this loaded library.
GwsState &gwsState();

} // namespace qp::gws
