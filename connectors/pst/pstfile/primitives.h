// The identifiers and records of the PST/OST file library (namespace
// fairport): node and block ids, and the node, block and page references the
// database hands between its layers. All are plain values in memory; the
// on-disk forms are read by the structure files (header, page, block).
#pragma once

#include <cstdint>

namespace fairport {

// A node id: 32 bits in every layout.
using node_id = std::uint32_t;
// A block id: 64 bits in memory in every layout; the ANSI layout's 32-bit ids
// are zero-extended. Bit 1 marks an internal block, 0 means "no block".
using block_id = std::uint64_t;
// A file offset or size: 64 bits in every layout.
using ulonglong = std::uint64_t;

// One node B-tree leaf entry.
struct node_info {
    node_id id = 0;
    block_id data_bid = 0;
    block_id sub_bid = 0;
    node_id parent_id = 0;
    bool operator==(const node_info &) const = default;
};

// One block B-tree leaf entry. `size` is the stored size (the bytes before
// the block trailer); `inflated_size` is the size of the data after
// inflation, equal to `size` outside the 4 KB-page OST layout.
struct block_info {
    block_id id = 0;
    ulonglong address = 0;
    std::uint16_t size = 0;
    std::uint16_t inflated_size = 0;
    std::uint16_t ref_count = 0;
    bool operator==(const block_info &) const = default;
};

// Where a B-tree page lies: its page id and file offset.
struct page_ref {
    block_id bid = 0;
    ulonglong ib = 0;
    bool operator==(const page_ref &) const = default;
};

// One subnode leaf entry.
struct subnode_info {
    node_id id = 0;
    block_id data_bid = 0;
    block_id sub_bid = 0;
    bool operator==(const subnode_info &) const = default;
};

// True for an internal block (XBLOCK, XXBLOCK, SLBLOCK, SIBLOCK).
constexpr bool bid_is_internal(block_id bid) { return (bid & 2) != 0; }

} // namespace fairport
