// The folders the daemon itself sent files from in a job's duplicate or
// artifact archive. An agent's results may put ".dup", ".zip" and ".syn"
// files back into one of these folders, and nowhere else: any agent, or
// anyone answering on its port, could otherwise write any file the daemon's
// user may write. The list lives in "result-folders.txt" in the data folder,
// one absolute folder per line ending in "/", so that results that arrive
// after a restart still find their folder.
#pragma once

#include <string>
#include <vector>

namespace qp::daemon {

// The folder part of a member name, up to and including its last "/", when
// the name is an absolute path without ".." or "." steps; else "".
std::string uploadedFolderOf(const std::string &memberName);

// Adds the folders of `memberNames` (those uploadedFolderOf accepts) to the
// list; the file is written whole under a temporary name. A failure is
// logged: the files then go to the daemon's own folders.
void noteUploadedFolders(const std::vector<std::string> &memberNames);

// Whether `folder` (ending in "/") is on the list.
bool isUploadedFolder(const std::string &folder);

} // namespace qp::daemon
