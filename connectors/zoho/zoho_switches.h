// The Zoho connector's switches: what ReadZohoSwitches takes from the
// job's parameter list, through one table of the kit's SwitchRow. A token
// must equal a switch exactly (the engine keeps switches upper-case); a
// switch with a value takes the token after it when that is not empty.
// Defaults are the values before any switch; reading again never resets
// them.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "connectors/kit/switch_table.h"

namespace qp::zoho {

// The attachment size limit of calendar, contact and task items without
// /MAXATTACHSIZE.
inline constexpr int kDefaultMaxAttachSize = 4'294'900;

struct ZohoSwitches {
    bool debug = false;                        // /DEBUG: the CloseWrite debug line
    bool lsub = false;                         // /LSUB: a line per event, contact and task
    bool curlDebug = false;                    // /CURLDEBUG: libcurl's trace, secrets masked
    bool calDebug = false;                     // /CALDEBUG, /DATADEBUG: calendar, event and task dumps
    bool contactDebug = false;                 // /CONTACTDEBUG, /DATADEBUG: contact category and contact dumps
    bool mailDebug = false;                    // /MAILDEBUG, /DATADEBUG: mail folder, list and message dumps
    int maxAttachSize = kDefaultMaxAttachSize; // /MAXATTACHSIZE n
    std::string groupFolder;                   // /GN name

    // Whether any dump switch is on (the logon then makes the debug folder).
    bool dumps() const { return calDebug || contactDebug || mailDebug; }
};

std::span<const connector::SwitchRow<ZohoSwitches>> zohoSwitchTable();

// Applies the table to `tokens` in order.
void ReadZohoSwitches(ZohoSwitches &switches, const std::vector<std::string> &tokens);
// The same on the job's parameter list (com_GetParm).
void ReadZohoSwitches(ZohoSwitches &switches);

} // namespace qp::zoho
