// The on-disk B-tree page (BTPAGE with its PAGETRAILER, and the 4 KB OST
// page): the trailer checks of a page read, its count and level, and its
// entries. Works on the page's bytes only; the database reads them.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "connectors/pst/pstfile/layout.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

inline constexpr std::uint8_t ptype_bbt = 0x80;
inline constexpr std::uint8_t ptype_nbt = 0x81;

// The checks of a page read, in their order: the trailer's page BID
// (unexpected_page "wrong page id"), ptype against ptypeRepeat
// (database_corrupt "ptype != ptype repeat?") and the signature
// (sig_mismatch "page sig mismatch"). `bytes` is one whole page.
void check_page_trailer(std::span<const std::uint8_t> bytes, const page_ref &ref, const layout &l);

std::uint8_t page_type(std::span<const std::uint8_t> bytes, const layout &l);
// cLevel: 0 for a leaf.
std::uint8_t page_level(std::span<const std::uint8_t> bytes, const layout &l);

// The entries of a page, in page order. Each raises database_corrupt when
// cEnt entries of the kind do not fit the page's entry area.
std::vector<std::pair<node_id, node_info>> parse_nbt_leaf_entries(std::span<const std::uint8_t> bytes, const layout &l);
std::vector<std::pair<block_id, block_info>> parse_bbt_leaf_entries(std::span<const std::uint8_t> bytes,
                                                                    const layout &l);
// Non-leaf entries (BTENTRY): the key is btkey, cut to 32 bits for the NBT.
std::vector<std::pair<node_id, page_ref>> parse_nbt_nonleaf_entries(std::span<const std::uint8_t> bytes,
                                                                    const layout &l);
std::vector<std::pair<block_id, page_ref>> parse_bbt_nonleaf_entries(std::span<const std::uint8_t> bytes,
                                                                     const layout &l);

} // namespace fairport
