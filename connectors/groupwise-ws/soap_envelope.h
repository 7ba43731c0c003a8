// The SOAP 1.1 envelope of every GroupWise Web Services request: the XML
// declaration, the envelope with the SOAP, types ("t:") and methods ("m:")
// namespaces, the session header when there is a session, and the body as
// the caller wrote it (callers escape their own values). Also the envelope
// as the log may show it.
#pragma once

#include <string>
#include <string_view>

namespace qp::gws {

inline constexpr const char *kSoapNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char *kTypesNamespace = "http://schemas.novell.com/2005/01/GroupWise/types";
inline constexpr const char *kMethodsNamespace = "http://schemas.novell.com/2005/01/GroupWise/methods";

// The envelope around `body`, one line per part; no "<soap:Header" at all
// when `sessionId` is empty.
std::string soapEnvelope(std::string_view body, std::string_view sessionId);

// `envelope` with the values of its <t:password>, <t:key> and <session>
// elements written as "*****", for the log.
std::string shownEnvelope(std::string_view envelope);

} // namespace qp::gws
