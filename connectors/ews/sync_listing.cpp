// The SyncFolderItems side of the mail reader's listing.
#include "connectors/ews/sync_listing.h"

#include <algorithm>

#include "base/file_handle.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/sync_state_file.h"

namespace qp::ews {

// Builds the request for one page of folder changes and takes from the stored answer the state
// that the next request sends back. Without a state the SyncState element is left out.
std::string syncFolderItemsBody(const std::string &folderId, bool hasState, const std::string &state) {
    std::string body = "<ItemShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</ItemShape>\n<SyncFolderId>\n"
                       "<t:FolderId Id=\"" +
                       folderId + "\"></t:FolderId>\n</SyncFolderId>\n";
    if (hasState)
        body += "<SyncState>" + state + "</SyncState>\n";
    body += "<MaxChangesReturned>" + std::to_string(kSyncPageSize) + "</MaxChangesReturned>\n";
    return body;
}

bool readNewSyncState(const std::string &answerFile, std::string &state) {
    FileHandle file = openFile(answerFile, "rb");
    if (!file)
        return false;
    std::string line;
    bool cut = false;
    while (readResponseLine(file.get(), 1024, line))
        if (line.find("SyncState>") != std::string::npos) {
            // The state stands on the line after the tag and may be far longer than other lines,
            // hence the larger limit. A cut state is refused, and `state` keeps its old value on
            // each failure.
            if (!readResponseLine(file.get(), kSyncStateLimit, line, &cut) || cut)
                return false;
            line.resize(std::min(line.size(), line.find_first_of("\r\n<")));
            if (line.empty())
                return false;
            state = line;
            return true;
        }
    return false;
}

} // namespace qp::ews
