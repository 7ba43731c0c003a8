// The HTTP header lines of every EWS request (the SOAP header list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp::ews {

struct SoapHeaderValues {
    std::string upn;      // gUPN: the signed-in principal name, may be empty
    std::string ewsUser;  // gEWSUser: the migrated mailbox
    bool d198 = false;    // /D198: let libcurl wait for "100 Continue"
    std::string ewsToken; // gEwsToken: empty without modern authentication
};

// The lines, in this order: "Content-Type: text/xml; charset=utf-8",
// "X-AnchorMailbox: " with the principal name (else the mailbox),
// "X-PreferServerAffinity: true", the empty "Expect:" (so libcurl sends the
// body at once) unless /D198, and "Authorization: bearer <token>" when there
// is a token: exactly once, since the list is built anew for each token.
std::vector<std::string> soapHeaderLines(const SoapHeaderValues &values);

} // namespace qp::ews
