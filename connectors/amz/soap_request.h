// Every EWS operation of the WorkMail connector goes through SoapRequest:
// the operation's element wrapped in the envelope (soap_envelope.h),
// posted from memory or, when the body is a file, from "soap.xml" in the
// work folder, and a busy server asked again. The answer is left in the
// caller's response file in the stored line layout, good or bad.
#pragma once

#include <string>
#include <string_view>

#include "connectors/amz/amz_state.h"

namespace qp::amz {

// Busy answers (a fault text beginning "The server cannot service") and
// 504s are posted again after 1, 2 and 3 seconds: four posts in all.
inline constexpr int kBusyRetries = 3;

// Posts `operation` with the attribute text `attributes` and the inner XML
// `body` (its first "#Delegate" replaced by the session's delegate
// mailbox) or, when `bodyFile` is not empty, that file's bytes as they
// are. `subject` names the item in the transport's retry line. Returns 1
// when the server answered 200 and the transfer completed; else 0, with
// one "QP Warning: http error=%d, faultstring=%s, %s" line (status, fault
// text, request id).
int SoapRequest(AmzState &state, std::string_view operation, std::string_view attributes, std::string_view body,
                const std::string &responseFile, const std::string &bodyFile, const std::string &subject);

// The fault text of a failed answer in the stored line layout: the line
// after the first one that begins "<faultstring" (any case), else the last
// line read; lines are read up to 1,000 characters, the line end dropped.
std::string failedAnswerText(std::FILE *answer);

} // namespace qp::amz
