// The heap and BTH part of a fuzz run: every node of an open database read
// as a heap-on-node, its allocations, its root as a stream and its BTH.
#pragma once

#include "connectors/pst/pstfile/database.h"

namespace fairport::fuzz {

// Opens every node of the node B-tree as a heap; resolves and reads the
// allocations of its pages, streams its root allocation and walks the BTH
// of a property context (0xBC) or the row index of a table context (0x7C).
// Failures are caught per node, as the connector does. Returns the heaps
// opened.
int walk_heaps(db_context &db);

} // namespace fairport::fuzz
