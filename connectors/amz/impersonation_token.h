// The impersonation token: AssumeImpersonationRole on the WorkMail service
// interface of the EWS endpoint's region, signed with the organization's
// access key (DoPostAWS), and the renewal rule every reader and writer
// applies before its requests.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"

namespace qp::amz {

// The service URL of the region gEwsUrl names ("us-east", "us-west",
// "eu-west", any case; a later match wins); "" for none.
std::string serviceUrlForEwsUrl(const std::string &ewsUrl);

// Asks for a token for gRoleId of gOrganizationId. On success the header
// list is rebuilt around "Authorization: Bearer <token>", gHttpAuth is
// bearer and gTokenTime now; returns 1. Returns 0, headers and token
// unchanged, when no service endpoint is known ("QP Error: cannot locate
// Workmail endpoint") or the service did not answer 200 ("QP Error:
// unable to retrieve impersonation token, response is %d").
int ObtainImpersonationToken(AmzState &state);

// The renewal rule: when a token is held and the present is later than
// gTokenTime + gTokenLifetime - 60 seconds, logs "QP Info: AWS token
// expired, obtaining new one", asks for a new token and sets gTokenTime to
// now. Returns true when it asked.
bool renewTokenWhenDue(AmzState &state);

// The header list of every EWS call: content type, "Expect:" (unless
// /D198), server affinity, and `authorization` as a last line when not
// empty. Replaces the list the state holds.
void rebuildHeaders(AmzState &state, const std::string &authorization);

} // namespace qp::amz
