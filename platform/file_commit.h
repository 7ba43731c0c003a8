// Files that appear under their final name whole or not at all: written
// under a temporary name, flushed to disk, then renamed into place, so
// that a program stopped at any moment never leaves part of a file where a
// whole one is expected.
#pragma once

#include <cstdio>
#include <string>

#include "base/result.h"

namespace qp::platform {

// Writes what the stream holds to the file and the file to disk (fflush,
// then fsync). The stream stays open.
Status flushToDisk(std::FILE *stream);

// The file at `path` to disk (fsync), for a file written by other code.
Status flushFileToDisk(const std::string &path);

enum class CommitMode {
    Replace,      // a file of the final name is replaced (atomically)
    KeepExisting, // a file of the final name is kept and the commit fails (code EEXIST)
};

// Renames `temporary` to `finalPath` in the same folder. With KeepExisting,
// a file that appeared under the final name is never replaced, also on
// file systems that cannot rename without replacing (a hard link is made
// and the temporary name removed instead). The failure's code is the
// system's error number.
Status commitFile(const std::string &temporary, const std::string &finalPath, CommitMode mode);

} // namespace qp::platform
