// `ReadAddressBook`: an address-book folder of the Thunderbird connector
// goes to the reader of its kind. A profile's books (a NETSCAPE logon)
// are Mork files (".mab") or SQLite files (".sqlite"); any other logon
// names an LDIF file.
#pragma once

#include "connectors/qpnet/folder_table.h"
#include "connectors/qpnet/mail_folder_conversion.h"
#include "connectors/qpnet/net_state.h"

namespace qp::qpnet {

// The address-book type of a NETSCAPE logon.
inline constexpr int kNetscapeAddressBooks = 9;

// Converts address-book folder `folder`. ItemsOut is the reader's count of
// the book; the result is 0, 1 when an LDIF file cannot be opened, or
// ConvertFolderAborted when the writer stopped the book.
ConvertResult ReadAddressBook(NetState &state, const FolderEntry &folder, const ConvertRequest &request);

} // namespace qp::qpnet
