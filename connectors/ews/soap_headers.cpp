// The HTTP header lines of every EWS request.
#include "connectors/ews/soap_headers.h"

namespace qp::ews {

std::vector<std::string> soapHeaderLines(const SoapHeaderValues &values) {
    std::vector<std::string> lines = {
        "Content-Type: text/xml; charset=utf-8",
        "X-AnchorMailbox: " + (values.upn.empty() ? values.ewsUser : values.upn),
        "X-PreferServerAffinity: true",
    };
    if (!values.d198)
        lines.push_back("Expect:");
    // An empty token adds no line at all rather than a bare "bearer ". With a token and d198 false
    // the list has five lines; without a token and with d198 true, three.
    if (!values.ewsToken.empty())
        lines.push_back("Authorization: bearer " + values.ewsToken);
    return lines;
}

} // namespace qp::ews
