// The connector's Logon: the probe call that reads the job's switches and
// the machine's values, and the real call that connects and authenticates.
#pragma once

#include <string>

#include "connectors/imap/imap_state.h"
#include "qp/connector.h"
#include "toolkit/toolkit_settings.h"

namespace qp::imap {

// The real logon's text arguments and flags.
struct LogonArguments {
    std::string user, password, server, misc, tag;
    int reader = 1;
    int adrType = 0;
    StatusCallback statusCallback = nullptr;
};

// "%+.2d%.2d" of a bias in minutes (UTC = local + bias): 300 gives "-0500",
// -330 gives "+0530".
std::string zoneOffsetText(int bias);

// The probe call (Param 0): a fresh state; the tag rule every call keeps
// ("IMAP9"); work, log and dump paths and the target system from the
// engine's global slots; the local zone's biases and offset text; the
// locale; "^" after the Inbox name; then the switches, which also set the
// toolkit's settings. Returns LogonContinue.
int probeLogon(ImapState &state, toolkit::ToolkitSettings &toolkit, const std::string &tag, int reader);

// The toolkit's settings that follow from the server's dialect
// (DoubleQuotedPrintable for CommuniGate and GroupWise IMAP servers).
void applyDialectToToolkit(const ImapSettings &settings, toolkit::ToolkitSettings &toolkit);

// The real call (Param 1). Authentication is still to come: it logs
// "QP Error: ... not built yet" and returns LogonBadDatabase.
int realLogon(ImapState &state, const LogonArguments &arguments);

// The real logon again with the saved arguments (for Reconnect).
int logonAgain(ImapState &state);

} // namespace qp::imap
