// The logon's discovery of the mailbox's folders through EWS: FindFolder
// pages of 500 (Deep) under the listing's root, stored one after another
// in "fullfolders.xml" and read by ParseFolders; or the public-folder
// walk. Then each entry's sort path and its log line.
#pragma once

#include <string>

#include "connectors/ews/ews_state.h"

namespace qp::ews {

// The FindFolder body of one Deep page under the distinguished folder
// `rootId` of the mailbox ("#Delegate" stands where a delegate's mailbox
// goes, soap_request.h).
std::string deepFindFolderBody(const std::string &rootId, int offset);

// Lists the mailbox under gRootFolderId into the table. Returns the logon
// result: 0; 1 for a FindFolder answer with an error (extended error
// 108); 4 for a failed request (106), an answer that cannot be opened
// (107) or a listing that cannot be read.
int discoverMailboxFolders(EwsState &state);

// Sets every entry's SortPath from its HierarchyPath, logs each entry
// ("%d: type=%d, path=%s (original: %s), count=%d") and, when folders did
// not fit, the table's warning.
void finishFolderTable(EwsState &state);

} // namespace qp::ews
