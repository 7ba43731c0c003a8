// The blocks of a PST or OST file in memory: data blocks (external blocks
// holding bytes, extended blocks tying them into a node's data over many
// pages) and subnode blocks (the leaves and non-leaves of a node's subnode
// tree). Blocks hold their database weakly and load children through it on
// first use, keeping what they loaded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "connectors/pst/pstfile/btree.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

class db_context;
class external_block;

class block {
public:
    block(const std::shared_ptr<db_context> &db, const block_info &info)
        : m_size(info.size), m_id(info.id), m_address(info.address), m_db(db) {}
    virtual ~block() = default;
    // True for extended and subnode blocks, false for external blocks.
    virtual bool is_internal() const = 0;
    unsigned get_disk_size() const { return m_size; }
    block_id get_id() const { return m_id; }
    ulonglong get_address() const { return m_address; }

protected:
    // A strong reference to the database; std::bad_weak_ptr once it is gone.
    std::shared_ptr<db_context> get_db_ptr() const { return std::shared_ptr<db_context>(m_db); }

private:
    unsigned m_size;
    block_id m_id;
    ulonglong m_address;
    std::weak_ptr<db_context> m_db;
};

class data_block : public block {
public:
    data_block(const std::shared_ptr<db_context> &db, const block_info &info, ulonglong total_size)
        : block(db, info), m_total_size(total_size) {}
    // Copies the bytes from `offset` on into `destination`, as many as the
    // tree holds; returns the count (0 for an offset at or past the end).
    virtual std::size_t read(std::span<std::uint8_t> destination, ulonglong offset) const = 0;
    virtual unsigned get_page_count() const = 0;
    // The external block holding page `page_num` of the data.
    virtual std::shared_ptr<external_block> get_page(unsigned page_num) const = 0;
    // The data bytes of the whole tree below this block.
    ulonglong get_total_size() const { return m_total_size; }

private:
    ulonglong m_total_size;
};

// An XBLOCK (level 1: children are external blocks, each one page) or an
// XXBLOCK (level 2: children are XBLOCKs, each `pages per child` pages).
class extended_block : public data_block, public std::enable_shared_from_this<extended_block> {
public:
    extended_block(const std::shared_ptr<db_context> &db, const block_info &info, std::uint16_t level,
                   ulonglong total_size, ulonglong child_span, unsigned pages_per_child, unsigned child_capacity,
                   std::vector<block_id> children);
    bool is_internal() const override { return true; }
    std::size_t read(std::span<std::uint8_t> destination, ulonglong offset) const override;
    unsigned get_page_count() const override;
    std::shared_ptr<external_block> get_page(unsigned page_num) const override;

    std::uint16_t get_level() const { return m_level; }
    ulonglong get_child_span() const { return m_child_span; }
    unsigned get_pages_per_child() const { return m_pages_per_child; }
    unsigned get_child_capacity() const { return m_child_capacity; }
    const std::vector<block_id> &get_child_ids() const { return m_child_ids; }
    // Child `index`, read on first use and kept; out_of_range
    // "index >= m_child_blocks.size()" past the last.
    std::shared_ptr<data_block> get_child_block(unsigned index) const;

private:
    std::uint16_t m_level;
    ulonglong m_child_span;
    unsigned m_pages_per_child;
    unsigned m_child_capacity;
    std::vector<block_id> m_child_ids;
    mutable std::vector<std::shared_ptr<data_block>> m_child_blocks;
};

// One block of data bytes (decoded and, in the 4 KB-page OST layout,
// inflated); BID 0 stands for an empty block.
class external_block : public data_block, public std::enable_shared_from_this<external_block> {
public:
    // `data` holds at least `info.inflated_size` bytes (raises
    // unexpected_block otherwise); only that many are the block's.
    external_block(const std::shared_ptr<db_context> &db, const block_info &info, std::size_t max_size,
                   std::vector<std::uint8_t> data);
    bool is_internal() const override { return false; }
    std::size_t read(std::span<std::uint8_t> destination, ulonglong offset) const override;
    unsigned get_page_count() const override { return 1; }
    // This block for page 0; out_of_range "index > 0" otherwise.
    std::shared_ptr<external_block> get_page(unsigned page_num) const override;
    std::size_t get_max_size() const { return m_max_size; }

private:
    std::size_t m_max_size;
    std::vector<std::uint8_t> m_data;
};

// A block of a subnode tree: a leaf (SLBLOCK) or a non-leaf (SIBLOCK).
class subnode_block : public block, public virtual btree_node<node_id, subnode_info> {
public:
    subnode_block(const std::shared_ptr<db_context> &db, const block_info &info, std::uint16_t level)
        : block(db, info), m_level(level) {}
    bool is_internal() const override { return true; }
    // 0 for a leaf, 1 for a non-leaf.
    std::uint16_t get_level() const { return m_level; }

private:
    std::uint16_t m_level;
};

class subnode_leaf_block : public subnode_block,
                           public btree_node_leaf<node_id, subnode_info>,
                           public std::enable_shared_from_this<subnode_leaf_block> {
public:
    subnode_leaf_block(const std::shared_ptr<db_context> &db, const block_info &info,
                       std::vector<std::pair<node_id, subnode_info>> entries)
        : subnode_block(db, info, 0), m_entries(std::move(entries)) {}
    const node_id &get_key(unsigned pos) const override { return m_entries.at(pos).first; }
    const subnode_info &get_value(unsigned pos) const override { return m_entries.at(pos).second; }
    unsigned num_values() const override { return static_cast<unsigned>(m_entries.size()); }

private:
    std::vector<std::pair<node_id, subnode_info>> m_entries;
};

class subnode_nonleaf_block : public subnode_block,
                              public btree_node_nonleaf<node_id, subnode_info>,
                              public std::enable_shared_from_this<subnode_nonleaf_block> {
public:
    subnode_nonleaf_block(const std::shared_ptr<db_context> &db, const block_info &info,
                          std::vector<std::pair<node_id, block_id>> entries)
        : subnode_block(db, info, 1), m_entries(std::move(entries)), m_child_blocks(m_entries.size()) {}
    const node_id &get_key(unsigned pos) const override { return m_entries.at(pos).first; }
    unsigned num_values() const override { return static_cast<unsigned>(m_entries.size()); }
    const btree_node<node_id, subnode_info> *get_child(unsigned pos) const override {
        return get_child_block(pos).get();
    }
    // The child at `pos`, read on first use and kept. A child must be a
    // leaf: subnode trees have two levels, so a block naming itself or an
    // ancestor is refused instead of descended into forever.
    std::shared_ptr<subnode_block> get_child_block(unsigned pos) const;

private:
    std::vector<std::pair<node_id, block_id>> m_entries;
    mutable std::vector<std::shared_ptr<subnode_block>> m_child_blocks;
};

} // namespace fairport
