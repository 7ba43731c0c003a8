// XBLOCK, XXBLOCK, SLBLOCK and SIBLOCK.
#include "connectors/pst/pstfile/internal_block_format.h"

#include <string>

#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

namespace {

// Decodes the blocks that link other blocks into trees: lists of child BIDs for node data, and
// leaf or non-leaf entries for subnodes. The three list parsers first pass through checked_count,
// so their loops can index the data without further bounds tests. The block id serves only to name
// the block in errors. Type and level bytes are not validated here: a caller picks the parser,
// with internal_block_type and internal_block_level to tell it what the block claims to be.
constexpr std::size_t extended_children_offset = 8;

// cEnt, after checking that cEnt entries of `entry_size` bytes from `first`
// fit the block's data.
std::size_t checked_count(std::span<const std::uint8_t> data, std::size_t first, std::size_t entry_size, block_id id,
                          const char *what) {
    // Protects the subtraction below from wrapping. As first is 4 or 8 in the callers here, it
    // also ensures that the count at bytes 2 and 3 is present.
    if (data.size() < first)
        throw unexpected_block("block " + std::to_string(id) + ": " + what + " shorter than its header", id);
    const std::size_t count = read_u16(data, 2);
    // Dividing the room rounds down, so a partial last entry does not count: 44 bytes with first 8
    // and 8-byte entries hold 4 entries, and a count of 5 is refused.
    if (count > (data.size() - first) / entry_size)
        throw unexpected_block("block " + std::to_string(id) + ": " + what + " of " + std::to_string(count) +
                                   " entries overflows its " + std::to_string(data.size()) + " bytes",
                               id);
    return count;
}

} // namespace

// Requires both header bytes although it returns just the first, so data accepted here is also
// long enough for internal_block_level.
std::uint8_t internal_block_type(std::span<const std::uint8_t> data, block_id id) {
    if (data.size() < 2)
        throw unexpected_block("block " + std::to_string(id) + ": internal block shorter than its header", id);
    return data[0];
}

std::uint8_t internal_block_level(std::span<const std::uint8_t> data, block_id id) {
    if (data.size() < 2)
        throw unexpected_block("block " + std::to_string(id) + ": internal block shorter than its header", id);
    return data[1];
}

// The level decides what the children are, data blocks or further extended blocks, so a caller
// must look at it before following them. total_size is passed on as stored, without comparison
// with the children.
extended_block_contents parse_extended_block(std::span<const std::uint8_t> data, const layout &l, block_id id) {
    const std::size_t count = checked_count(data, extended_children_offset, l.bid_width, id, "extended block");
    extended_block_contents contents;
    contents.btype = data[0];
    contents.level = data[1];
    contents.total_size = read_u32(data, 4);
    contents.children.reserve(count);
    // Child 2 is read at 8 + 2 * 4 = 16 in the ANSI layout and at 8 + 2 * 8 = 24 in the others.
    for (std::size_t i = 0; i < count; ++i)
        contents.children.push_back(read_le(data, extended_children_offset + i * l.bid_width, l.bid_width));
    return contents;
}

std::vector<std::pair<node_id, subnode_info>> parse_subnode_leaf_entries(std::span<const std::uint8_t> data,
                                                                         const layout &l, block_id id) {
    const std::size_t count = checked_count(data, l.subnode_entries_offset, l.slentry_size, id, "SLBLOCK");
    const std::size_t w = l.bid_width;
    std::vector<std::pair<node_id, subnode_info>> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Entry 1 starts at 4 + 12 = 16 in the ANSI layout, with fields at 16, 20 and 24; in the
        // others it starts at 8 + 24 = 32, with fields at 32, 40 and 48.
        const std::size_t at = l.subnode_entries_offset + i * l.slentry_size;
        subnode_info info;
        // The NID takes up a full bid_width field on disk, so the next field starts w bytes on,
        // whatever the size of node_id.
        info.id = static_cast<node_id>(read_le(data, at, w));
        info.data_bid = read_le(data, at + w, w);
        info.sub_bid = read_le(data, at + 2 * w, w);
        // Entries keep their order on disk, and a repeated NID stays repeated; a caller that needs
        // sorted or unique keys has to see to it.
        entries.emplace_back(info.id, info);
    }
    return entries;
}

// Works like the leaf parser, but an entry has two fields instead of three: the second names a
// child block of the subnode tree, not a subnode's data. A count of 0 gives an empty vector.
std::vector<std::pair<node_id, block_id>> parse_subnode_nonleaf_entries(std::span<const std::uint8_t> data,
                                                                        const layout &l, block_id id) {
    const std::size_t count = checked_count(data, l.subnode_entries_offset, l.sientry_size, id, "SIBLOCK");
    const std::size_t w = l.bid_width;
    std::vector<std::pair<node_id, block_id>> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // In the Unicode layout entry 2 starts at 8 + 2 * 16 = 40, so its child BID is read at 48.
        const std::size_t at = l.subnode_entries_offset + i * l.sientry_size;
        entries.emplace_back(static_cast<node_id>(read_le(data, at, w)), read_le(data, at + w, w));
    }
    return entries;
}

} // namespace fairport
