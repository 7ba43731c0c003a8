// The synchronisation state file.
#include "connectors/ews/sync_state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/file_handle.h"
#include "platform/file_commit.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Reads one line of `file` (without its LF) into `line`, keeping at most
// `limit` bytes; `cut` says whether more were passed over. False at the
// end of the file.
bool readLine(std::FILE *file, std::size_t limit, std::string &line, bool &cut) {
    line.clear();
    cut = false;
    int c = std::getc(file);
    // Only an end of file before the first byte ends the reading; an empty line gives true, and so
    // does a last line without LF.
    if (c == EOF)
        return false;
    // Bytes are gathered here and appended in blocks, as a state can run to millions of bytes.
    char chunk[65536];
    std::size_t held = 0;
    for (; c != EOF && c != '\n'; c = std::getc(file)) {
        if (line.size() + held >= limit) {
            // Reading goes on to the LF without storing, so that the next call starts at a new
            // line.
            cut = true;
            continue;
        }
        chunk[held++] = static_cast<char>(c);
        if (held == sizeof chunk) {
            line.append(chunk, held);
            held = 0;
        }
    }
    line.append(chunk, held);
    return true;
}

} // namespace

SavedSyncState findSavedSyncState(const std::string &path, const std::string &folderId, const std::string &folderName,
                                  bool debug) {
    SavedSyncState saved;
    FileHandle file = openFile(path, "rb");
    if (!file) {
        if (debug)
            com_Log("debug: no existing sync data found for folder");
        return saved;
    }
    std::string line;
    bool cut = false;
    // The FolderId, the ";" and the state.
    const std::size_t limit = kSyncFolderIdLimit + 1 + kSyncStateLimit;
    for (int number = 1; readLine(file.get(), limit, line, cut); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::size_t semicolon = line.find(';');
        if (semicolon == std::string::npos || semicolon > kSyncFolderIdLimit) {
            if (!line.empty())
                com_Log("QP Warning: line %d of the sync state file %s holds no folder id and ';', line passed over",
                        number, path.c_str());
            continue;
        }
        const std::string_view id(line.data(), semicolon);
        if (debug)
            com_Log("debug: sync FolderId=%.*s", static_cast<int>(id.size()), id.data());
        if (id != folderId)
            continue;
        // Both tests are needed. The line limit leaves room for the longest id, so with an id of
        // 100 bytes a state of 20,000,900 bytes is not cut and still exceeds kSyncStateLimit.
        if (cut || line.size() - semicolon - 1 > kSyncStateLimit) {
            com_Log("QP Warning: the saved sync state of folder %s is longer than %zu bytes, the folder is read in "
                    "full",
                    folderName.c_str(), kSyncStateLimit);
            return saved;
        }
        if (debug)
            com_Log("debug: found existing sync state for folder");
        saved.found = true;
        saved.state = line.substr(semicolon + 1);
        return saved;
    }
    if (debug)
        com_Log("debug: no existing sync data found for folder");
    return saved;
}

// The file is built from the table alone, so a folder without a state in this run loses the line
// it had before.
bool writeSyncStateFile(const FolderTable &table, const std::string &path) {
    bool any = false;
    for (const folder_info &entry : table.entries)
        any = any || entry.hasSyncState;
    // Leaves before the temporary file is opened, so that an empty file never replaces the saved
    // states.
    if (!any)
        return true;
    const std::string temporary = path + ".tmp";
    FileHandle file = openFile(temporary, "wb");
    bool written = static_cast<bool>(file);
    // Kept at once, as later library calls may change errno.
    const int openError = errno;
    for (const folder_info &entry : table.entries) {
        if (!written || !entry.hasSyncState)
            continue;
        // The chain stops at the first failed write, and the test above then skips the remaining
        // entries. The format needs states without line breaks, which readNewSyncState ensures by
        // cutting at CR or LF.
        written =
            std::fwrite(entry.FolderId.data(), 1, entry.FolderId.size(), file.get()) == entry.FolderId.size() &&
            std::fputc(';', file.get()) != EOF &&
            std::fwrite(entry.SyncState.data(), 1, entry.SyncState.size(), file.get()) == entry.SyncState.size() &&
            std::fputc('\n', file.get()) != EOF;
    }
    if (file) {
        // The data is flushed to disk before the rename, so the new name does not point at
        // unwritten content.
        written = written && platform::flushToDisk(file.get()).ok();
        // closeWritten stands first so that the file is closed even when a write has failed.
        written = closeWritten(file) && written;
    }
    if (written) {
        const Status committed = platform::commitFile(temporary, path, platform::CommitMode::Replace);
        if (committed.ok())
            return true;
        com_Log("QP Warning: cannot put the sync state file %s in place: %s", path.c_str(),
                committed.message().c_str());
    } else {
        com_Log("QP Warning: cannot write the sync state file %s: %s", temporary.c_str(),
                std::strerror(file ? errno : openError));
    }
    // Reached after either failure. An error in the removal is ignored, since the warning is
    // already logged.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return false;
}

} // namespace qp::ews
