// A job's private work folder: made by the job inside the folder it was
// given, so that its work files can never be, overwrite or remove a file of
// someone else's there; and the check that a folder can still take a file.
#pragma once

#include <string>

#include "base/result.h"

namespace qp::platform {

// Makes a new folder, readable by its owner only, named `prefix` and six
// random characters inside `parent` (which ends in "/"). Gives its path,
// ending in "/"; never an existing folder.
Result<std::string> makePrivateFolder(const std::string &parent, const std::string &prefix);

// Removes the folder and everything in it; links in it are removed, never
// followed. A folder that is not there counts as removed.
Status removeFolderTree(const std::string &folder);

// Whether the folder can take a new file of one block: one is made under a
// name nobody else has, written, forced to disk and removed. The failure
// names the file or folder and the system's reason ("No space left on
// device").
Status checkFolderTakesFile(const std::string &folder);

} // namespace qp::platform
