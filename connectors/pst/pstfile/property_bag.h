// A property context ([MS-PST] PC): the properties of a folder, message or
// attachment, kept in a BTH of 2-byte ids and 6-byte entries inside the
// node's heap (client signature 0xBC). Each entry holds the type word and a
// 4-byte field: the value itself for fixed-size types of at most 4 bytes,
// else an HNID, a heap id when its low five bits are 0 and a subnode id
// otherwise. Values are read on demand; a copy shares the same tree.
#pragma once

#include <memory>

#include "connectors/pst/pstfile/bth.h"
#include "connectors/pst/pstfile/heap.h"
#include "connectors/pst/pstfile/node.h"
#include "connectors/pst/pstfile/property_object.h"

namespace fairport {

class property_bag : public const_property_object {
public:
    // Opens `n` as a property context: the heap's errors (heap.h) with
    // client signature 0xBC, then the BTH's (bth.h) with 2-byte keys and
    // 6-byte entries.
    explicit property_bag(const node &n);

    std::vector<prop_id> list_props() const override;
    prop_type type_of(prop_id id) const override;
    bool has_prop(prop_id id) const override;
    // The size of the subnode's data or of the heap allocation the HNID
    // names (0 for HNID 0).
    std::size_t value_size(prop_id id) const override;
    // A stream on the subnode's data or on the heap allocation; HNID 0 gives
    // an empty stream.
    hnid_stream_device open_value_stream(prop_id id) const override;
    // The low 1, 2 or 4 bytes of the entry's field.
    std::uint8_t value_1(prop_id id) const override;
    std::uint16_t value_2(prop_id id) const override;
    std::uint32_t value_4(prop_id id) const override;
    // The first 8 bytes of the value the HNID names.
    std::uint64_t value_8(prop_id id) const override;
    // The whole data of the subnode, or the bytes of the heap allocation.
    std::vector<std::uint8_t> value_bytes(prop_id id) const override;

    const node &get_node() const { return m_heap->get_node(); }

private:
    const disk::prop_entry &entry(prop_id id) const;

    std::shared_ptr<heap_impl> m_heap;
    std::shared_ptr<property_bth> m_tree;
};

// True when an HNID names a heap allocation rather than a subnode.
constexpr bool hnid_is_heap_id(std::uint32_t hnid) { return (hnid & 0x1F) == 0; }

} // namespace fairport
