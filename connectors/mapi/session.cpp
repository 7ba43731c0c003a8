// The probe and the placeholder of the real logon.
#include "connectors/mapi/session.h"

#include "qp/codes.h"
#include "qp/com_log.h"

namespace qp::exh {

int Logon(ExhState &, const LogonRequest &request) {
    if (request.param == 0)
        return LogonContinue;
    com_Log("QP Error: qpexh logon: not built yet");
    return LogonNoConnection;
}

int testFile(const char *, char *) { return 0; }

} // namespace qp::exh
