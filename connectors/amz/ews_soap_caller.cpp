// WorkMail's SoapRequest behind the EWS connector's SoapCaller.
#include "connectors/amz/ews_soap_caller.h"

#include "connectors/amz/soap_request.h"

namespace qp::amz {

// Passes a SOAP call of the shared EWS routines to WorkMail's SoapRequest with the state held by
// reference, which must outlive this object; arguments and result go through unchanged.
int WorkMailSoapCaller::soapRequest(std::string_view operation, std::string_view attributes, std::string_view body,
                                    const std::string &responseFile, const std::string &bodyFile,
                                    const std::string &subject) {
    return SoapRequest(state_, operation, attributes, body, responseFile, bodyFile, subject);
}

} // namespace qp::amz
