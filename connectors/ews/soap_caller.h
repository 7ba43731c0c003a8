// What the EWS connector's shared routines need of a connector's SOAP
// transport: one SOAP call (the operation, its attributes, an inner XML
// text or a body file, the response file, the subject for log lines) and
// the logon user the requests are for. The EWS connector's own transport
// is one; the WorkMail connector, which links this library for the
// routines the two share, hands in its own.
#pragma once

#include <string>
#include <string_view>

namespace qp::ews {

class SoapCaller {
public:
    virtual ~SoapCaller() = default;
    // 1 when the server answered 200 and the transfer completed, else 0;
    // the answer is left in `responseFile` in the stored line layout.
    virtual int soapRequest(std::string_view operation, std::string_view attributes, std::string_view body,
                            const std::string &responseFile, const std::string &bodyFile,
                            const std::string &subject) = 0;
    // The mailbox address the requests are for.
    virtual std::string logonUser() const = 0;
};

} // namespace qp::ews
