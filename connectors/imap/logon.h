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
    int param = 1;
    int checkValue = 0;
    int reader = 1;
    int adrType = 0;
    StatusCallback statusCallback = nullptr;
    // The password is the saved one, already unscrambled: a leading "~" is
    // then part of it.
    bool passwordUnscrambled = false;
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

// The real call (Param not 0): logs "Running qpimp.so, compile time %s"
// and its arguments (the password always as "*****"), applies the rules of
// the Reader side, the tag and the date range, saves the arguments of the
// run's first real logon for Reconnect, then connects to the server (the
// port from Database, a cloud name replaced by its host), reads its
// capabilities and dialect, authenticates (authentication.h), and reads
// the hierarchy delimiter and the personal namespace. A connection already
// made is reused and only authenticated; a session already logged on only
// reads the namespace. Returns a LogonResult (0 logged on) with the
// extended error of the failure (307, 308, 310 to 329). A Microsoft 365
// server (its greeting or capabilities say "Microsoft Exchange") is signed
// in with a token (oauth_signin.h); its failure gives 3. A reader given a
// WorldClient file (AdrType not 0 on a server of neither the Scalix nor the
// CommuniGate dialect) opens no connection: worldclient_logon.h.
int realLogon(ImapState &state, toolkit::ToolkitSettings &toolkit, const LogonArguments &arguments);

// The real logon again with the saved arguments (for Reconnect), on the
// toolkit settings of this library.
int logonAgain(ImapState &state);

} // namespace qp::imap
