// The item-id reader of listing answers (FindItem, SyncFolderItems): the
// next "<t:ItemId Id=...>" line of a stored answer (the line layout of
// xml_response.h) and its two ids.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace qp::ews {

// Longest Id or ChangeKey kept (the readers' 1,024-byte buffers).
inline constexpr std::size_t kItemIdLimit = 1023;
// Longest answer line looked at by the item-id reader.
inline constexpr std::size_t kItemIdLineLimit = 2000;

// Reads on from the file's position to the next line that begins with
// "<t:ItemId Id=" (any case). With `createOnly` (SyncFolderItems answers)
// only ids inside a "<t:Create>" block count: updated, deleted and
// read-flag items stand in other blocks. Results:
//   1  `id` and `changeKey` hold the item's ids (a line without ChangeKey
//      leaves `changeKey` as it was);
//   2  an ItemId line whose Id is not a quoted text of at most 1,023
//      characters (or whose ChangeKey is not): `id` holds the start of the
//      line, for the caller's warning; the reader goes on after it;
//   0  the end of the file.
int ReadNextItemId(std::FILE *file, std::string &id, std::string &changeKey, bool createOnly);

} // namespace qp::ews
