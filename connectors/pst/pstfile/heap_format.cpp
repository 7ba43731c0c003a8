// HNHDR, HNPAGEMAP and heap ids.
#include "connectors/pst/pstfile/heap_format.h"

#include <string>

#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

// Decodes the heap header, the heap ids and the page maps from little-endian bytes. An id is split
// into a page number and an index into that page's map, where entries index and index + 1 bound
// the allocation. The map parser checks room for the offsets but not their order, which is left to
// the code that uses them.
heap_header parse_heap_header(std::span<const std::uint8_t> bytes) {
    heap_header h;
    h.page_map_offset = read_u16(bytes, 0);
    h.signature = read_u8(bytes, 2);
    h.client_signature = read_u8(bytes, 3);
    h.root_id = read_u32(bytes, 4);
    return h;
}

std::uint32_t heap_id_page(heap_id id, bool four_k_pages) { return four_k_pages ? id >> 19 : id >> 16; }

std::uint32_t heap_id_index(heap_id id, bool four_k_pages) {
    const std::uint32_t mask = four_k_pages ? 0x3FFF : 0x7FF;
    // The mask also removes the page bits: PST id 0x10040 is page 1, and 0x802 - 1 = 0x801 masks
    // to index 1.
    return ((id >> 5) - 1) & mask;
}

heap_page_map parse_heap_page_map(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4)
        throw database_corrupt("heap page map of " + std::to_string(bytes.size()) +
                               " bytes cannot hold its 4-byte head");
    heap_page_map map;
    map.allocation_count = read_u16(bytes, 0);
    const std::size_t entries = std::size_t{map.allocation_count} + 1;
    // The head check above keeps the subtraction from wrapping. A map of 3 allocations needs 4
    // offsets, so at least 4 + 8 = 12 bytes.
    if (entries * 2 > bytes.size() - 4)
        throw database_corrupt("heap page map of " + std::to_string(bytes.size()) + " bytes cannot hold the " +
                               std::to_string(entries) + " offsets of its " + std::to_string(map.allocation_count) +
                               " allocations");
    map.offsets.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i)
        map.offsets.push_back(read_u16(bytes, 4 + 2 * i));
    return map;
}

} // namespace fairport
