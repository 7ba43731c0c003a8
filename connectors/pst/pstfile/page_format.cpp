// B-tree page trailers and entries.
#include "connectors/pst/pstfile/page_format.h"

#include <string>

#include "connectors/pst/pstfile/crc.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

namespace {

// The number of entries, after checking that they fit the entry area.
std::size_t checked_entry_count(std::span<const std::uint8_t> bytes, const layout &l, std::size_t entry_size) {
    // The width of the count field comes from the layout, as its offset does, so one reader serves
    // every page format.
    const std::size_t count = read_le(bytes, l.page_count_offset, l.page_count_width);
    // Dividing the area, instead of multiplying the count, rounds down to whole entries. With a
    // 100-byte area and 24-byte entries, 100 / 24 = 4, so a count of 5 is refused. Once this
    // passes, entry i ends at or before the end of the area for each i below count, and the
    // parsers' loops need no bounds test of their own.
    if (count > l.page_entry_area / entry_size)
        throw database_corrupt("B-tree page with " + std::to_string(count) + " entries of " +
                               std::to_string(entry_size) + " bytes overflows its " +
                               std::to_string(l.page_entry_area) + "-byte entry area");
    return count;
}

// Both B-trees share this entry form: three fields of bid_width bytes holding the key, the child's
// page id and its file offset. K only decides how much of the key is kept.
template <typename K>
std::vector<std::pair<K, page_ref>> parse_nonleaf_entries(std::span<const std::uint8_t> bytes, const layout &l) {
    const std::size_t count = checked_entry_count(bytes, l, l.nonleaf_entry_size);
    const std::size_t w = l.bid_width;
    std::vector<std::pair<K, page_ref>> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * l.nonleaf_entry_size;
        // The key takes a full bid_width on disk, and the cast keeps its low bits when K is
        // narrower: 0x100000021 becomes 0x21 for a node_id. The braces fill page_ref in member
        // order, bid before ib, which is also the disk order.
        entries.emplace_back(static_cast<K>(read_le(bytes, at, w)),
                             page_ref{read_le(bytes, at + w, w), read_le(bytes, at + 2 * w, w)});
    }
    return entries;
}

} // namespace

void check_page_trailer(std::span<const std::uint8_t> bytes, const page_ref &ref, const layout &l) {
    // The size comes first because each later check reads at a fixed offset near the trailer and
    // relies on a whole page.
    if (bytes.size() != l.page_size)
        throw database_corrupt("B-tree page of the wrong size");
    if (read_le(bytes, l.page_bid_offset, l.bid_width) != ref.bid)
        throw unexpected_page("wrong page id");
    const std::uint8_t ptype = read_u8(bytes, l.page_trailer_offset);
    if (ptype != read_u8(bytes, l.page_trailer_offset + 1))
        throw database_corrupt("ptype != ptype repeat?");
    // The signature is computed from the offset and id the page was asked for, not from the page's
    // own bytes. A page with the right id that was written for another offset is therefore caught
    // here, after the id check has passed.
    const std::uint16_t computed = compute_signature(ref.ib, ref.bid);
    const std::uint16_t stored = read_u16(bytes, l.page_trailer_offset + 2);
    if (computed != stored)
        throw sig_mismatch("page sig mismatch", ref.ib, ref.bid, computed, stored);
}

std::uint8_t page_type(std::span<const std::uint8_t> bytes, const layout &l) {
    return read_u8(bytes, l.page_trailer_offset);
}

std::uint8_t page_level(std::span<const std::uint8_t> bytes, const layout &l) {
    return read_u8(bytes, l.page_level_offset);
}

std::vector<std::pair<node_id, node_info>> parse_nbt_leaf_entries(std::span<const std::uint8_t> bytes,
                                                                  const layout &l) {
    const std::size_t count = checked_entry_count(bytes, l, l.nbt_leaf_entry_size);
    const std::size_t w = l.bid_width;
    std::vector<std::pair<node_id, node_info>> entries;
    entries.reserve(count);
    // Fields follow each other at multiples of the id width, with a 4-byte parent last: offsets 0,
    // 8, 16 and 24 for 8-byte ids, or 0, 4, 8 and 12 for 4-byte ids.
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * l.nbt_leaf_entry_size;
        node_info info;
        // A node id is 32 bits but is stored in a field of bid_width bytes, so the high half of an
        // 8-byte field is dropped.
        info.id = static_cast<node_id>(read_le(bytes, at, w));
        info.data_bid = read_le(bytes, at + w, w);
        info.sub_bid = read_le(bytes, at + 2 * w, w);
        info.parent_id = read_u32(bytes, at + 3 * w);
        entries.emplace_back(info.id, info);
    }
    return entries;
}

std::vector<std::pair<block_id, block_info>> parse_bbt_leaf_entries(std::span<const std::uint8_t> bytes,
                                                                    const layout &l) {
    const std::size_t count = checked_entry_count(bytes, l, l.bbt_leaf_entry_size);
    const std::size_t w = l.bid_width;
    std::vector<std::pair<block_id, block_info>> entries;
    entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * l.bbt_leaf_entry_size;
        block_info info;
        info.id = read_le(bytes, at, w);
        info.address = read_le(bytes, at + w, w);
        info.size = read_u16(bytes, at + 2 * w);
        // The 4 KB layout puts the inflated size between the stored size and the reference count.
        // With 8-byte ids the count is thus at offset 20 there and at 18 elsewhere.
        if (l.four_k_pages) {
            info.inflated_size = read_u16(bytes, at + 2 * w + 2);
            info.ref_count = read_u16(bytes, at + 2 * w + 4);
        } else {
            // Filled in for the other layouts too, so that readers of inflated_size need not ask
            // which layout they have.
            info.inflated_size = info.size;
            info.ref_count = read_u16(bytes, at + 2 * w + 2);
        }
        entries.emplace_back(info.id, info);
    }
    return entries;
}

std::vector<std::pair<node_id, page_ref>> parse_nbt_nonleaf_entries(std::span<const std::uint8_t> bytes,
                                                                    const layout &l) {
    return parse_nonleaf_entries<node_id>(bytes, l);
}

std::vector<std::pair<block_id, page_ref>> parse_bbt_nonleaf_entries(std::span<const std::uint8_t> bytes,
                                                                     const layout &l) {
    return parse_nonleaf_entries<block_id>(bytes, l);
}

} // namespace fairport
