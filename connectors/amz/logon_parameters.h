// GetLogonParameters: the texts of the console's logon dialog for a data
// type.
#pragma once

#include <cstddef>
#include <string>

namespace qp::amz {

// Bytes of the console's dialog text buffers that the connector writes.
inline constexpr std::size_t kDialogTextSize = 256;

struct LogonDialog {
    std::string userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel;
    std::string defaultDatabase, browseFilter, switchList;
};

// Fills the labels and the switch list for `dataType`; an empty default
// database becomes the three regions' EWS hosts, separated by tabs.
void fillLogonDialog(int dataType, LogonDialog &dialog);

} // namespace qp::amz
