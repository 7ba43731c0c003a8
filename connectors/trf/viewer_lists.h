// The viewer's folder list and row texts: the rows of one folder, the texts
// of a row, sorting, and the local-time text the rows and the rendering
// show. Folders are addressed by their index in the session's folder list,
// rows by their index in the selected list in the order of the last sort.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/trf/item_reader.h"
#include "connectors/trf/viewer_rows.h"
#include "platform/exclusive_file.h"
#include "qp/time_types.h"

namespace qp::trf {

struct SessionState;
struct FolderListEntry;

// Sizes of the viewer's buffers for FetchItemData, NUL included.
inline constexpr std::size_t RowTextBufferSize = RowTextLimit + 1;
inline constexpr std::size_t DateTextBufferSize = 32;
inline constexpr std::size_t SizeTextBufferSize = 32;

// GetFolderMsgList: rebuilds the message list from folder list entry
// `folderIndex` ("(All Messages)": every folder in chain order, then any
// folder of recovered items). Returns the number of rows; 0 for an index
// outside the list or a file that cannot be opened.
int getFolderMsgList(SessionState &state, int folderIndex);

// FetchItemData: the texts of row `row` of the selected list. Nothing is
// written when the row is not in the list. Returns 0.
struct RowTexts {
    char *party, *title, *date, *size; // RowTextBufferSize, RowTextBufferSize, DateTextBufferSize, SizeTextBufferSize
    int *attachments;
};
int fetchItemData(SessionState &state, int row, const RowTexts &out, int selector);

// The size text of a row: "%6dkb" in thousands (at least 1) below
// 1,000,000 bytes, else "%6.1fmb" in millions.
std::string sizeText(std::uint32_t size);
// The local-time text of a date ("MM/DD/YYYY hh:mm"), with the session's
// daylight bias added in daylight time.
std::string localTimeText(FILETIME date, int daylightBias);

// StripReplyPrefixes: `subject` after its leading blanks and reply and
// forward prefixes ("RE:", "FW:", "FWD:", "RE[n]:", in any case) with the
// blanks after each.
std::string_view stripReplyPrefixes(std::string_view subject);

// SortItems: sorts the selected list by `key` (0 to 9: party, title without
// prefixes, date, size, attachments; even ascending, odd descending); any
// other key leaves the order as it is. Returns 0.
int sortItems(SessionState &state, int key, int selector);

// Calls `each` with the open file and the offset of every item of `entry`,
// in order, until it answers false. The answer of the item reader for each
// keeps the walk along damaged chains. Returns false when the folder cannot
// be opened.
using ItemStep = std::function<bool(const platform::ExclusiveFile &file, std::uint64_t offset, ItemRead &read)>;
bool forEachFolderItem(SessionState &state, const FolderListEntry &entry, const ItemStep &each);

// The folders of the session's file in chain order, then its folders of
// recovered items.
std::vector<FolderListEntry> foldersInChainOrder(SessionState &state);

// Appends `row` to `rows` unless it holds RowListLimit rows already; the
// first row refused logs one warning naming `what` and sets `full`.
void addRow(std::vector<MessageListEntry> &rows, MessageListEntry row, bool &full, const char *what);

} // namespace qp::trf
