// Where a stored item ends, found from its plain structure alone: the item
// header, the lengths in front of block A, block B and every part chunk,
// the part headers with their name lengths and the end markers. Nothing is
// deciphered, so the writer can check that the last item of a chain was
// written whole and the reader can step from item to item through a
// damaged file without the cost of opening a block.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/exclusive_file.h"

namespace qp::trf {

// How a walk of an item's structure ended.
enum class ItemExtentFault {
    None,
    PastEnd,    // the structure goes on past the end of the file: the item was cut short
    Impossible, // a signature, length or count no writer makes: damaged
};

struct ItemExtent {
    ItemExtentFault fault = ItemExtentFault::None;
    std::uint64_t end = 0;      // the position right after the item (when whole)
    std::uint32_t nextItem = 0; // the next-item offset of its header
    std::string reason;         // what was wrong, for log lines
};

// Walks the item stored at `position` of `file`, whose length is
// `fileSize`. Every length read is checked against the format's rules and
// the file before it is used; at most one read per structure.
ItemExtent measureStoredItem(const platform::ExclusiveFile &file, std::uint64_t position, std::uint64_t fileSize);

} // namespace qp::trf
