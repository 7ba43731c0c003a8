// Nodes: a node of the node B-tree, or a subnode inside another node's
// subnode tree, with its data (one or many pages) and its subnodes. A node
// holds its database strongly and loads its blocks on first use; a subnode
// holds its container node.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "connectors/pst/pstfile/block.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

class db_context;
class node;

class node_impl : public std::enable_shared_from_this<node_impl> {
public:
    // A node of the node B-tree.
    node_impl(const std::shared_ptr<db_context> &db, const node_info &info);
    // A subnode found in `container`'s subnode tree.
    node_impl(const std::shared_ptr<node_impl> &container, const subnode_info &info);

    node_id get_id() const { return m_id; }
    // The parent folder's NID (0 for a subnode).
    node_id get_parent_id() const { return m_parent_id; }
    block_id get_data_id() const { return m_original_data_id; }
    block_id get_sub_id() const { return m_original_sub_id; }
    // The node whose subnode tree holds this one; empty for an NBT node.
    std::shared_ptr<node_impl> get_container() const { return m_container; }
    // The database the node reads through (the heap asks it for the layout).
    const std::shared_ptr<db_context> &get_db() const { return m_db; }

    // The data tree and the subnode tree, read on first use and kept. BID 0
    // gives an empty data block of size 0 and an empty subnode leaf.
    std::shared_ptr<data_block> get_data_block() const;
    std::shared_ptr<subnode_block> get_subnode_block() const;

    // The bytes of the node's data, its pages, and the size of one page.
    ulonglong size() const;
    unsigned get_page_count() const;
    ulonglong get_page_size(unsigned page_num) const;

    // Copies from page `page_num` at `offset` into `buffer` (as much as the
    // page holds from there); 0 for an empty buffer; out_of_range
    // "offset >= size()" for an offset at or past the page's end.
    std::size_t read(std::span<std::uint8_t> buffer, unsigned page_num, ulonglong offset) const;
    // Copies the node's data from `offset` on, across pages; returns the count.
    std::size_t read(std::span<std::uint8_t> destination, ulonglong offset) const;
    // A little-endian value of 1, 2, 4 or 8 bytes at `offset` of a page;
    // out_of_range "offset >= size()" or "sizeof(T) + offset >= size()".
    template <typename T>
    T read(unsigned page_num, ulonglong offset) const {
        return static_cast<T>(read_value(page_num, offset, sizeof(T)));
    }

    // The subnode `id`: a new node each time (key_not_found<node_id> when
    // absent; std::bad_weak_ptr when this node is not held by a shared_ptr).
    node lookup(node_id id) const;
    // The same, or nothing when the node has no subnode `id`.
    std::optional<node> find(node_id id) const;

private:
    std::uint64_t read_value(unsigned page_num, ulonglong offset, std::size_t width) const;

    node_id m_id;
    block_id m_original_data_id;
    block_id m_original_sub_id;
    node_id m_original_parent_id;
    mutable std::shared_ptr<data_block> m_pdata;
    mutable std::shared_ptr<subnode_block> m_psub;
    node_id m_parent_id;
    std::shared_ptr<node_impl> m_container;
    std::shared_ptr<db_context> m_db;
};

// A handle on a node_impl: copies share it, and every operation forwards.
class node {
public:
    explicit node(std::shared_ptr<node_impl> impl) : m_pimpl(std::move(impl)) {}
    node_id get_id() const { return m_pimpl->get_id(); }
    node_id get_parent_id() const { return m_pimpl->get_parent_id(); }
    block_id get_data_id() const { return m_pimpl->get_data_id(); }
    block_id get_sub_id() const { return m_pimpl->get_sub_id(); }
    std::shared_ptr<data_block> get_data_block() const { return m_pimpl->get_data_block(); }
    std::shared_ptr<subnode_block> get_subnode_block() const { return m_pimpl->get_subnode_block(); }
    ulonglong size() const { return m_pimpl->size(); }
    unsigned get_page_count() const { return m_pimpl->get_page_count(); }
    ulonglong get_page_size(unsigned page_num) const { return m_pimpl->get_page_size(page_num); }
    std::size_t read(std::span<std::uint8_t> buffer, unsigned page_num, ulonglong offset) const {
        return m_pimpl->read(buffer, page_num, offset);
    }
    std::size_t read(std::span<std::uint8_t> destination, ulonglong offset) const {
        return m_pimpl->read(destination, offset);
    }
    template <typename T>
    T read(unsigned page_num, ulonglong offset) const {
        return m_pimpl->read<T>(page_num, offset);
    }
    node lookup(node_id id) const { return m_pimpl->lookup(id); }
    std::optional<node> find(node_id id) const { return m_pimpl->find(id); }
    const std::shared_ptr<node_impl> &get_impl() const { return m_pimpl; }
    const std::shared_ptr<db_context> &get_db() const { return m_pimpl->get_db(); }

private:
    std::shared_ptr<node_impl> m_pimpl;
};

} // namespace fairport
