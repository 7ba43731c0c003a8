#include "connectors/ews/sign_in_microsoft.h"

#include "qp/com_log.h"

namespace qp::ews {

int signInMicrosoft(EwsState &) {
    com_Log("QP Error: SignInMicrosoft is not built yet");
    return 4;
}

void refreshTokenIfExpired(EwsState &) {}

void buildSoapHeaders(EwsState &) {}

} // namespace qp::ews
