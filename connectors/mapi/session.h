// Opening the Outlook and Exchange connector: the probe call of Logon, the
// real call (not built yet), and the console's file test.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// The numbers of one Logon call that this part of the connector reads.
struct LogonRequest {
    int param = 0; // 0: probe call
};

// `Logon`. The probe call returns LogonContinue at once: it logs nothing,
// reads no switch and changes no state. The real call is not built yet: it
// logs "QP Error: qpexh logon: not built yet" and returns LogonNoConnection.
int Logon(ExhState &state, const LogonRequest &request);

// `TestFile`: this connector claims no file from the console's disk search:
// 0, and nothing is touched.
int testFile(const char *path, char *dir);

} // namespace qp::exh
