// The EWS connector's own transport as a SoapCaller (soap_caller.h), for
// the routines it shares with the WorkMail connector.
#pragma once

#include <string>
#include <string_view>

#include "connectors/ews/ews_state.h"
#include "connectors/ews/soap_caller.h"
#include "connectors/ews/soap_request.h"

namespace qp::ews {

class EwsSoapCaller : public SoapCaller {
public:
    explicit EwsSoapCaller(EwsState &state) : state_(state) {}
    int soapRequest(std::string_view operation, std::string_view attributes, std::string_view body,
                    const std::string &responseFile, const std::string &bodyFile, const std::string &subject) override {
        return SoapRequest(state_, operation, attributes, body, responseFile, bodyFile, subject);
    }
    std::string logonUser() const override { return state_.logon.gEWSUser; }

private:
    EwsState &state_;
};

} // namespace qp::ews
