// GetLogonParameters: the texts of the console's logon dialog.
#pragma once

#include <cstddef>
#include <string>

namespace qp::gws {

// Bytes of the console's dialog text buffers that the connector writes.
inline constexpr std::size_t kDialogTextSize = 256;

// What the dialog shows: the server's address by default.
inline constexpr const char *kDefaultServerText = "https://<groupwise server or IP address>:7191";

// The dialog's texts that the connector fills; the default server text
// comes in and is set only when empty.
struct LogonDialog {
    std::string userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel;
    std::string defaultDatabase, browseFilter, switchList;
};

// Fills `dialog` for the data type (4, a calendar source, gets the check
// box "Upcoming events only").
void fillLogonDialog(int dataType, LogonDialog &dialog);

} // namespace qp::gws
