// Every Exchange Web Services operation goes through SoapRequest: the
// operation's element is wrapped in the SOAP envelope with the header the
// logon state calls for, posted over the transport (from memory, or from
// "soap.xml" in the work folder when the body is a file), and server-side
// failures are tried again. The answer is left in the caller's response
// file in the stored line layout.
#pragma once

#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// The body text with its first "#Delegate" replaced by `delegateMailbox`
// (removed when that is empty); a second one stays as it is.
std::string replaceDelegate(std::string_view body, std::string_view delegateMailbox);

// The envelope up to the operation's inner XML: the XML declaration, the
// envelope's start tag, the header when one is due, the Body and the
// operation's start tag (with `attributes` when not empty).
std::string soapEnvelopeHead(const EwsState &state, std::string_view operation, std::string_view attributes);
// The envelope after the operation's inner XML.
std::string soapEnvelopeTail(std::string_view operation);

// Posts the operation `operation` with the attribute text `attributes` and
// the inner XML `body` or, when `bodyFile` is not empty, the whole content
// of that file. Server errors (500 and above) are tried again after the
// server's BackOffMilliseconds or a growing wait, up to MaxHTTPRetries
// posts; a fault "The server cannot service" is tried again at any status.
// `subject` names the item in the transport's retry line. Returns 1 when
// the last answer had status 200, else 0 (gHTTPResponse and gFaultString
// then say why). "soap.xml" never outlives the call.
int SoapRequest(EwsState &state, std::string_view operation, std::string_view attributes, std::string_view body,
                const std::string &responseFile, const std::string &bodyFile, const std::string &subject);

} // namespace qp::ews
