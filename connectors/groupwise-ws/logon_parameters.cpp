// The logon dialog's texts.
#include "connectors/groupwise-ws/logon_parameters.h"

namespace qp::gws {

// Sets the dialog's labels and clears the texts this connector leaves blank, but keeps a default
// server address the caller has already supplied.
void fillLogonDialog(int dataType, LogonDialog &d) {
    d.userLabel = "User Id:";
    d.passwordLabel = "Password:";
    d.databaseLabel = "Server Name:";
    d.miscLabel.clear();
    d.checkLabel = dataType == 4 ? "Upcoming events only" : "";
    d.browseFilter.clear();
    d.switchList.clear();
    if (d.defaultDatabase.empty())
        d.defaultDatabase = kDefaultServerText;
}

} // namespace qp::gws
