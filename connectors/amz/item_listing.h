// What every WorkMail folder reader does around its items: the folder's
// item ids listed with FindItem pages of 500 into a list file (one line
// per item: the id, ";" and the change key), the list read back line by
// line, and one item fetched with GetItem, asked again after a failure.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "connectors/amz/amz_state.h"

namespace qp::amz {

// Items a FindItem page asks for.
inline constexpr int kItemPageSize = 500;

// What a listing does besides the requests.
struct ListingSteps {
    // The page's restriction element ("" none), written after the page view.
    std::string restriction;
    // Called with the answer file of each page before it is read
    // (/MAILDEBUG copies it).
    std::function<void(const std::string &answer)> onAnswer;
    // Called after each page with its offset and the ids it held
    // ("debug: %d entries found at offset %d").
    std::function<void(int offset, int found)> onPage;
};

// Lists the items of the folder `folderId` into `listPath` with FindItem
// pages of 500 (Offset 0, 500, ...; the token renewed before each), each
// answer in `answerPath`, removed once read. A page ends the listing when
// its IncludesLastItemInRange is "t..." or it lists nothing (so that a
// server that never says "last" cannot keep the reader asking). Returns
// true with `listed` ids; false when a request fails or its answer is no
// page (the caller logs why), or the list file cannot be written.
bool ListFolderItems(AmzState &state, const std::string &folderId, const std::string &listPath,
                     const std::string &answerPath, const ListingSteps &steps, int &listed);

// Reads the next line of an item list (at most 1,024 characters kept) and
// splits it at its first ";". Returns false at the end of the list; a line
// without ";" is passed over.
bool ReadListedItem(std::FILE *list, std::string &id, std::string &changeKey);

// Posts a GetItem with `body` into `answerPath`, gGetItemRetries times in
// all, waiting j × gPostWait seconds after the j-th failure ("QP Info:
// unable to GetItem in folder loop, retrying"). A failure is a post that
// fails or, with `needNoError`, an answer whose first response code is not
// NoError. Returns true when an answer came; false after the last try
// (the caller logs what it skips).
bool FetchItemWithRetries(AmzState &state, const std::string &body, const std::string &answerPath, bool needNoError);

} // namespace qp::amz
