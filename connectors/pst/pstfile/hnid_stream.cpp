// Streams over heap allocations and node data.
#include "connectors/pst/pstfile/hnid_stream.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

namespace fairport {

// Serves a heap allocation or a node's data as one seekable byte source. m_is_heap, fixed at
// construction, picks the source and which of the two positions read and seek move. Holding the
// shared pointer keeps the heap alive as long as the device. m_node is initialised from the member
// m_heap, not from the parameter, which has been moved from by then.
hnid_stream_device::hnid_stream_device(std::int64_t position, heap_id id, std::shared_ptr<heap_impl> heap)
    : m_hid_pos(position), m_hid(id), m_heap(std::move(heap)), m_node_pos(0), m_node(m_heap->get_node()),
      m_is_heap(true) {}

hnid_stream_device::hnid_stream_device(std::int64_t position, const node &n)
    : m_hid_pos(0), m_hid(0), m_node_pos(position), m_node(n), m_is_heap(false) {}

std::int64_t hnid_stream_device::total_size() const {
    return static_cast<std::int64_t>(m_is_heap ? m_heap->size(m_hid) : m_node.size());
}

std::streamsize hnid_stream_device::read(char *destination, std::streamsize count) {
    if (count <= 0)
        return 0;
    if (m_is_heap) {
        if (m_hid == 0)
            return -1;
        const std::int64_t total = total_size();
        if (m_hid_pos >= total)
            return -1;
        // heap_impl::read throws when a request passes the allocation's end, so the count is
        // trimmed first: at position 8 of 10 bytes, a request for 4 becomes 2.
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(count, total - m_hid_pos));
        std::vector<std::uint8_t> bytes(wanted);
        const std::size_t got = m_heap->read(bytes, m_hid, static_cast<std::size_t>(m_hid_pos));
        std::memcpy(destination, bytes.data(), got);
        m_hid_pos += static_cast<std::int64_t>(got);
        return static_cast<std::streamsize>(got);
    }
    const std::size_t got = m_node.read(
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t *>(destination), static_cast<std::size_t>(count)),
        static_cast<ulonglong>(m_node_pos));
    m_node_pos += static_cast<std::int64_t>(got);
    // The stream library takes -1 as the end, so a node read that delivers nothing must not return
    // 0.
    return got == 0 ? -1 : static_cast<std::streamsize>(got);
}

std::streampos hnid_stream_device::seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction) {
    const std::int64_t total = total_size();
    // A reference, so the clamped result below lands in the position that read uses for this
    // source.
    std::int64_t &position = m_is_heap ? m_hid_pos : m_node_pos;
    std::int64_t base = 0;
    if (direction == std::ios_base::cur)
        base = position;
    else if (direction == std::ios_base::end)
        base = total;
    std::int64_t target = 0;
    // A sum beyond 64 bits goes to the end that the offset points towards, as clamping would do.
    // Without overflow, with 100 bytes in total, 120 back from the end gives -20 and becomes 0.
    if (__builtin_add_overflow(base, static_cast<std::int64_t>(offset), &target))
        target = offset < 0 ? 0 : total;
    position = std::clamp<std::int64_t>(target, 0, total);
    return std::streampos(static_cast<std::streamoff>(position));
}

} // namespace fairport
