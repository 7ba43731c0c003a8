// The id lists and folder outcome of the Graph contact and task readers.
#include "connectors/ews/graph_item_list.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/file_handle.h"
#include "connectors/ews/graph_page.h"
#include "connectors/ews/json_member.h"
#include "connectors/ews/reader_item_loop.h"
#include "connectors/ews/response_lines.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "qp/com_log.h"

namespace qp::ews {
namespace {

// Turns a paged Graph listing into a work file with one id a line, then replays that file item by
// item. WriteGraphItemList has to finish before ReadGraphItemList opens the same path, since the
// file is all that passes between them. The sign-in is renewed before each page and again before
// each item, so a token that runs out in a long folder does not end the run. The item loop carries
// the stop state, which both the replay and GraphFolderOutcome look at.
constexpr std::size_t kIdLineLimit = 1000;

} // namespace

bool WriteGraphItemList(EwsState &state, const GraphListing &listing) {
    std::error_code ignored;
    std::filesystem::remove(listing.path, ignored);
    FileHandle list = openFile(listing.path, "wb");
    if (!list)
        return false;
    std::string next = listing.firstUrl;
    int written = 0;
    while (!next.empty()) {
        refreshTokenIfExpired(state);
        GraphPage page = getGraphPage(state, next);
        if (page.status != 200) {
            com_Log("%s %d", listing.failureText, page.status);
            break;
        }
        if (listing.debug)
            printGraphPage(state, page, listing.debugStem);
        if (!page.unreadable().empty()) {
            com_Log("QP Warning: a page of %s cannot be read (%s); the %d items listed before are read, the rest is "
                    "left out",
                    listing.what.c_str(), page.unreadable().c_str(), written);
            break;
        }
        const cJSON *item = nullptr;
        cJSON_ArrayForEach(item, page.value()) {
            std::string id;
            GetJsonMemberString(id, "id", kIdLineLimit, item);
            // One id with a line end inside would be read back as two ids, so such an element is
            // passed over, as is one without an id. Neither counts in `written`.
            if (id.empty() || id.find_first_of("\r\n") != std::string::npos)
                continue;
            std::fprintf(list.get(), "%s\n", id.c_str());
            ++written;
        }
        next = page.nextLink;
        if (!next.empty() && !followableNextLink(state, next, listing.what))
            break;
    }
    if (!closeWritten(list))
        com_Log("QP Warning: cannot write the item list %s; what it holds is read", listing.path.c_str());
    return true;
}

void ReadGraphItemList(EwsState &state, const std::string &path, const connector::ItemLoop &loop,
                       const std::function<void(const std::string &id)> &readItem) {
    FileHandle list = openFile(path, "rb");
    if (!list)
        return;
    std::string id;
    // The stop test comes first, so a stopped loop takes no further line from the file.
    while (!loop.stopped() && readResponseLine(list.get(), kIdLineLimit + 2, id)) {
        if (id.empty())
            continue;
        refreshTokenIfExpired(state);
        readItem(id);
    }
}

ConvertOutcome GraphFolderOutcome(const connector::ItemLoop &loop, const ConvertRequest &request,
                                  const folder_info &folder, bool deleting, int seen) {
    request.record->Fields.FolderItemCount = folder.TotalCount;
    return readerOutcome(loop, loop.stopAsked() || loop.folderEnded() ? ConvertFolderAborted : 0, deleting, seen);
}

bool ContainsNoCase(const std::string &text, const std::string &part) {
    // The casts are needed because std::tolower is undefined for negative char values, which bytes
    // from 0x80 up can be. An empty `part` is found in any text that is not empty.
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           }) != text.end();
}

} // namespace qp::ews
