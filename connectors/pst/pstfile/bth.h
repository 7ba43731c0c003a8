// The B-tree-on-heap ([MS-PST] BTH): a small B-tree whose header, index
// nodes and leaves are allocations of one heap. Property contexts key their
// properties by 16-bit id (values prop_entry), table contexts their rows by
// 32-bit id (values 32- or 16-bit row indexes). The nodes supply storage to
// the generic B-tree (btree.h); index nodes read their children on first use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "connectors/pst/pstfile/btree.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/heap.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

namespace disk {

// The value of a property-context BTH record: the property type, and the
// value itself or the HNID where it is kept.
struct prop_entry {
    std::uint16_t type = 0;
    std::uint32_t id = 0;
    bool operator==(const prop_entry &) const = default;
};

} // namespace disk

// BTHHEADER, the allocation that the opener names.
struct bth_header {
    std::uint8_t type = 0;       // bType, 0xB5
    std::uint8_t key_size = 0;   // cbKey
    std::uint8_t entry_size = 0; // cbEnt
    std::uint8_t levels = 0;     // bIdxLevels: 0 when the root is a leaf
    heap_id root = 0;            // hidRoot, 0 for an empty tree
};

inline constexpr std::size_t bth_header_size = 8;
inline constexpr std::uint8_t bth_signature = 0xB5;

// Parses BTHHEADER from at least bth_header_size bytes.
bth_header parse_bth_header(std::span<const std::uint8_t> bytes);

// The on-disk width of a key or value type and how it is read.
template <typename T>
struct bth_field;

template <>
struct bth_field<std::uint16_t> {
    static constexpr std::size_t size = 2;
    static std::uint16_t parse(std::span<const std::uint8_t> b) { return read_u16(b, 0); }
};

template <>
struct bth_field<std::uint32_t> {
    static constexpr std::size_t size = 4;
    static std::uint32_t parse(std::span<const std::uint8_t> b) { return read_u32(b, 0); }
};

template <>
struct bth_field<disk::prop_entry> {
    static constexpr std::size_t size = 6;
    static disk::prop_entry parse(std::span<const std::uint8_t> b) { return {read_u16(b, 0), read_u32(b, 2)}; }
};

template <typename K, typename V>
class bth_node : public virtual btree_node<K, V> {
public:
    bth_node(std::shared_ptr<heap_impl> heap, heap_id id, std::uint16_t level)
        : m_heap(std::move(heap)), m_id(id), m_level(level) {}
    bth_node(const bth_node &) = delete;
    bth_node &operator=(const bth_node &) = delete;

    const std::shared_ptr<heap_impl> &get_heap() const { return m_heap; }
    // The allocation this node was read from.
    heap_id get_id() const { return m_id; }
    // 0 for a leaf; for an index node the levels above the leaves.
    std::uint16_t get_level() const { return m_level; }

private:
    std::shared_ptr<heap_impl> m_heap;
    heap_id m_id;
    std::uint16_t m_level;
};

template <typename K, typename V>
class bth_leaf_node : public bth_node<K, V>,
                      public btree_node_leaf<K, V>,
                      public std::enable_shared_from_this<bth_leaf_node<K, V>> {
public:
    bth_leaf_node(std::shared_ptr<heap_impl> heap, heap_id id, std::vector<std::pair<K, V>> entries)
        : bth_node<K, V>(std::move(heap), id, 0), m_entries(std::move(entries)) {}
    const K &get_key(unsigned pos) const override { return m_entries.at(pos).first; }
    const V &get_value(unsigned pos) const override { return m_entries.at(pos).second; }
    unsigned num_values() const override { return static_cast<unsigned>(m_entries.size()); }

private:
    std::vector<std::pair<K, V>> m_entries;
};

template <typename K, typename V>
class bth_nonleaf_node : public bth_node<K, V>,
                         public btree_node_nonleaf<K, V>,
                         public std::enable_shared_from_this<bth_nonleaf_node<K, V>> {
public:
    bth_nonleaf_node(std::shared_ptr<heap_impl> heap, heap_id id, std::uint16_t level,
                     std::vector<std::pair<K, heap_id>> entries)
        : bth_node<K, V>(std::move(heap), id, level), m_entries(std::move(entries)), m_children(m_entries.size()) {}
    const K &get_key(unsigned pos) const override { return m_entries.at(pos).first; }
    unsigned num_values() const override { return static_cast<unsigned>(m_entries.size()); }
    const btree_node<K, V> *get_child(unsigned pos) const override { return get_child_node(pos).get(); }
    // Child `pos`, read on first use and kept: a leaf below level 1, else an
    // index node one level down, so a child naming an ancestor cannot make
    // a walk go on for ever.
    std::shared_ptr<bth_node<K, V>> get_child_node(unsigned pos) const;

private:
    std::vector<std::pair<K, heap_id>> m_entries;
    mutable std::vector<std::shared_ptr<bth_node<K, V>>> m_children;
};

// A leaf from allocation `id` (no entries for HID 0): records of cbKey +
// cbEnt bytes, a remainder ignored.
template <typename K, typename V>
std::shared_ptr<bth_leaf_node<K, V>> read_bth_leaf(const std::shared_ptr<heap_impl> &heap, heap_id id) {
    std::vector<std::pair<K, V>> entries;
    if (id != 0) {
        const std::vector<std::uint8_t> bytes = heap->read(id);
        constexpr std::size_t record = bth_field<K>::size + bth_field<V>::size;
        const std::span<const std::uint8_t> all(bytes);
        entries.reserve(bytes.size() / record);
        for (std::size_t at = 0; at + record <= bytes.size(); at += record)
            entries.emplace_back(bth_field<K>::parse(all.subspan(at, bth_field<K>::size)),
                                 bth_field<V>::parse(all.subspan(at + bth_field<K>::size, bth_field<V>::size)));
    }
    return std::make_shared<bth_leaf_node<K, V>>(heap, id, std::move(entries));
}

// An index node of `level` from allocation `id`: records of cbKey bytes and
// a 4-byte child HID, a remainder ignored.
template <typename K, typename V>
std::shared_ptr<bth_nonleaf_node<K, V>> read_bth_index(const std::shared_ptr<heap_impl> &heap, heap_id id,
                                                       std::uint16_t level) {
    const std::vector<std::uint8_t> bytes = heap->read(id);
    constexpr std::size_t record = bth_field<K>::size + 4;
    const std::span<const std::uint8_t> all(bytes);
    std::vector<std::pair<K, heap_id>> entries;
    entries.reserve(bytes.size() / record);
    for (std::size_t at = 0; at + record <= bytes.size(); at += record)
        entries.emplace_back(bth_field<K>::parse(all.subspan(at, bth_field<K>::size)),
                             read_u32(all, at + bth_field<K>::size));
    return std::make_shared<bth_nonleaf_node<K, V>>(heap, id, level, std::move(entries));
}

template <typename K, typename V>
std::shared_ptr<bth_node<K, V>> bth_nonleaf_node<K, V>::get_child_node(unsigned pos) const {
    std::shared_ptr<bth_node<K, V>> &slot = m_children.at(pos);
    if (!slot) {
        const heap_id child = m_entries[pos].second;
        if (this->get_level() < 2)
            slot = read_bth_leaf<K, V>(this->get_heap(), child);
        else
            slot = read_bth_index<K, V>(this->get_heap(), child, static_cast<std::uint16_t>(this->get_level() - 1));
    }
    return slot;
}

// Opens the BTH whose header is allocation `header_id` of `heap` and returns
// its root. Raises the heap's errors (std::length_error
// "buffer.size() > size()" for a header under 8 bytes), then sig_mismatch
// "bth_signature expected" (location 0, the header HID as id, computed() the
// bType found, stored() 0xB5), std::logic_error "invalid key size" and
// "invalid entry size" when cbKey and cbEnt are not those of K and V.
template <typename K, typename V>
std::shared_ptr<bth_node<K, V>> open_bth(const std::shared_ptr<heap_impl> &heap, heap_id header_id) {
    std::uint8_t bytes[bth_header_size] = {};
    heap->read(std::span<std::uint8_t>(bytes), header_id, 0);
    const bth_header h = parse_bth_header(bytes);
    if (h.type != bth_signature)
        throw sig_mismatch("bth_signature expected", 0, header_id, h.type, bth_signature);
    if (h.key_size != bth_field<K>::size)
        throw std::logic_error("invalid key size");
    if (h.entry_size != bth_field<V>::size)
        throw std::logic_error("invalid entry size");
    if (h.levels == 0)
        return read_bth_leaf<K, V>(heap, h.root);
    return read_bth_index<K, V>(heap, h.root, h.levels);
}

// The three shapes the library opens.
using property_bth = bth_node<std::uint16_t, disk::prop_entry>;
using row_index_bth = bth_node<std::uint32_t, std::uint32_t>;
using short_row_index_bth = bth_node<std::uint32_t, std::uint16_t>;

} // namespace fairport
