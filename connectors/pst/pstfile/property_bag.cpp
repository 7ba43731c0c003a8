// Property contexts.
#include "connectors/pst/pstfile/property_bag.h"

#include <span>
#include <string>

#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

// Opens a node's heap as a property context and answers queries by looking up the property id in
// the tree at the heap's root. The tree is opened from the heap, so m_heap has to be initialised
// before m_tree. The small fixed-size readers cut the entry's 4-byte field to width, while value_8
// and the variable-size readers take that field as an HNID and go to the heap or to a subnode. The
// value readers do not look at the stored type, so callers pick the one that fits type_of.
property_bag::property_bag(const node &n)
    : m_heap(std::make_shared<heap_impl>(n, heap_client_property_context)),
      m_tree(open_bth<prop_id, disk::prop_entry>(m_heap, m_heap->get_root_id())) {}

const disk::prop_entry &property_bag::entry(prop_id id) const { return m_tree->lookup(id); }

std::vector<prop_id> property_bag::list_props() const {
    std::vector<prop_id> ids;
    btree_iterator<prop_id, disk::prop_entry> it;
    for (m_tree->first(it); !it.at_end(); it.advance())
        ids.push_back(it.key());
    return ids;
}

prop_type property_bag::type_of(prop_id id) const { return entry(id).type; }

// Uses find, which gives null for an absent id, where entry() would raise.
bool property_bag::has_prop(prop_id id) const { return m_tree->find(id) != nullptr; }

std::size_t property_bag::value_size(prop_id id) const {
    const std::uint32_t hnid = entry(id).id;
    // An HNID of 0x60 has its low five bits clear and names a heap allocation; 0x671 leaves 0x11
    // and names a subnode. HNID 0 takes the heap branch.
    if (hnid_is_heap_id(hnid))
        return m_heap->size(hnid);
    return static_cast<std::size_t>(get_node().lookup(hnid).size());
}

hnid_stream_device property_bag::open_value_stream(prop_id id) const {
    const std::uint32_t hnid = entry(id).id;
    if (hnid_is_heap_id(hnid))
        return m_heap->open_stream(hnid);
    return hnid_stream_device(0, get_node().lookup(hnid));
}

std::uint8_t property_bag::value_1(prop_id id) const { return static_cast<std::uint8_t>(entry(id).id); }

std::uint16_t property_bag::value_2(prop_id id) const { return static_cast<std::uint16_t>(entry(id).id); }

std::uint32_t property_bag::value_4(prop_id id) const { return entry(id).id; }

std::uint64_t property_bag::value_8(prop_id id) const {
    const std::uint32_t hnid = entry(id).id;
    std::uint8_t bytes[8] = {};
    std::size_t got = 0;
    if (hnid_is_heap_id(hnid)) {
        // A value that is too short is not read at all: got stays 0 and both branches share the
        // one error below. A longer value gives its first 8 bytes.
        if (m_heap->size(hnid) >= sizeof bytes)
            got = m_heap->read(std::span<std::uint8_t>(bytes), hnid, 0);
    } else {
        const node value = get_node().lookup(hnid);
        if (value.size() >= sizeof bytes)
            got = value.read(std::span<std::uint8_t>(bytes), 0);
    }
    if (got != sizeof bytes)
        throw database_corrupt("property " + std::to_string(id) + ": an 8-byte value holds fewer than 8 bytes");
    return read_u64(bytes, 0);
}

std::vector<std::uint8_t> property_bag::value_bytes(prop_id id) const {
    const std::uint32_t hnid = entry(id).id;
    if (hnid_is_heap_id(hnid))
        return m_heap->read(hnid);
    const node value = get_node().lookup(hnid);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(value.size()));
    // The buffer was sized, and zeroed, from the subnode's stated size, so a short read would
    // otherwise pass off trailing zeros as data.
    if (value.read(bytes, 0) != bytes.size())
        throw database_corrupt("property " + std::to_string(id) + ": subnode " + std::to_string(hnid) +
                               " holds fewer bytes than its size");
    return bytes;
}

} // namespace fairport
