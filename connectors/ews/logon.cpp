// The probe logon.
#include "connectors/ews/logon.h"

#include <curl/curl.h>

#include "connectors/ews/http_transport.h"
#include "qp/codes.h"

namespace qp::ews {

namespace {
constexpr std::size_t kRefreshTokenMinimum = 101;
}

int probeLogon(EwsState &state, const std::string &password, const std::string &tag) {
    closeTransport(state);
    state = EwsState{};
    if (password.size() >= kRefreshTokenMinimum)
        state.logon.gRefreshToken = password;
    else
        state.logon.gPassword = password;
    if (state.settings.gHttpAuth == -1)
        state.settings.gHttpAuth =
            tag == "EWS" || tag == "EWSS" ? static_cast<long>(CURLAUTH_NTLM) : static_cast<long>(CURLAUTH_BASIC);
    return LogonContinue;
}

} // namespace qp::ews
