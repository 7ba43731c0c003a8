// The property part of a fuzz run: every node and its subnodes read as a
// property context and as a table context, each property of a context or a
// table row through every operation and value reader, and the store's
// named-property map read entry by entry and looked up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fairport {
class const_property_object;
}

namespace fairport::fuzz {

// Reads every property of a property context or a table row through every
// operation and value reader (bounded counts and sizes); a library
// exception ends that read only. Returns the properties read.
int walk_property_object(const const_property_object &object);

// Takes `data` as a whole PST or OST file: opens it, reads each node of the
// node B-tree (and the subnodes one level below it) as a property context
// and as a table, each property (of the context or of each row) as every
// operation and value reader allows,
// then opens the named-property map, reads its entries by index and looks
// each name up again, with a few fixed names besides. Reads and counts are
// bounded; every failure must be one of the library's exceptions, caught
// per item as the connector does. Returns the properties read.
int walk_properties_input(const std::uint8_t *data, std::size_t size);

} // namespace fairport::fuzz
