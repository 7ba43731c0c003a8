// The connector's switches (ReadGwsSwitches): one table of rows of the
// kit's switch-table type. Every token of the job's parameter list is
// compared, whole and with case, with the rows' names (the engine keeps
// switches upper-case); only /D276 is a prefix in any case. A switch with
// a value takes the next token whatever it holds, and only when it is not
// empty (/DATADEBUG's only when it does not begin with "/"); a token that
// served as a value is tested as a switch too. Each reading starts from
// the defaults, so reading twice gives the same settings.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "connectors/kit/switch_table.h"

namespace qp::gws {

struct GwsSwitches {
    bool hidePassword = false;            // /HPW
    bool logUuid = false;                 // /LOGUUID
    bool mailRules = false;               // /MAILRULES
    bool debug = false;                   // /DEBUG
    bool curlDebug = false;               // /CURLDEBUG
    bool recurrenceSeries = false;        // /D127
    bool plainTypography = false;         // /D331
    bool folderStructureOnly = false;     // /D114
    bool logSubjects = false;             // /LSUB
    bool mailDebug = false;               // /MAILDEBUG (or /DATADEBUG)
    bool calDebug = false;                // /CALDEBUG (or /DATADEBUG)
    bool conDebug = false;                // /CONDEBUG (or /DATADEBUG)
    std::string dataDebugName;            // /DATADEBUG's value: the debug folder's name
    bool calTest = false;                 // /CALTEST (or /FAKESERVER)
    bool fakeServer = false;              // /FAKESERVER
    bool trusted = false;                 // /TRUSTED
    std::string appKeyPath;               // /GWAPPKEY
    bool resourceMailboxCalendar = false; // /D300
    bool anyCalendarContainer = false;    // /D332
    bool frequentContacts = false;        // /D276
    int SharedFolderMask = 3;             // /D70
    std::string failedIdsPath;            // /D327
    bool retryFailedIds = false;          // /D328
    long long maxAttachSize = 4'294'900;  // /MAXATTACHSIZE
    long long gwMaxAttachKb = 0;          // /GWMAXATTACHSIZE (0: no limit)
    int NoEndRecurrenceDays = 0;          // /D340
    std::string rootFolderName = "root";  // /GN
    std::string ContactsFolderName;       // /GWCF
    std::string CalendarFolderName;       // /GWCAF
    std::string TasksFolderName;          // /GWTF
    std::string OrganizerIdentity;        // /D159
};

std::span<const connector::SwitchRow<GwsSwitches>> gwsSwitchTable();

// The table applied to `tokens` from the defaults.
GwsSwitches ReadGwsSwitches(const std::vector<std::string> &tokens);
// The same on the job's parameter list (com_GetParm).
GwsSwitches ReadGwsSwitches();

} // namespace qp::gws
