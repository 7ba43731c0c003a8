// The WorkMail connector's session: Logon with its choice of credentials
// (impersonation role, delegate administrator or the user's own), the
// impersonation token, the machine's zone, the folder table and the
// default folders; and Logoff.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"
#include "qp/connector.h"
#include "toolkit/toolkit_settings.h"

namespace qp::amz {

// The Logon arguments the connector reads.
struct LogonArguments {
    std::string userId;   // the mailbox address
    std::string password; // the user's password (direct logon)
    std::string database; // an EWS URL, or a host
    std::string misc;     // the class folder for AdrType
    int checkValue = 0;   // "Upcoming events only"
    int param = 1;        // 0 the probe call
    int reader = 1;
    int adrType = 0;
    StatusCallback statusCallback = nullptr;
};

// The machine zone's values the logon keeps (gBias, gDstOffset unless
// /DSTOFFSET, gUtcOffsetText, gTimeZoneName) and the toolkit's ZoneText,
// LocalBias and LocalDaylightBias, at the UTC instant `nowTicks`.
void settleMachineZone(AmzState &state, toolkit::ToolkitSettings &toolkit, std::uint64_t nowTicks);

// Logon: the probe call (param 0) returns 1 at once and sends nothing.
// The real call returns the LogonResult: 0; 1 wrong credentials or a
// FindFolder answer with an error; 3 no answer from the server; 4 no
// libcurl handle, another failed status, no server version, or a failed
// FindFolder page. Each failure logs its "QP Error:" line.
int Logon(AmzState &state, toolkit::ToolkitSettings &toolkit, const LogonArguments &arguments);

// Logoff: empties the folder table and releases the transport. Returns 0.
int Logoff(AmzState &state, int shutdown);

} // namespace qp::amz
