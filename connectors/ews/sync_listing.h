// The SyncFolderItems side of the mail reader's listing (/D257): the
// request body of one page, and the state a stored answer hands on.
#pragma once

#include <string>

namespace qp::ews {

// Changes asked for per page.
inline constexpr int kSyncPageSize = 500;

// The body of a SyncFolderItems page of folder `folderId` after `state`
// (none when `hasState` is false).
std::string syncFolderItemsBody(const std::string &folderId, bool hasState, const std::string &state);

// The new state of the stored answer at `answerFile`: the line after the
// first line that holds "SyncState>", up to a CR, LF or "<". False when the
// answer holds none, or a state longer than kSyncStateLimit.
bool readNewSyncState(const std::string &answerFile, std::string &state);

} // namespace qp::ews
