// Modern authentication of one logon: the Microsoft sign-in that gives the
// EWS and Graph access tokens, their renewal before each batch of requests,
// and the SOAP header list built around the EWS token.
#pragma once

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// Signs in (app-only access for a tenant, else delegated access with a
// refresh token or the interactive sign-in): sets the EWS and Graph
// tokens, the signed-in user, the token lifetime and the next renewal, and
// rebuilds the SOAP header list (also after a failure, then without a
// bearer line). A token answer that cannot be used logs a "QP Error:" line
// naming the account and leaves no earlier token in place. With /QPGUI or
// /QPLT the refresh token is kept in the store for the next run. 0 on
// success; 4 when no
// refresh token is available or the interactive sign-in failed (the only
// result on which the logon fails); 1 when the app-only token request
// failed four times; 2 when the token answer cannot be opened; 5 when a
// refresh-token answer holds no usable JSON.
int signInMicrosoft(EwsState &state);

// Signs in again once the token's lifetime has passed; nothing without
// modern authentication.
void refreshTokenIfExpired(EwsState &state);

// Builds the SOAP header list anew around the current EWS token, so it
// holds one bearer line at most.
void buildSoapHeaders(EwsState &state);

} // namespace qp::ews
