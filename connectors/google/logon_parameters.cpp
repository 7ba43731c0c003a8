// The logon dialog's texts.
#include "connectors/google/logon_parameters.h"

#include "platform/settings.h"

namespace qp::google {

// Blanks the labels first, then lets the tag and the data type set theirs independently, so a
// label that no rule sets ends up empty.
void fillLogonDialog(int dataType, const std::string &tag, LogonDialog &d) {
    d.switchList = d.userLabel = d.passwordLabel = d.miscLabel = d.checkLabel = d.browseFilter = "";
    d.databaseLabel = "Google Email Address:";
    if (tag == "GAPPS") {
        d.userLabel = "OAuth Consumer Key:";
        d.passwordLabel = "OAuth Consumer Secret:";
    }
    if (tag == "GAPPSA") {
        d.userLabel = "Optional Service Acct Email:";
        d.passwordLabel = "Optional Private Key File:";
    }
    if (d.defaultDatabase.empty())
        d.defaultDatabase = "<userid>@" + platform::settings().get("GoogleMailDomain", "gmail.com");
    if (dataType == 4)
        d.checkLabel = "Upcoming events only";
    if (dataType == 3) {
        d.miscLabel = "Contact Group:";
        d.defaultMisc = "My Contacts";
    }
    // Runs after the calendar rule, so with data type 4 this text replaces "Upcoming events only".
    if (tag == "GDRIVE")
        d.checkLabel = "Include Shared";
}

} // namespace qp::google
