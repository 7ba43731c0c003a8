// Logon: what is built of it so far, the probe call, which the engine
// makes before anything else of the job and which touches no file and no
// network.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// The probe call (Param 0): starts a fresh state, keeps a password longer
// than 100 characters as the refresh token, and chooses the HTTP
// authentication mask by tag while no switch has set one (NTLM for "EWS"
// and "EWSS", Basic for every other tag). Returns LogonContinue (1).
int probeLogon(EwsState &state, const std::string &password, const std::string &tag);

} // namespace qp::ews
