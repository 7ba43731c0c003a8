// The logon dialog's texts.
#include "connectors/amz/logon_parameters.h"

#include "connectors/amz/workmail_hosts.h"

namespace qp::amz {

// Entry n of the table belongs to data type n, so reordering the entries changes the mapping: type
// 4 gets "/AUTHAMZD;/CAF" and is also the one type with a check label.
void fillLogonDialog(int dataType, LogonDialog &dialog) {
    static const char *const kSwitchLists[] = {
        "/AUTHAMZD",      "/AUTHAMZD2;/D251", "/AUTHAMZD;/CF",  "/AUTHAMZD2;/CF;/LASTFIRST;/D219",
        "/AUTHAMZD;/CAF", "/AUTHAMZD2;/CAF",  "/AUTHAMZD;/CAT", "/AUTHAMZD2;/CAT",
    };
    dialog.switchList = dataType >= 0 && dataType < 8 ? kSwitchLists[dataType] : "";
    dialog.userLabel = "User Email:";
    dialog.passwordLabel = "Password:";
    dialog.databaseLabel = "Server Name:";
    dialog.miscLabel.clear();
    dialog.checkLabel = dataType == 4 ? "Upcoming events only" : "";
    dialog.browseFilter.clear();
    // A database the caller has already filled in is kept.
    if (dialog.defaultDatabase.empty())
        dialog.defaultDatabase = workMailDialogHosts();
}

} // namespace qp::amz
