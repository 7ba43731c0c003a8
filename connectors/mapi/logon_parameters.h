// The console's logon dialog texts for this connector: the switch list of
// each data type, the labels, the file filter and the default MAPI profile.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// Bytes of the console's logon text buffers that the connector writes into.
inline constexpr std::size_t kLogonTextSize = 256;

// `GetLogonParameters`' buffers (the console's, kLogonTextSize bytes each;
// any may be null). DefaultUser and BrowseFlag are never written.
struct LogonDialogTexts {
    char *userLabel = nullptr, *passwordLabel = nullptr, *databaseLabel = nullptr, *miscLabel = nullptr,
         *checkLabel = nullptr, *defaultPassword = nullptr, *defaultDatabase = nullptr, *defaultMisc = nullptr,
         *browseFilter = nullptr, *switchList = nullptr;
};

// The default MAPI profile as the registry names it, "" when it names
// none: the name alone from the system-wide messaging key, else, from the
// first of the user's Outlook 15.0, Outlook 16.0 and messaging profile keys
// that gives one, the default name and then the other profiles' names,
// each followed by a tab. Names that do not fit a dialog buffer are left
// out whole.
std::string defaultProfileText();

// `GetLogonParameters`: reads the switches and fills the texts. An empty
// DefaultDatabase gets the default profile.
void logonParameters(ExhState &state, int dataType, const LogonDialogTexts &texts);

} // namespace qp::exh
