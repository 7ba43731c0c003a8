// The two requests the EWS contact and task readers share: the folder's
// item ids listed with FindItem pages of 500 into "itemids.tmp", and one
// item fetched with GetItem (all properties, the text body and the
// comment property 0x3004) into a work file.
#pragma once

#include <functional>
#include <string>

#include "connectors/ews/ews_state.h"
#include "connectors/kit/item_loop.h"

namespace qp::ews {

// Items a FindItem page asks for.
inline constexpr int kFolderItemsPageSize = 500;

// What a listing is of, for its work file and its log lines.
struct FolderItemsListing {
    std::string folderId;
    std::string workDir;     // ends in "/"
    std::string answerName;  // "contacts.xml", "tasks.xml"
    std::string failureLine; // "QP Warning: unable to retrieve contacts"
    std::string debugWord;   // "contact" gives "debug: %d contact entries found at offset %d"
};

// Writes "itemids.tmp" in the work folder: one "Id;ChangeKey" line per
// listed item, page by page until the page that includes the last item.
// Returns 1 done; 0 when the file cannot be made or a page failed (the
// failure line logged), the file then holding what was listed before.
int ListFolderItems(EwsState &state, const FolderItemsListing &listing);

// The GetItem body of one item.
std::string folderItemRequestBody(const std::string &id, const std::string &changeKey);

// GetItem of one item into `answerPath` (after a token refresh). True when
// the server answered 200 and the item's response code is NoError; `code`
// holds the code (or is empty without an answer).
bool FetchFolderItem(EwsState &state, const std::string &id, const std::string &changeKey,
                     const std::string &answerPath, std::string &code);

// Splits an "Id;ChangeKey" line of "itemids.tmp"; false without the ";".
bool splitItemIdLine(const std::string &line, std::string &id, std::string &changeKey);

// Lists the folder (ListFolderItems) and hands each listed item to
// `readItem` until `loop` stops, then removes "itemids.tmp" and the
// listing's answer. Returns ListFolderItems's result, or
// ConvertFolderAborted when the loop was told to stop or aborted.
int ReadListedItems(EwsState &state, const FolderItemsListing &listing, const connector::ItemLoop &loop,
                    const std::function<void(const std::string &id, const std::string &changeKey)> &readItem);

} // namespace qp::ews
