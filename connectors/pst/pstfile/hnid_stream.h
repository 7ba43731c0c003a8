// A seekable input device (Boost.Iostreams) over one heap allocation or over
// the whole data of a node: how property values and table rows too large for
// a heap (kept in subnodes) are read as streams. Wrap it in hnid_stream or
// hnid_stream_buffer.
#pragma once

#include <cstdint>
#include <ios>
#include <memory>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>
#include <boost/iostreams/stream.hpp>
#include <boost/iostreams/stream_buffer.hpp>

#include "connectors/pst/pstfile/heap.h"
#include "connectors/pst/pstfile/node.h"

namespace fairport {

class hnid_stream_device {
public:
    typedef char char_type;
    struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag {};

    // Reads allocation `id` of `heap` from `position` on.
    hnid_stream_device(std::int64_t position, heap_id id, std::shared_ptr<heap_impl> heap);
    // Reads the whole data of `n` from `position` on.
    hnid_stream_device(std::int64_t position, const node &n);

    // Copies up to `count` bytes to `destination` and moves on; returns the
    // count, or -1 at the end (always for HID 0). Errors of the heap or node
    // pass through; they are never turned into an end of stream.
    std::streamsize read(char *destination, std::streamsize count);
    // Moves to `offset` from the beginning, the current position or the end;
    // a position before the start becomes 0 and one past the end the end.
    // Returns the new position.
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction);

private:
    std::int64_t total_size() const;

    std::int64_t m_hid_pos;
    heap_id m_hid;
    std::shared_ptr<heap_impl> m_heap;
    std::int64_t m_node_pos;
    node m_node;
    bool m_is_heap;
};

using hnid_stream = boost::iostreams::stream<hnid_stream_device>;
using hnid_stream_buffer = boost::iostreams::stream_buffer<hnid_stream_device>;

} // namespace fairport
