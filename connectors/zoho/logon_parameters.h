// GetLogonParameters: the texts of the console's logon dialog.
#pragma once

#include <cstddef>
#include <string>

#include "connectors/zoho/zoho_state.h"

namespace qp::zoho {

// Bytes of the console's dialog text buffers that the connector writes.
inline constexpr std::size_t kDialogTextSize = 256;

struct LogonDialog {
    std::string userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel;
    std::string defaultDatabase, switchList;
};

// Logs "GetLogonParameters for QPZOH: ...", empties the switch list and
// reads the switches. A tag "NULL" or one beginning "MRO" sets the
// report-only flag and empties the user, password, database, misc and
// check labels; any other empties the password label, names the database
// "Zoho Email Address:" and offers the placeholder address when the
// default database is empty. Returns 0.
int fillLogonDialog(ZohoState &state, int dataType, int adrType, const std::string &tag, LogonDialog &dialog);

// Whether a tag asks for a migration report only: "NULL", or "MRO" first.
bool isReportOnlyTag(const std::string &tag);

} // namespace qp::zoho
