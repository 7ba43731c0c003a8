// GetLogonParameters: the texts of the console's logon dialog for a data
// type and a job tag.
#pragma once

#include <cstddef>
#include <string>

namespace qp::google {

// Bytes of the console's dialog text buffers that the connector writes.
inline constexpr std::size_t kDialogTextSize = 256;

// The dialog's texts. The caller's texts come in; those the rules leave
// alone go back unchanged.
struct LogonDialog {
    std::string userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel;
    std::string defaultDatabase, defaultMisc, browseFilter, switchList;
};

// Fills `dialog` for the data type and tag (tags compared exactly): the
// switch list, the user, password, misc and check labels and the browse
// filter emptied; "Google Email Address:" for the database; the OAuth
// consumer or service-account labels for "GAPPS" and "GAPPSA"; an example
// address ("<userid>@" and the GoogleMailDomain setting) when no default
// database is given; the upcoming-events check for a calendar source
// (data type 4), the contact group for an address book target (3), and
// the shared-files check for "GDRIVE".
void fillLogonDialog(int dataType, const std::string &tag, LogonDialog &dialog);

} // namespace qp::google
