// The access token of a logon: Authenticate signs in (a service account,
// two-legged OAuth 1.0, or the user's OAuth 2.0 through the engine), and
// the renewal check that every long-running loop makes signs in again once
// gRenewInterval seconds have passed since the last sign-in.
#pragma once

#include <cstdint>

#include "connectors/google/google_state.h"

namespace qp::google {

// Signs in for gUser (in Vault mode for the Vault login) and keeps the
// token in gToken. 0 signed in; 4 a service account refused (extended
// error 406), two-legged OAuth without the installation's API key (one
// "QP Error:" line) or refused on its signed user information request
// (extended error 407, no line), or a user sign-in that gave no token
// (one "QP Error:" line naming the account).
int Authenticate(GoogleState &state);

// Seconds since 1970 on platform::clock().
std::int64_t nowUnixSeconds();

// The renewal check of a loop: when the clock has passed gNextRenewal,
// logs "Reauthenticating (<tag>)...", signs in again (the result is not
// looked at) and schedules the next renewal. True when it signed in.
bool renewTokenIfDue(GoogleState &state, const char *tag);
// The same whatever the time, for a check that an answer triggers (a 401).
void renewTokenNow(GoogleState &state, const char *tag);

} // namespace qp::google
