// The WorkMail connector's SOAP transport as the EWS connector's shared
// routines take it (connectors/ews/soap_caller.h), so that they send
// through WorkMail's SoapRequest for WorkMail's logon user: the invite
// responses of SendInviteResponse.
#pragma once

#include <string>
#include <string_view>

#include "connectors/amz/amz_state.h"
#include "connectors/ews/soap_caller.h"

namespace qp::amz {

class WorkMailSoapCaller : public ews::SoapCaller {
public:
    explicit WorkMailSoapCaller(AmzState &state) : state_(state) {}
    int soapRequest(std::string_view operation, std::string_view attributes, std::string_view body,
                    const std::string &responseFile, const std::string &bodyFile, const std::string &subject) override;
    std::string logonUser() const override { return state_.session.gEWSUser; }

private:
    AmzState &state_;
};

} // namespace qp::amz
