// The ids of a folder's items, listed into a work file one id a line by
// paging through a server cursor: createCursorRequest (with the job's
// message date range as a filter on the items' creation time),
// readCursorRequest in blocks of 100 until a block comes back empty, and
// destroyCursorRequest. The readers then fetch the items one by one from
// the file; the folder list uses the same routine to count the items of
// calendars, task lists and folders the server gave no count for.
//
// A cursor answer that says the session has expired (GroupWise's 59910)
// brings one new login after a 5-second wait and one new attempt. A cursor
// that cannot be made and a block that fails are errors naming the folder
// and the block, and the list says it is incomplete, so no caller takes the
// missing items for items outside the date range.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "qp/time_types.h"

namespace qp::gws {

struct GwsState;

// What GetItemIds keeps between calls.
struct ItemIdsState {
    // The filter element of the last list ("" without a date range);
    // ConvertFolder reads it to account for the items it filtered.
    std::string ServerDateFilter;
    int cursorCopies = 0; // cursor answers copied to the debug folder
    int idFileCopies = 0; // id files copied there
};

struct ItemIdList {
    int written = 0;      // ids in the file
    bool complete = true; // false: the cursor or a block failed (logged)
    int containerMatches = 0;
};

// The block size of the paging.
inline constexpr int kCursorBlock = 100;

// Lists the items of the folder `folderId` into `idsPath` (made anew).
// With `checkContainer` an item is listed only in the folder that is its
// container, not where it is only linked.
ItemIdList GetItemIds(GwsState &state, const std::string &folderId, const std::string &idsPath, bool checkContainer);

// The filter element for a range whose ends are `start` and `end` (UTC):
// items created after the start day's 00:00:00 and before the end day's
// 23:59:59. "" when the start is no usable date.
std::string dateFilterElement(const FILETIME &start, const FILETIME &end);

// The cursor of a createCursorResponse into `cursor` ("" when there is
// none, or when what stands there is no number); returns the GroupWise
// status code found before it (0 when none), 1 when the answer cannot be
// opened.
int ExtractCursor(const std::string &answerPath, std::string &cursor);

// What one block gave.
struct BlockIds {
    int written = 0;
    int containerMatches = 0;
    int itemCount = 0;
    bool readable = true; // false when the answer could not be opened
};

// Appends the ids of the items of the block answer at `answerPath` to
// `ids`. With a `containerFilter` (the folder's id) only items whose
// container is that folder are written; every item counts in itemCount.
BlockIds ExtractMsgIds(std::FILE *ids, const std::string &answerPath, std::string_view containerFilter,
                       std::string_view folderId, bool debug);

} // namespace qp::gws
