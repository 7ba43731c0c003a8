// GetLogonParameters: the texts of the console's logon dialog for a data
// type, an address type and a job tag.
#pragma once

#include <string>

#include "connectors/imap/imap_settings.h"

namespace qp::imap {

// Bytes of the console's dialog text buffers that the connector writes.
inline constexpr std::size_t kDialogTextSize = 256;

// The dialog's texts; an output it leaves alone keeps what the caller put
// in it (`unchanged`). Only DefaultUser and DefaultDatabase are read: a
// default is offered only where the caller's is empty.
struct LogonDialog {
    std::string userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel;
    std::string defaultUser, defaultDatabase, defaultMisc, browseFilter, switchList;
};

// Fills `dialog` (already holding the caller's texts) for the data type,
// address type and tag. The tags "COMG" and "GWIMP" of a contact, calendar
// or task source also mark the CommuniGate dialect in `settings`.
void fillLogonDialog(ImapSettings &settings, int dataType, int adrType, const std::string &tag, LogonDialog &dialog);

} // namespace qp::imap
