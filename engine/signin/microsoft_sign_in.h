// `com_EWSAuthenticate` inside: the browser sign-in against the Microsoft
// identity platform (authorization code with PKCE, the code through the
// relay), the Graph token and the check that the person who signed in is
// the account being migrated.
#pragma once

#include <optional>
#include <string>

#include "engine/services/service_log.h"
#include "engine/services/transfer_state.h"
#include "platform/settings.h"

namespace qp::engine {

// What the Microsoft flows take from the job.
struct MicrosoftSignInOptions {
    TransferOptions transfer;
    bool consoleJob = false; // /QPC without /QPLT: no interactive sign-in
    bool d339 = false;       // /D339 has a value: the group scope too
    std::string workFolder;  // the job's work folder (ends in "/")
    std::string tempFolder;  // where the relay's code is copied (ends in "/")
};

struct EwsSignInOutcome {
    int result = 0;
    // Each output that the call wrote; the caller copies these into its
    // buffers (the option buffer is always emptied).
    std::optional<std::string> address;
    std::optional<std::string> refreshToken;
    std::optional<std::string> accessToken;
};

// Results: 0 signed in; 1 the transfer context cannot be opened; 2 a
// console job; 4 No, or the relay failed; 5 no code; 6 cancelled or
// refused; 7 no usable access token; 8 another user signed in.
EwsSignInOutcome EWSAuthenticate(const std::string &address, const std::string &optionWords,
                                 const MicrosoftSignInOptions &options, const platform::Settings &settings,
                                 TransferState &transfer, ServiceLog &log);

} // namespace qp::engine
