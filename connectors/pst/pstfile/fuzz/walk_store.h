// The store-object part of a fuzz run: the folder tree from the root
// folder, every message of every folder, its attachments (embedded messages
// nested) and recipients, each object's properties read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fairport::fuzz {

// Takes `data` as a whole PST or OST file: opens it (and its named-property
// map), walks the normal folders from the root folder through their
// hierarchy tables, each folder's messages through its contents table, each
// message's attachments (opening embedded messages) and recipients, and
// reads every property of every object (walk_property_object). Counts and
// depths are bounded, a folder is walked once however often the damaged
// hierarchy names it, and every failure must be one of the library's
// exceptions, caught per object as the connector does. Returns the objects
// read.
int walk_store_input(const std::uint8_t *data, std::size_t size);

} // namespace fairport::fuzz
