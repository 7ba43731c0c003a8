// The job's work folder (/D) and its clean-up at the job's end. The folder
// may hold files that are not the job's (a user may name a folder of their
// own), so the job notes the files that stand there when it starts and its
// clean-up removes only the files that appeared since: the engine's and the
// connectors' temporary files, the report data, the batch copies.
#pragma once

#include <set>
#include <string>

#include "runner/runner_state.h"

namespace qp::runner {

// The files (every entry that is not a folder, nor a link to one) of
// `folder` with the device and inode numbers of what they lead to; empty
// when the folder cannot be read.
std::set<WorkFolderFile> listWorkFolderFiles(const std::string &folder);

// Removes the files of `folder` that are not in `atStart` (a file whose
// name stood there but that is another file now counts as new). Folders
// stay, with what they hold; a file that cannot be removed stays too.
// Returns the number of files removed.
int removeFilesCreatedSince(const std::string &folder, const std::set<WorkFolderFile> &atStart);

} // namespace qp::runner
