// The item list of a retry run.
#include "connectors/ews/retry_listing.h"

#include <cstdio>

#include "base/file_handle.h"
#include "connectors/ews/response_lines.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Turns the failed items recorded for one folder into an item list file. writeRetryList takes the
// items from FailedIdsFile, and hasBlockFor reads the same file again only to tell a folder
// without a block from one whose block is empty.
constexpr std::size_t kLineLimit = 4096;

// Whether the list holds a block header for `folderPath`.
bool hasBlockFor(const std::string &path, const std::string &folderPath) {
    FileHandle file = openFile(path, "rb");
    std::string line;
    while (file && readResponseLine(file.get(), kLineLimit, line)) {
        if (line.find("FolderNumber=") == std::string::npos)
            continue;
        const std::size_t semicolon = line.find(';');
        // The whole rest of the line must match, so "Inbox" does not find a block for "Inbox/Old".
        if (semicolon != std::string::npos && line.compare(semicolon + 1, std::string::npos, folderPath) == 0)
            return true;
    }
    return false;
}

} // namespace

std::optional<int> writeRetryList(const toolkit::FailedIdsFile &failedIds, const std::string &folderPath,
                                  const std::string &itemList, bool debug, int &found) {
    if (debug)
        com_Log("debug: searching for failed messages");
    const std::optional<std::vector<std::string>> items = failedIds.failedItemsOf(folderPath);
    if (!items)
        return std::nullopt;
    // Only a warning: the list is still written, empty if there are no items.
    if (!hasBlockFor(failedIds.path(), folderPath))
        com_Log("QP Warning: the failed-items file %s lists nothing for folder %s, no item of it is retried",
                failedIds.path().c_str(), folderPath.c_str());
    FileHandle list = openFile(itemList, "wb");
    if (!list)
        return 1;
    for (const std::string &item : *items) {
        if (debug)
            com_Log("debug: found failed message: %s", item.c_str());
        std::fprintf(list.get(), "%s\n", item.c_str());
        // Added to the caller's count, which is not reset here.
        ++found;
    }
    // Buffered output may fail only when it is flushed, so the close decides the result.
    return closeWritten(list) ? 0 : 1;
}

} // namespace qp::ews
