// The two profiles a logon builds for itself and deletes again once its
// session is open: a copy of a hosted-service profile ("BPOS", "OFFICE365",
// "RACKSPACE") pointed at the job's mailbox, and an Outlook Anywhere (RPC
// over HTTP) profile for a mailbox behind a proxy.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// `CopyBPOSProfile`: copies the profile `hostedName` to `profileName`,
// configures its Exchange service for `mailbox` and logs on to the copy,
// whose session goes into the state; the copy is deleted whether or not
// that worked. False when a step failed (logged as a "QP Warning:" line,
// except the copy itself).
bool CopyBPOSProfile(ExhState &state, const std::string &profileName, const std::string &hostedName,
                     const std::string &mailbox);

// `BuildOAProfile`: makes the profile `profileName` afresh with one
// Exchange service for `mailbox` on `server`, the session's proxy in the
// profile's global section (RPC over HTTP flags 43, the proxy, NTLM or,
// with /AUTHHTTP 1, Basic authentication), logs on to it (the session goes
// into the state) and deletes it again. False when a step failed (logged).
bool BuildOAProfile(ExhState &state, const std::string &server, const std::string &mailbox,
                    const std::string &profileName);

} // namespace qp::exh
