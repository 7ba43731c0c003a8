// The heap-on-node.
#include "connectors/pst/pstfile/heap.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/hnid_stream.h"

namespace fairport {

// Turns heap ids into byte ranges inside a node's pages and reads them. Construction tests the
// heap signature first and, through the delegating constructor, the client signature second, so a
// heap object exists only once its header has passed. size and both read overloads rely on
// find_allocation, which follows the page's map to a page, start and length. No lookup is kept, so
// repeated calls for one id parse the map again. open_stream gives out a device that shares
// ownership of the heap.
heap_impl::heap_impl(const node &n) : m_node(n) {
    const heap_header h = read_header();
    if (h.signature != heap_signature)
        throw sig_mismatch("invalid heap_sig", 0, m_node.get_id(), h.signature, heap_signature);
}

heap_impl::heap_impl(const node &n, std::uint8_t client_signature) : heap_impl(n) {
    const heap_header h = read_header();
    if (h.client_signature != client_signature)
        throw sig_mismatch("invalid client_sig", 0, m_node.get_id(), h.client_signature, client_signature);
}

heap_header heap_impl::read_header() const {
    const ulonglong total = m_node.size();
    if (total == 0)
        throw std::out_of_range("offset >= size()");
    if (total < heap_header_size)
        throw std::out_of_range("sizeof(T) + offset >= size()");
    std::uint8_t bytes[heap_header_size] = {};
    // A shorter read would leave zeros in the rest of the array, and these would parse as genuine
    // header fields, such as a root id of 0.
    if (m_node.read(std::span<std::uint8_t>(bytes), 0) != heap_header_size)
        throw database_corrupt("node " + std::to_string(m_node.get_id()) + ": heap header cut short");
    return parse_heap_header(bytes);
}

heap_id heap_impl::get_root_id() const { return read_header().root_id; }

std::uint8_t heap_impl::get_client_signature() const { return read_header().client_signature; }

// The split between page and index bits depends on the layout, so the node's database has to
// supply it.
std::uint32_t heap_impl::get_heap_page(heap_id id) const { return heap_id_page(id, m_node.get_db()->uses_4k_pages()); }

// Resolves in three steps: the page's first two bytes give the offset of its map, the map runs
// from there to the page's end, and two neighbouring map entries bound the allocation. Callers
// handle HID 0 themselves before coming here.
heap_impl::allocation heap_impl::find_allocation(heap_id id) const {
    allocation a;
    a.page = get_heap_page(id);
    const auto map_offset = m_node.read<std::uint16_t>(a.page, 0);
    const ulonglong page_size = m_node.get_page_size(a.page);
    // Has to come before the subtraction that sizes map_bytes: a 100-byte page with a map offset
    // of 200 would wrap to a huge vector size.
    if (page_size < map_offset) {
        // Diagnostics for whoever runs the library by hand; they never reach
        // the job log.
        std::printf("header.page_map_offset: %u\n", static_cast<unsigned>(map_offset));
        std::printf("get_heap_page(id): %u\n", a.page);
        std::printf("m_node.get_page_size(get_heap_page(id)): %u\n", static_cast<unsigned>(page_size));
        std::fflush(stdout);
        throw std::length_error("page_map_offset > node size");
    }
    std::vector<std::uint8_t> map_bytes(static_cast<std::size_t>(page_size - map_offset));
    if (m_node.read(map_bytes, a.page, map_offset) != map_bytes.size())
        throw database_corrupt("node " + std::to_string(m_node.get_id()) + ": heap page " + std::to_string(a.page) +
                               " map cut short");
    const heap_page_map map = parse_heap_page_map(map_bytes);
    const std::uint32_t index = heap_id_index(id, m_node.get_db()->uses_4k_pages());
    // Entry index + 1 is read below, which this bound keeps inside the vector: 3 allocations have
    // 4 offsets, so index 2 uses entries 2 and 3. An id whose index field is 0 arrives as 2047 or
    // 16383.
    if (index >= map.allocation_count)
        throw std::length_error("index > num_allocs");
    // A descending pair would give a wrapped size and a read outside the
    // allocation; an end past the page a read outside the page.
    const std::uint16_t start = map.offsets[index];
    const std::uint16_t end = map.offsets[index + 1];
    if (end < start || end > page_size)
        throw database_corrupt("node " + std::to_string(m_node.get_id()) + ": heap allocation " + std::to_string(id) +
                               " runs from " + std::to_string(start) + " to " + std::to_string(end) + " in a page of " +
                               std::to_string(page_size) + " bytes");
    // start is relative to the page, not to the node's whole data, so it is usable only together
    // with a.page.
    a.start = start;
    a.size = static_cast<std::size_t>(end - start);
    return a;
}

std::size_t heap_impl::size(heap_id id) const {
    if (id == 0)
        return 0;
    return find_allocation(id).size;
}

std::size_t heap_impl::read(std::span<std::uint8_t> buffer, heap_id id, std::size_t offset) const {
    // HID 0 becomes an empty allocation, so a non-empty buffer or a non-zero offset still raises
    // the errors below.
    const allocation a = id == 0 ? allocation{} : find_allocation(id);
    if (buffer.size() > a.size)
        throw std::length_error("buffer.size() > size()");
    if (offset > a.size)
        throw std::length_error("offset > size()");
    // Neither term exceeds a.size by now, so the sum cannot wrap. For a 10-byte allocation, 6
    // bytes at offset 5 pass the first two tests and fail here.
    if (buffer.size() + offset > a.size)
        throw std::length_error("size + offset > size()");
    // Only an empty buffer at offset 0 gets this far with size 0; returning here keeps HID 0 from
    // reading page 0 of the node.
    if (a.size == 0)
        return 0;
    return m_node.read(buffer, a.page, a.start + offset);
}

// Resolves the id twice, once for the size and once for the read; HID 0 gives an empty vector.
std::vector<std::uint8_t> heap_impl::read(heap_id id) const {
    std::vector<std::uint8_t> bytes(size(id));
    read(bytes, id, 0);
    return bytes;
}

hnid_stream_device heap_impl::open_stream(heap_id id) { return hnid_stream_device(0, id, shared_from_this()); }

} // namespace fairport
