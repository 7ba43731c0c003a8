// Which source folders a data type converts: the FolderNameCallback that
// the engine calls once per source folder while the reader lists them,
// testing each against the job's exclusions and selection entries
// (folder_list.h, folder_pattern.h) and keeping the selected ones in the
// SelectedFolderList, and the one reordering the drivers ask for.
#pragma once

#include <string_view>

#include "runner/runner_state.h"

namespace qp::runner {

// Most folders one data type selects; a further one is reported with "QP
// Warning: Too many folders!" and not converted.
inline constexpr std::size_t kMaxSelectedFolders = 29999;

// The callback's work on the given state (the callback below passes the
// runner's one state):
//  1. counts a status event and the folder call (the folder's number is
//     the count of calls before it);
//  2. splits the text (blanks and tabs around it dropped) into the path
//     before "{QP:" and the item count and "FCLASS:" class after it; a
//     text without the marker is a mail folder with no count; logs
//     "testing source folder <path>, message count=<n>, folder class=<c>"
//     when the marker is there;
//  3. ignores a folder of another class than the running data type's;
//  4. in inventory mode writes "<class>\t<path>\t<count>\n" to the
//     inventory file and stops;
//  5. skips a folder that an exclusion matches ("skipping due to exception
//     list match"); an exclusion ending in "(fclass=<n>)" applies only to
//     folders of that class;
//  6. adds the folder once when a selection entry of its class selects it:
//     "*", the same path, a pattern, or "Mailbox*<rest>" for a path under
//     a mailbox root named "Mailbox...". "*" and the same path do not add
//     a folder whose path and count are in the list already.
void reportFolder(RunnerState &state, std::string_view text);

// `FolderNameCallback` as the engine calls it during the folder listing.
void FolderNameCallback(char *text);

// `MoveAllDocumentsLast`: moves the first selected folder whose path is
// exactly "All Documents" to the end of the list; the others keep their
// order.
void MoveAllDocumentsLast(RunnerState &state);

} // namespace qp::runner
