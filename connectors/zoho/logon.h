// Logon and Logoff of the Zoho connector, and the item counts of the
// folder table: the sign-in through the engine's Zoho service, then the
// calendars, contact categories, contacts, tasks and mail folders, each
// through ZohoGet, and every calendar's and mail folder's count.
#pragma once

#include <string>

#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

struct LogonArguments {
    std::string database; // the Zoho account address
    std::string misc;
    std::string tag;
    int param = 1; // 0: a probe
    int adrType = 0;
    char *logonInfo = nullptr; // cleared after the sign-in
};

// Returns 0 logged on (or report-only), 1 for a probe, 4 for every failure
// (its "QP Error:" line logged).
int zohoLogon(ZohoState &state, const LogonArguments &arguments);

// Logs "at Logoff for QPZOH", frees the folder table, the buffers and the
// handle. Returns 0.
int zohoLogoff(ZohoState &state);

// The live events of a calendar: those whose "estatus" is not "deleted"
// (any case) and that are no changed instance ("isbrk" true). 0 when the
// list cannot be read (a "QP Warning:" names the request).
int CountCalendarEvents(ZohoState &state, const std::string &calendarUid);

// The messages of a mail folder, counted page by page (200 a page) until a
// page comes back empty. A page that fails leaves the count so far (a
// "QP Warning:" names the request).
int CountMailItems(ZohoState &state, const std::string &folderId);

} // namespace qp::zoho
