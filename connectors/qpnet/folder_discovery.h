// The reader's folder list: the mail folders below the logon's mail root,
// found in one of four ways, sorted and reported to the runner.
//  - single file: the logon's Database names one mail file, the folder
//    "Inbox";
//  - mix (/MIX): every directory below the root is a folder whose files
//    (".mix..." data files, which are dot-files) hold messages split at
//    ":msg:" lines; the four index files are never read as messages;
//  - generic mbox (/MBOX or row 37): every mbox file below the root (one
//    that begins with "From ", or an empty one) is a folder, with the
//    filters of /DE, /D342 and /D157; other files are counted in one
//    "QP Info:" line per directory;
//  - profile tree (the default): folders are found through their summary
//    files (".msf" of Thunderbird, ".snm" of Netscape, ".imh" of a
//    summary-indexed store, whose data files are ".imm"), sub-folders in
//    ".sbd" directories, and the names come from the summaries.
// Folder paths join their levels with "^"; a "^" inside a name becomes "<".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "connectors/qpnet/net_state.h"

namespace qp::qpnet {

// The index files of a mix directory (whole names, any case).
bool isMixIndexFile(std::string_view name);

// `DecodeFolderName`: a file or directory name with its IMAP modified UTF-7
// runs ("&AOQ-") turned into UTF-8 ("&-" is "&"). A name without "-", or
// one holding ".b64" (any case), stays as it is. Bytes 127 become blanks;
// at most 1,023 bytes.
std::string DecodeFolderName(std::string_view name);

// `GetFolderNames`: fills the folder table from `database` (the source
// logon's Database text) in the mode the logon and the switches chose,
// sorts it by SortKey without regard to case (address books the logon
// added included) and calls `report` with each entry's text and
// FolderTag, in table order. Returns 0.
int GetFolderNames(NetState &state, const std::string &database,
                   const std::function<void(const std::string &)> &report);

// `GetTrueFolder`: the display path of folder `folderNumber`; empty for a
// number outside the table.
std::string GetTrueFolder(const NetState &state, int folderNumber);

} // namespace qp::qpnet
