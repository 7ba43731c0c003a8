// `FetchRelayedCode`: collects the authorization code of a browser sign-in
// from the relay. The redirect page leaves the code, scrambled, in the
// relay account's home folder in a file named by the sign-in's state; the
// engine downloads it over FTP with TLS (AUTH TLS, certificate and host
// name checked), deletes it on the relay, and reads it from a private local
// copy that is removed whatever happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "engine/signin/microsoft_settings.h"

namespace qp::engine {

struct RelayFetchOptions {
    std::string tempFolder;       // where the local copy goes (ends in "/")
    std::size_t lineLimit = 8000; // longest code line read (Microsoft 8000, Google and Zoho 4096)
    bool logUrl = false;          // log "debug: ftp url: ..." (/CURLDEBUG; Google and Zoho: /DEBUG)
    bool announce = false;        // log "Starting download of auth code" first (Microsoft)
};

// The code left for sign-in `state`, unscrambled; an empty file gives an
// empty code. Fails (logged) when the local copy cannot be made or the
// download fails; the caller reports that as its result 4. After a
// successful download the relay file is deleted ("DELE <state>" sent before
// a download of the account's "readme.txt", whose outcome is ignored).
[[nodiscard]] Result<std::string> FetchRelayedCode(std::uint32_t state, const SignInRelay &relay,
                                                   const RelayFetchOptions &fetch, TransferState &transfer,
                                                   const TransferOptions &options, ServiceLog &log);

} // namespace qp::engine
