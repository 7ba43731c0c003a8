// Heaps and BTHs of a fuzz run.
#include "connectors/pst/pstfile/fuzz/walk_heaps.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "connectors/pst/pstfile/bth.h"
#include "connectors/pst/pstfile/heap.h"
#include "connectors/pst/pstfile/hnid_stream.h"

namespace fairport::fuzz {

namespace {

// Bounds that keep one run short on a damaged file.
constexpr int max_nodes = 2000;
constexpr unsigned max_pages = 16;
constexpr unsigned max_allocations = 64;
constexpr int max_values = 5000;

// K and V must fit the key and entry sizes the BTH header declares; walk_table_rows relies on a
// misfit throwing a logic_error.
template <typename K, typename V>
void walk_bth(const std::shared_ptr<heap_impl> &heap, heap_id header) {
    auto root = open_bth<K, V>(heap, header);
    btree_iterator<K, V> it;
    root->first(it);
    // Each key goes back through a search from the root, so both the iterator and the lookup path
    // run; the step limit ends a walk that damaged nodes lead in circles.
    for (int steps = 0; !it.at_end() && steps < max_values; ++steps) {
        (void)root->lookup(it.key());
        it.advance();
    }
}

// Every allocation of the first pages, until a page's map ends.
void read_allocations(const std::shared_ptr<heap_impl> &heap, bool four_k_pages) {
    const unsigned pages = std::min(heap->get_node().get_page_count(), max_pages);
    for (unsigned page = 0; page < pages; ++page) {
        // Allocation indexes in a heap id count from 1.
        for (unsigned index = 1; index <= max_allocations; ++index) {
            // Page 2, index 3 gives 0x20060 with the 16-bit shift and 0x100060 with the 19-bit
            // shift of 4K pages; the low five bits stay 0, the type of a heap id.
            const heap_id id = (page << (four_k_pages ? 19 : 16)) | (index << 5);
            try {
                (void)heap->read(id);
            } catch (const std::length_error &) {
                // Leaves this page only; any other exception skips one allocation and the next
                // index is tried.
                break;
            } catch (const std::exception &) {
            }
        }
    }
}

void stream_root(const std::shared_ptr<heap_impl> &heap) {
    hnid_stream_device device = heap->open_stream(heap->get_root_id());
    char buffer[512];
    while (device.read(buffer, sizeof buffer) > 0) {
    }
    device.seek(-3, std::ios_base::end);
    (void)device.read(buffer, sizeof buffer);
}

void walk_table_rows(const std::shared_ptr<heap_impl> &heap) {
    // TCINFO keeps the row index's HID at offset 10.
    const std::vector<std::uint8_t> info = heap->read(heap->get_root_id());
    // The four bytes at offsets 10 to 13 need at least 14 bytes.
    if (info.size() < 14)
        return;
    // Little-endian: bytes 40 00 01 00 give 0x00010040. The cast keeps a top byte of 0x80 or more
    // out of an int's sign bit.
    const heap_id rows = info[10] | info[11] << 8 | info[12] << 16 | static_cast<heap_id>(info[13]) << 24;
    try {
        walk_bth<std::uint32_t, std::uint32_t>(heap, rows);
    } catch (const std::logic_error &) {
        // Row indexes are four bytes wide in Unicode files and two in ANSI files, so the narrow
        // form is the second try.
        walk_bth<std::uint32_t, std::uint16_t>(heap, rows);
    }
}

} // namespace

int walk_heaps(db_context &db) {
    int heaps = 0;
    try {
        btree_iterator<node_id, node_info> it;
        db.read_nbt_root()->first(it);
        // The inner try lets a failed node pass to the next one, while an error from advance()
        // itself ends the walk with the count so far.
        for (int steps = 0; !it.at_end() && steps < max_nodes; ++steps, it.advance()) {
            try {
                auto heap = std::make_shared<heap_impl>(db.open_node(it.key()));
                // Counted as soon as it opens, so a later failure in its allocations, stream or
                // BTH does not lower the result.
                ++heaps;
                read_allocations(heap, db.uses_4k_pages());
                stream_root(heap);
                if (heap->get_client_signature() == heap_client_property_context)
                    walk_bth<std::uint16_t, disk::prop_entry>(heap, heap->get_root_id());
                else if (heap->get_client_signature() == heap_client_table_context)
                    walk_table_rows(heap);
            } catch (const std::exception &) {
            }
        }
    } catch (const std::exception &) {
    }
    return heaps;
}

} // namespace fairport::fuzz
