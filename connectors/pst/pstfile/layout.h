// The three on-disk layouts the library reads, as data: the ANSI PST and
// Unicode PST layouts of [MS-PST] and the 4 KB-page OST layout. Every
// structure reader takes one of these instead of branching on the layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fairport {

struct layout {
    const char *name;      // "ANSI", "Unicode", "OST 4K"
    bool four_k_pages;     // the 4 KB-page OST layout
    std::size_t bid_width; // 4 or 8 bytes for a BID, page BID, file offset or NID field on disk

    // The file header.
    std::size_t header_size;     // bytes read from offset 0
    std::size_t eof_offset;      // ROOT ibFileEof
    std::size_t nbt_root_offset; // ROOT BREFNBT (page BID, then offset)
    std::size_t bbt_root_offset; // ROOT BREFBBT
    std::size_t crypt_offset;    // bCryptMethod
    bool has_full_crc;           // dwCRCFull at 524 over offsets 8 to 523

    // B-tree pages.
    std::size_t page_size;
    std::size_t page_entry_area;     // bytes of rgentries
    std::size_t page_count_offset;   // cEnt
    std::size_t page_count_width;    // 1 or 2 bytes
    std::size_t page_level_offset;   // cLevel
    std::size_t page_trailer_offset; // ptype; ptypeRepeat follows, then wSig
    std::size_t page_bid_offset;
    std::size_t nbt_leaf_entry_size;
    std::size_t bbt_leaf_entry_size;
    std::size_t nonleaf_entry_size;

    // Blocks.
    std::size_t block_trailer_size;
    std::size_t block_alignment;
    std::size_t max_block_stretch;      // aligned stretch: data, padding, trailer
    std::size_t max_block_data;         // largest stored size, also the page size of a node's data
    std::size_t bids_per_xblock;        // BIDs per XBLOCK in the paging arithmetic
    std::size_t subnode_entries_offset; // first SLENTRY/SIENTRY
    std::size_t slentry_size;
    std::size_t sientry_size;
};

inline constexpr layout ansi_layout{
    "ANSI", false, 4,  512, 168, 184, 192, 461,  false, 512,  496, 496, 1, 499,
    500,    504,   16, 12,  12,  12,  64,  8192, 8180,  1019, 4,   12,  8,
};

inline constexpr layout unicode_layout{
    "Unicode", false, 8,  568, 184, 216, 232, 513,  true, 512,  488, 488, 1,  491,
    496,       504,   32, 24,  24,  16,  64,  8192, 8176, 1021, 8,   24,  16,
};

inline constexpr layout ost4k_layout{
    "OST 4K", true, 8,  568, 184, 216, 232, 513,   true,  4096, 4056, 4056, 2,  4061,
    4072,     4080, 32, 24,  24,  24,  512, 65536, 65512, 8188, 8,    24,   16,
};

// The layout of a database_impl instance: T is the on-disk BID type
// (unsigned int for ANSI, unsigned long long otherwise), FourK selects the
// 4 KB-page OST layout.
template <typename T, int FourK>
constexpr const layout &layout_of() {
    if constexpr (FourK != 0)
        return ost4k_layout;
    else if constexpr (sizeof(T) == 4)
        return ansi_layout;
    else
        return unicode_layout;
}

} // namespace fairport
