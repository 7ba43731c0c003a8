// DoPostAWS: the signed call to the WorkMail service interface
// (gServiceUrl), on a libcurl handle of its own for each call. The caller
// judges gHTTPResponse and reads the answer from the response file.
#pragma once

#include <string>
#include <string_view>

#include "connectors/amz/amz_state.h"
#include "connectors/amz/request_signing.h"

namespace qp::amz {

// Signs `body` at platform::clock()'s present time and posts it: up to
// gPostRetries attempts (none below 1: the call fails without sending),
// each failed one logged "QP Info: retrying Post (error=%d)" and followed
// by a wait of gPostWait seconds on platform::clock(). Returns 1 when the
// last attempt completed, else 0.
int DoPostAWS(AmzState &state, std::string_view body, const std::string &responseFile);

// The signed call of DoPostAWS for the session's key at the present time.
SignedServiceCall signedCallNow(const AmzState &state, std::string_view body);

// The sending half of DoPostAWS, for a call signed already (tests change
// one part of it to see the service refuse it).
int postSignedCall(AmzState &state, const SignedServiceCall &call, const std::string &responseFile);

} // namespace qp::amz
