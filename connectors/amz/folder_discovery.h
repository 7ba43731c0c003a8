// The logon's look at the mailbox: GetFolder of the search root (its id
// and the server's version) and the FindFolder pages of 500 below it,
// stored one after another in "fullfolders.xml" and read into the folder
// table by ParseFolders.
#pragma once

#include <string>

#include "connectors/amz/amz_state.h"

namespace qp::amz {

// Folders asked for per FindFolder page.
inline constexpr int kFolderPageSize = 500;

// The GetFolder body for the root `rootName` ("#Delegate" where a
// delegate's mailbox goes).
std::string rootGetFolderBody(const std::string &rootName);
// The FindFolder body of the page at `offset` below `rootName`.
std::string findFolderBody(const std::string &rootName, int offset);

// GetFolder of gRootFolderName: sets gRootFolderId and gServerVersion
// ("WorkMail EWS server version: %d"; 15 or more sets
// gSendServerVersion). Returns the logon result: 0; 3 when no status came
// ("QP Error: invalid server name"); 1 for a 401 ("QP Error: invalid user
// name or password"); 4 for another status ("QP Error: HTTP
// Response=%d") or no server version ("QP Error: cannot find EWS server").
int findRootFolder(AmzState &state);

// The FindFolder pages into the folder table. Returns the logon result:
// 0; 4 for a failed call ("QP Error: FindFolder, HTTP Response=%d") or a
// page that cannot be opened ("QP Error: unable to open %s"); 1 for a
// page with an error ("QP Error: FindFolder failed"). A page that names
// no folder ends the listing even when it is not marked the last, and so
// does the page that could fill the table, so a wrong answer cannot loop.
int discoverFolders(AmzState &state);

} // namespace qp::amz
