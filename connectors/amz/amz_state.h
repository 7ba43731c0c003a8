// Everything one loaded copy of the WorkMail connector keeps from its
// logon to its logoff: the switch values the transport reads, the session
// (who is logged on, for whom, in which mode), the signed service call's
// keys and the transport itself (the one EWS handle and its header list,
// the addresses, the proxy, the status and request id of the last answer,
// the files of the transfer in progress), the other switches, what the
// logon sets, the folder table and the writer's values. One AmzState per loaded library
// (amzState()); functions take it by reference so tests can make their own.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "connectors/amz/folder_table.h"
#include "connectors/amz/logon_settings.h"
#include "connectors/amz/writer_state.h"
#include "connectors/kit/xml_line_layout.h"
#include "qp/connector.h"

namespace qp::amz {

// The switch values the transport reads.
struct AmzSwitches {
    bool debug = false;      // /DEBUG
    bool curlDebug = false;  // /CURLDEBUG: trace lines
    bool xCurlDebug = false; // /XCURLDEBUG: request dumps and message boxes
};

// Who the requests are for and how they are sent.
struct SessionValues {
    std::string gEWSUser;          // the logon user (mailbox address)
    std::string gPassword;         // the logon's password
    std::string gImpersonatedUser; // the logon user when a role is configured, else ""
    std::string gDelegateAdmin;    // delegate administrator, "" when none
    std::string gDelegatePassword;
    std::string gDelegateMailbox;    // the Mailbox element naming gEWSUser, "" without a delegate
    std::string gAccessKey;          // access key id of the signed call
    std::string gAccessSecret;       // its secret access key
    int gServerVersion = 0;          // EWS major version found at logon
    bool gArchive = false;           // archive-mailbox mode
    bool gPublicFolders = false;     // /EWSPUB
    bool gSendServerVersion = false; // /D234, or a server of version 15 or more
    std::string gWorkDir;            // the job's work folder, ending in "/"
};

struct TransportState {
    CURL *gCurl = nullptr;          // the one EWS handle (one TLS connection for the job)
    curl_slist *gHeaders = nullptr; // extra headers of every EWS call
    std::string gEwsUrl;            // the EWS endpoint
    std::string gServiceUrl;        // the WorkMail service interface of the region
    long gHttpAuth = 1;             // libcurl's authentication mask (-1: any method)
    // The proxy setting (empty: none) and its parts.
    std::string gProxy, gProxyHost, gProxyPort = "8080", gProxyProtocol, gProxyUser, gProxyPassword;
    std::string gCipherList; // /CIPHER
    int gSslVersion = 0;     // /SSLVER, 0 the library's default
    int gHTTPResponse = 0;   // status of the last response; 0 until a status line arrives
    std::string gRequestId;  // the last "X-amzn-request-id:" header line, from that text on
    StatusCallback gKeepAlive = nullptr;
    bool gKeepAliveOn = false;       // a DoPost or DoPostFile transfer is running
    std::int64_t gNextKeepAlive = 0; // seconds on platform::clock()
    std::FILE *gResponseFile = nullptr;
    std::FILE *gBodyFile = nullptr;
    connector::XmlLineLayout layout; // the response writer's look-ahead
    std::string layoutBuffer;        // one laid-out block
    int gPostRetries = 5;            // attempts of the signed call (/POSTTO first field)
    int gPostWait = 1;               // seconds between them (/POSTTO second field)
    std::string defaultCaFile;       // libcurl's own CA bundle
    char errorText[CURL_ERROR_SIZE] = "";
};

struct AmzState {
    AmzSwitches switches;
    SessionValues session;
    TransportState transport;
    AmzSettings settings; // the other switches (ReadSwitches)
    LogonValues logon;    // what Logon sets
    FolderTable folders;
    WriterValues writer;       // InitWrite to CloseWrite, and the pending mail bundle
    int itemLimit = ItemLimit; // InitRead's: the most items a folder hands to the writer
    int readerDebugCopies = 0; // running number of the reader's /MAILDEBUG copies
};

// The state of this loaded library.
AmzState &amzState();

} // namespace qp::amz
