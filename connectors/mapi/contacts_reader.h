// The contacts reader of the Outlook and Exchange connector: every contact
// and personal distribution list of a contacts folder (FolderType 1) as a
// record of ObjectType 1 for the writer. Contacts take their fields from
// the contents table and the opened item (body, e-mail addresses, the
// business address, categories, attachments) and pass the duplicate test
// and the own-item selection of /VIAQP; lists take their members from the
// list stream or the one-off members and are handed on every time.
#pragma once

#include "connectors/mapi/exh_state.h"
#include "connectors/mapi/mail_folder_reader.h"

namespace qp::exh {

// The contents-table rows one query reads.
inline constexpr int kContactRowsPerQuery = 50;
// The MAPI buffer the body is read through.
inline constexpr std::size_t kContactBodyBuffer = 49152;
// The code page 8-bit list members are read in when an item names none.
inline constexpr int kDefaultMemberCodePage = 28591;

// `ConvertContactsFolder` for the folder-table entry `folder` (whose store
// root is the `storeNumber`-th): 0 done, 2 the folder cannot be opened, 3
// no contents table, 5 no MAPI buffer, 6 the columns cannot be set, 7 the
// rows cannot be read. *itemsOut receives the items handed on or skipped
// after reading (lists included), *attachmentsOut 0.
int ConvertContactsFolder(ExhState &state, const ConvertFolderRequest &request, const FolderEntry &folder,
                          int storeNumber);

} // namespace qp::exh
