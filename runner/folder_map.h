// The job control file's [FolderMap]: rows that rename source folders on
// the target. Each row holds the old and the new name in the engine's "^"
// form, in the FolderMapRow layout the engine's mail-rules rewrite reads.
#pragma once

#include <string>

#include "runner/runner_state.h"

namespace qp::runner {

// Most rows the map holds; further rows are reported once with a "QP
// Warning:" and ignored.
inline constexpr std::size_t kMaxFolderMapRows = 1000;

// `ReadFolderMap`: reads the rows of [FolderMap] (up to [TranslationTable];
// "Premature end to job file" when the file ends first) into
// state.folderLists.map, logging "Folder Map:" and each row. A row is
// "old<TAB>new", or "old;new" when the line has no tab; blanks after the
// separator are skipped and the new name ends at its next tab; lines with
// neither separator are skipped, and so is a row whose name is longer than
// 511 bytes (with a "QP Warning:"). Both names go through SlashToCaret.
// More than 200 rows set the runaway mark. /ULMEX appends the rows Inbox
// to $Inbox and Sent Items to $Sent. Without a [FolderMap] line the map
// stays empty. Lines are read with their placeholders replaced.
void ReadFolderMap(RunnerState &state);

// `MapFolderName`: the target name of a source folder ("^" form) by the
// first row that matches, ignoring case:
//  - the old name is the source folder, or (an old name of one level) the
//    source folder below its first level ("Inbox" maps Mailbox^Inbox);
//  - an old name "P*" matches every source folder that begins with P, and
//    when P ends in "^" also the folder P names itself; a new name that
//    ends in "^" then keeps the rest of the path below P
//    (Projects^* to Old^ maps Projects^A^B to Old^A^B and Projects to Old).
// A leading and a trailing "^" of the result are dropped. Returns 1 with
// `target` replaced, or 0 with `target` unchanged; logs the attempt and
// its outcome.
int MapFolderName(const RunnerState &state, const std::string &source, std::string &target);

} // namespace qp::runner
