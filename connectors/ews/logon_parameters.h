// GetLogonParameters: the texts of the console's logon dialog for a data
// type and a job tag.
#pragma once

#include <cstddef>
#include <string>

#include "connectors/ews/ews_settings.h"

namespace qp::ews {

// Bytes of the console's dialog text buffers that the connector writes.
inline constexpr std::size_t kDialogTextSize = 256;

// The dialog's texts. The caller's texts come in; those the dialog leaves
// alone (the default user, password and misc texts, and the password
// label under /AUTHEWSO) go back unchanged.
struct LogonDialog {
    std::string userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel;
    std::string defaultUser, defaultDatabase, defaultMisc, browseFilter, switchList;
};

// Fills `dialog` for the data type and tag, with the switches already read
// into `settings`.
void fillLogonDialog(const EwsSettings &settings, int dataType, const std::string &tag, LogonDialog &dialog);

} // namespace qp::ews
