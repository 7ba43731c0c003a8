// The on-disk structures of a heap-on-node ([MS-PST] HN): the header at the
// start of the heap's first page (HNHDR), the page map of each page
// (HNPAGEMAP) and the heap ids (HIDs) that name allocations. Works on bytes
// only; the heap (heap.h) reads them through its node. Every count and
// offset is checked against the bytes before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fairport {

// A heap id: bits 0-4 a type (ignored), then a 1-based allocation index and
// the page number; the widths depend on the layout.
using heap_id = std::uint32_t;

// HNHDR, the 12 bytes at offset 0 of the heap's data.
struct heap_header {
    std::uint16_t page_map_offset = 0; // ibHnpm
    std::uint8_t signature = 0;        // bSig, 0xEC
    std::uint8_t client_signature = 0; // bClientSig
    heap_id root_id = 0;               // hidUserRoot
};

inline constexpr std::size_t heap_header_size = 12;
inline constexpr std::uint8_t heap_signature = 0xEC;
// The client signatures of the heaps that this library opens.
inline constexpr std::uint8_t heap_client_property_context = 0xBC;
inline constexpr std::uint8_t heap_client_table_context = 0x7C;

// Parses HNHDR from at least heap_header_size bytes.
heap_header parse_heap_header(std::span<const std::uint8_t> bytes);

// The page number of `id`: its bits from 16 (ANSI and Unicode PST) or from
// 19 (the 4 KB-page OST layout, whose allocation index is 14 bits wide).
std::uint32_t heap_id_page(heap_id id, bool four_k_pages);
// The zero-based allocation index of `id` within its page:
// ((id >> 5) - 1) masked to 11 bits (PST) or 14 bits (4 KB-page OST). An
// index field of 0 wraps to the mask, which no page map reaches.
std::uint32_t heap_id_index(heap_id id, bool four_k_pages);

// HNPAGEMAP: cAlloc and the cAlloc + 1 start offsets of the page's
// allocations (entry i + 1 ends allocation i).
struct heap_page_map {
    std::uint16_t allocation_count = 0; // cAlloc
    std::vector<std::uint16_t> offsets; // rgibAlloc, allocation_count + 1 entries
};

// Parses the page map from `bytes` (the page from ibHnpm to its end).
// Raises database_corrupt when the bytes cannot hold its 4-byte head and
// the cAlloc + 1 offsets it announces.
heap_page_map parse_heap_page_map(std::span<const std::uint8_t> bytes);

} // namespace fairport
