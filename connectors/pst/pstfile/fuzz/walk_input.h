// One run of the PST/OST file library over fuzzer bytes, shared by the
// libFuzzer target and the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fairport::fuzz {

// Takes `data` as a whole PST or OST file: opens it, walks the node and
// block B-trees, looks up every node's blocks, reads every node's data (by
// pages and across them) and walks its subnode tree and subnodes, reads
// every block, and walks every heap and BTH (walk_heaps.h); reads and depths
// are bounded, so that a damaged tree that claims gigabytes or nests without
// end still runs quickly. Every failure must be one of the library's
// exceptions, caught here per item as the connector does. Returns the blocks
// read whole.
int walk_input(const std::uint8_t *data, std::size_t size);

} // namespace fairport::fuzz
