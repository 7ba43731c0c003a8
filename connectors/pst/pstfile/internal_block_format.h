// The on-disk internal blocks of [MS-PST] that tie blocks into trees:
// XBLOCK and XXBLOCK (a node's data over many blocks) and SLBLOCK and
// SIBLOCK (a node's subnode tree). Works on a block's data bytes only (as
// the database delivers them, without the trailer); every count is checked
// against the bytes before an entry is read.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "connectors/pst/pstfile/layout.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

// An XBLOCK (cLevel 1) or XXBLOCK (cLevel 2).
struct extended_block_contents {
    std::uint8_t btype = 0;
    std::uint8_t level = 0;       // cLevel
    std::uint32_t total_size = 0; // lcbTotal
    std::vector<block_id> children;
};

// The header of every internal block: btype and cLevel.
std::uint8_t internal_block_type(std::span<const std::uint8_t> data, block_id id);
std::uint8_t internal_block_level(std::span<const std::uint8_t> data, block_id id);

// Parses an XBLOCK or XXBLOCK: its child BIDs from offset 8 (4 bytes each in
// the ANSI layout, zero-extended). Raises unexpected_block naming the block
// when cEnt BIDs do not fit the data.
extended_block_contents parse_extended_block(std::span<const std::uint8_t> data, const layout &l, block_id id);

// The SLENTRY records of an SLBLOCK, and the SIENTRY records (key NID,
// child BID) of an SIBLOCK. Raise unexpected_block naming the block when
// cEnt entries do not fit the data.
std::vector<std::pair<node_id, subnode_info>> parse_subnode_leaf_entries(std::span<const std::uint8_t> data,
                                                                         const layout &l, block_id id);
std::vector<std::pair<node_id, block_id>> parse_subnode_nonleaf_entries(std::span<const std::uint8_t> data,
                                                                        const layout &l, block_id id);

} // namespace fairport
