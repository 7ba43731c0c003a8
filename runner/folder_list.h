// The job control file's folder lists: [FolderConvert] with its class
// markers [ContactConvert], [CalendarConvert] and [TaskConvert] (the
// folders to select, per folder class) and [FolderExclude] (the folders to
// leave out). The folder callback tests each source folder against them
// (folder_selection.h).
#pragma once

#include "runner/runner_state.h"

namespace qp::runner {

// Most entries the lists hold; further lines are reported once with a
// "QP Warning:" and ignored.
inline constexpr std::size_t kMaxFolderListEntries = 30000;
inline constexpr std::size_t kMaxFolderExclusions = 1000;
// More exclusion lines (or folder map rows) than this set the runaway mark:
// the job control file is kept for a look at the end of the job.
inline constexpr std::size_t kRunawayLineCount = 200;

// `ReadFolderLists`: reads the selection entries and the exclusions into
// state.folderLists (logged as "FolderConvert list:" and "Folder
// exclusions:").
//  - Without a [FolderConvert] line both lists stay empty: nothing is
//    selected. When the file ends inside [FolderConvert], the entries read
//    so far are all there is.
//  - A line "*<name>" adds an entry of the current class (mail, until a
//    class marker); other lines are ignored. Under /INCLUDE mail lines are
//    ignored; under /D186 a name loses its trailing " (...)".
//  - [FolderExclude] lines up to [FolderMap] are exclusions ("Premature end
//    to job file" when the file ends first); more than 200 set the runaway
//    mark. /ULMEX adds the exclusions Contacts, Calendar and Tasks.
//  - A class without entries selects all its folders ("*"); the mail class
//    under /INCLUDE selects "<include text>*" instead.
// Lines are read with their placeholders replaced.
void ReadFolderLists(RunnerState &state);

} // namespace qp::runner
