// An item a run stored whole, linked and counted, but was killed before the
// job recorded it as migrated. Under /DEDUP the next run hands the same
// item over again as the first it stores into that folder (items come in
// the same order, and every item before it was recorded). The writer
// compares that first item with the folder's last stored item, as the
// folder stood when this session first opened it: when they hold the same
// fields, recipients, exceptions and parts, the stored item is the item and
// it is not stored a second time. One comparison per folder and session.
//
// That comparison needs the item to be stored the same way on every run;
// the note of the item in flight (connectors/kit/item_note.h) does not:
// it names the item by its digest and the place it went, and the writer
// takes the folder's last item as the item when the note names it there.
#pragma once

#include <cstdint>

#include "connectors/trf/stored_item.h"
#include "platform/exclusive_file.h"

namespace qp::trf {

struct SessionState;

// Whether the item stored at `offset` of `file` holds exactly what `item`
// would store (block A and block B in plain, each part's name and data).
// False for an item that does not read cleanly.
bool storedItemEquals(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset,
                      const PreparedItem &item);

// Whether the item stored at `offset` of `file` reads whole (its parts'
// data stepped over).
bool storedItemReads(SessionState &state, const platform::ExclusiveFile &file, std::uint64_t offset);

} // namespace qp::trf
