// The heap-on-node: a node's data read as [MS-PST]'s HN, whose allocations
// are named by heap ids (HIDs). Property contexts, table contexts and the
// B-trees inside them (bth.h) keep their items here. Nothing is cached: each
// resolution reads the page's map again through the node, whose blocks stay
// in memory after the first read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "connectors/pst/pstfile/heap_format.h"
#include "connectors/pst/pstfile/node.h"

namespace fairport {

class hnid_stream_device;

class heap_impl : public std::enable_shared_from_this<heap_impl> {
public:
    // Opens `n` as a heap. Raises std::out_of_range "offset >= size()" for
    // empty data and "sizeof(T) + offset >= size()" for data shorter than
    // the 12-byte header, and sig_mismatch "invalid heap_sig" (location 0,
    // the node's NID as id, computed() the byte found, stored() 0xEC) when
    // bSig is not 0xEC.
    explicit heap_impl(const node &n);
    // The same, and requires bClientSig to be `client_signature` (0xBC for
    // a property context, 0x7C for a table context): else sig_mismatch
    // "invalid client_sig" with the byte found and the one expected.
    heap_impl(const node &n, std::uint8_t client_signature);

    // hidUserRoot: the HID of the client's root structure (the header is
    // read again, with the opening's size errors).
    heap_id get_root_id() const;
    // bClientSig.
    std::uint8_t get_client_signature() const;
    // The page that holds allocation `id`.
    std::uint32_t get_heap_page(heap_id id) const;

    // The byte size of allocation `id`, 0 for HID 0. Raises
    //  - the node's errors for a page it lacks or a page under 2 bytes,
    //  - std::length_error "page_map_offset > node size" for a page shorter
    //    than its ibHnpm (after three diagnostic lines on standard output),
    //  - database_corrupt for a page map too short for its head and offsets,
    //    and for an allocation whose end lies before its start or past its
    //    page,
    //  - std::length_error "index > num_allocs" for an index not below cAlloc.
    std::size_t size(heap_id id) const;
    // Fills all of `buffer` from allocation `id`, `offset` bytes into it;
    // returns the count. Raises size()'s errors, then std::length_error
    // "buffer.size() > size()", "offset > size()" or "size + offset > size()"
    // in that order.
    std::size_t read(std::span<std::uint8_t> buffer, heap_id id, std::size_t offset) const;
    // The whole allocation `id`.
    std::vector<std::uint8_t> read(heap_id id) const;
    // A stream device over allocation `id` from position 0 that holds this
    // heap; this heap must be held by a std::shared_ptr (std::bad_weak_ptr
    // otherwise).
    hnid_stream_device open_stream(heap_id id);

    const node &get_node() const { return m_node; }

private:
    struct allocation {
        unsigned page = 0;
        std::size_t start = 0;
        std::size_t size = 0;
    };
    heap_header read_header() const;
    allocation find_allocation(heap_id id) const;

    node m_node;
};

} // namespace fairport
