// Everything one loaded copy of the Zoho connector keeps from its logon to
// its logoff: the switch values, the logon's values, the transport (the
// one libcurl handle, the answer held in memory, the status of the last
// request) and the folder table. One ZohoState per loaded library
// (zohoState()); functions take it by reference so tests can make their own.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>

#include "connectors/zoho/folder_table.h"
#include "connectors/zoho/zoho_switches.h"

namespace qp::zoho {

// The most an answer held in memory may hold: the same 64 MiB ceiling as
// the engine's own transfers. A longer answer fails its request; it is
// never cut.
inline constexpr std::size_t kResponseCeiling = 64u * 1024u * 1024u;
// What the answer buffer holds from the start: the usual answer fits.
inline constexpr std::size_t kResponseReserve = 3'000'000;
// The buffer of long texts (bodies) the readers use.
inline constexpr std::size_t kLongTextSize = 32'768;

struct LogonValues {
    std::string account;     // the Zoho account address (the logon's Database)
    std::string accessToken; // from the sign-in
    std::string refreshKey;  // handed to the sign-in ("" reads the stored one)
    std::string accountId;   // the sign-in's account id, in every mail URL
    std::string workDir;     // engine global slot 6, ends in "/"
    std::string logDir;      // engine global slot 2, ends in "/"
    bool reportOnly = false; // "NULL" or "MRO..." tags: nothing is read
    int itemLimit = 999'999; // InitRead's item limit
    bool loggedOn = false;   // libcurl and the buffers are up
};

struct TransportState {
    CURL *curl = nullptr;
    int httpStatus = 0;                      // of the last request; 0 when none arrived
    std::string response;                    // the last answer's body (empty path)
    std::size_t ceiling = kResponseCeiling;  // tests lower it
    bool overflow = false;                   // the current answer passed the ceiling
    std::FILE *output = nullptr;             // the body's file (a path given)
    std::string longText;                    // the readers' long-text buffer
    std::optional<std::uint32_t> randomSeed; // tests fix the waits' random part
    std::minstd_rand random;                 // that random part
    std::string defaultCaFile;               // libcurl's own CA bundle
    char errorText[CURL_ERROR_SIZE] = "";
};

struct ZohoState {
    ZohoSwitches switches;
    LogonValues logon;
    TransportState transport;
    FolderTable folders;
    int debugCount = 0;     // running number of the numbered dumps
    int mailDebugCount = 0; // running number of the /MAILDEBUG message copies
};

// The state of this loaded library.
ZohoState &zohoState();

} // namespace qp::zoho
