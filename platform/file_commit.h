// Files that appear under their final name whole or not at all: written
// under a temporary name, then renamed into place, so that a program
// stopped at any moment never leaves part of a file where a whole one is
// expected. A program that is killed loses nothing it wrote (the system
// keeps it); only a power loss or a crash of the system needs the files on
// disk, so many files are flushed to disk together (UnflushedFiles) before
// anything records them as done.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// The files committed since they were last flushed to disk. A caller notes
// each file once it is renamed into place and flushes them all before it
// reports them as done to anything that a later run trusts, and whenever
// full() says that enough wait (so that what waits, in memory and in the
// system's cache, stays small).
class UnflushedFiles {
public:
    // Files and bytes at which full() asks for a flush.
    static constexpr std::size_t kFileLimit = 1000;
    static constexpr std::uint64_t kByteLimit = 64u << 20;
    // Up to this many files are flushed one by one; more, with the whole
    // file system that holds them.
    static constexpr std::size_t kSyncEachUpTo = 4;

    // Notes the file at `path`, `bytes` long, committed and not flushed.
    void add(const std::string &path, std::uint64_t bytes);
    bool empty() const { return files_.empty(); }
    std::size_t size() const { return files_.size(); }
    // Whether kFileLimit files or kByteLimit bytes wait.
    bool full() const;

    // Puts every noted file on disk with its folder's entry for the renamed
    // name, and forgets them: a few files with fsync of each file and then
    // of each folder, more with syncfs of each file system that holds them
    // (which also writes what other programs left there). The first failure
    // is returned, naming its file or folder; the other files are still
    // flushed.
    [[nodiscard]] Status flush();

private:
    std::vector<std::string> files_;
    std::uint64_t bytes_ = 0;
};

} // namespace qp::platform
