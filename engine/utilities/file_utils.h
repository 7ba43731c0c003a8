// File services behind the engine's file exports: existence and size,
// copies, folder creation, the output-folder test, searching a file for a
// text, and setting a file's date.
//
// Files are opened by their exact names (UTF-8 bytes as given).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qp::engine {

// True when the path names a file (not a folder) that can be opened for reading.
bool fileReadable(const std::string &path);
// True when anything (file, folder, link) stands at the path.
bool pathTaken(const std::string &path);
// The size of the file that can be opened for reading at the path.
Result<std::uint64_t> fileSize(const std::string &path);

enum class CreateMode {
    Replace, // create the destination or truncate it
    New      // create the destination only when nothing stands there
};

struct CopyResult {
    enum Failure { None, OpenSource, OpenDestination, Read, Write } failure = None;
    int error = 0;           // errno of the failure
    std::uint64_t bytes = 0; // bytes copied
    bool ok() const { return failure == None; }
};

// Copies `source` to `destination` in blocks of `blockSize` bytes. In New
// mode an existing destination fails with OpenDestination and EEXIST, and a
// destination that could not be written whole is removed again. A
// destination that is the source itself fails with OpenDestination and
// EINVAL (it would be truncated before it is read).
CopyResult copyFile(const std::string &source, const std::string &destination, CreateMode mode, std::size_t blockSize);

// Logs the failure of a block copy (com_Unifcopy's lines): "QP Warning:
// unable to open (unicode) input file: %s, error=%d", the same for the
// output file, or "unable to read"/"unable to write" when the copy broke off.
void logBlockCopyFailure(const CopyResult &copy, const std::string &source, const std::string &destination);

// Longest path com_mkdir takes: what Linux takes (4,096 bytes with the
// NUL), so that a deep folder tree can be written.
inline constexpr std::size_t kMaxMakePath = 4095;
// Creates the folder of every prefix of the path that ends with "/", then
// the whole path (once, when the path ends with "/"). 0 when the last
// creation made a folder, -1 when it did not (it exists, it cannot be made,
// or the path is too long).
int makeFolders(std::string_view path);

// True when a test file can be created (and removed again) in the folder
// part of the path (up to its last "/"; the current folder when there is
// none); with `directoryOnly` false the path must also name a file. An
// existing file is never touched: the test file gets a name that is free.
bool outputFolderUsable(std::string_view path, bool directoryOnly);

// Longest text com_Find_String looks for (a longer one is cut).
inline constexpr std::size_t kMaxFindText = 255;
// Bytes of context kept around a hit.
inline constexpr std::size_t kFindContextBytes = 80;
// Looks for `text` in the file: CR bytes are skipped, LF counts as a blank,
// letter case is ignored unless `exact`. On a hit: the last 80 bytes read
// (up to 20 after the hit), in file order, bytes outside 0x20-0x7E shown as
// ".". Nothing when the text does not occur, is empty, or the file cannot be
// read.
std::optional<std::string> findTextInFile(const std::string &path, std::string_view text, bool exact);

// Sets the file's last-access and last-write times to `ticks` when the file
// can be opened for writing; otherwise leaves it alone (failure).
Status setFileDate(const std::string &path, std::uint64_t ticks);

} // namespace qp::engine
