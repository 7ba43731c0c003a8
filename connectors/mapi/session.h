// The MAPI session of the Outlook and Exchange connector: Logon (the probe,
// the switches, MAPI's start, the choice of profile, the logon, the folder
// table and the standard folders), Logoff, and the console's file test.
#pragma once

#include <string>

#include "connectors/kit/failure.h"
#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// Bytes of the Database buffer the profile name is written back into, and
// of the writer's LogonInfo buffer (the runner's sizes).
inline constexpr std::size_t kDatabaseBufferSize = 1024;
inline constexpr std::size_t kLogonInfoBufferSize = 256;

// The arguments of one Logon call (any text may be null).
struct LogonRequest {
    char *userId = nullptr;
    char *password = nullptr;
    char *database = nullptr;
    char *misc = nullptr;
    char *logonInfo = nullptr;
    int checkValue = 0;
    int param = 0; // 0: probe call
    int reader = 0;
    int adrType = 0;
    const char *tag = nullptr;
    StatusCallback statusCallback = nullptr;
};

// `Logon`: the probe call returns LogonContinue at once (it logs nothing,
// reads no switch and changes no state); the real call gives the
// LogonResult of logOn's outcome.
int Logon(ExhState &state, const LogonRequest &request);

// The real logon: an existing profile, a temporary profile with the
// service of an Exchange mailbox or a PST file (deleted again once the
// session is open), a PST added to an existing profile, a copy of a
// hosted-service profile or an Outlook Anywhere profile; then the stores,
// the folder table (an archive mailbox's alone, when Database names one)
// and, for a PST the writer made, its contacts, calendar and task folders.
// Failures carry their logon result; the numbered ones (202-225) are
// recorded as the engine's extended error.
connector::Outcome logOn(ExhState &state, const LogonRequest &request);

// `Logoff`: 1 releases everything the logon opened and ends MAPI; 0 only
// ends MAPI (when it was started and /D208 is absent). 0.
int Logoff(ExhState &state, int uiShutdown);

// `TestFile`: this connector claims no file from the console's disk search:
// 0, and nothing is touched.
int testFile(const char *path, char *dir);

} // namespace qp::exh
