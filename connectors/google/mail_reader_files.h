// The files a Gmail mail reader instance keeps from logon to logoff: the
// SyncStateFile of /D280 (one "<label id>TAB<history id>" line per folder,
// history ids unsigned 64-bit) and the failed-items file of /D327 and
// /D328. Only a mail reader instance (the source side, data type mail, not
// Drive or Vault) touches them, so that another data type's logon keeps
// the label lines and a Google target's writer keeps the reader's list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "connectors/google/google_state.h"

namespace qp::google {

// Whether this logon is a mail reader instance.
bool isMailReader(const GoogleState &state);

// Reads the SyncStateFile into the folders' HistoryId (lines of at most 499
// characters; the id before the first tab, cut to 250 characters, compared
// exactly; the leading decimal digits after it, 0 when none or when they
// exceed 64 bits). A file that cannot be opened is passed over.
void readSyncStateFile(FolderList &folders, const std::string &path);
// Writes every folder's line, replacing the file through a temporary
// file, so that a kill never leaves half a file. False when it cannot be
// written (the old file then stays).
bool writeSyncStateFile(const FolderList &folders, const std::string &path);

// The leading decimal digits of `text` as an unsigned 64-bit number; 0
// when there are none or they do not fit.
std::uint64_t leadingHistoryId(std::string_view text);

// Installs the logon and logoff steps of these files in `state.hooks`.
void installMailReaderHooks(GoogleState &state);

} // namespace qp::google
