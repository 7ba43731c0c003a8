// The pages of the node B-tree (NBT) and the block B-tree (BBT) in memory:
// leaf pages hold their entries, non-leaf pages their entries and the child
// pages loaded so far. Pages hold their database weakly and load children
// through it on first use.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "connectors/pst/pstfile/btree.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

class db_context;

// What every page knows: its database (weakly) and where it was read.
class page {
public:
    page(const std::shared_ptr<db_context> &db, const page_ref &ref) : m_db(db), m_ref(ref) {}
    virtual ~page() = default;
    block_id get_page_id() const { return m_ref.bid; }
    ulonglong get_address() const { return m_ref.ib; }

protected:
    // A strong reference to the database; std::bad_weak_ptr once it is gone.
    std::shared_ptr<db_context> get_db_ptr() const { return std::shared_ptr<db_context>(m_db); }

private:
    std::weak_ptr<db_context> m_db;
    page_ref m_ref;
};

template <typename K, typename V>
class bt_page : public page, public virtual btree_node<K, V> {
public:
    bt_page(const std::shared_ptr<db_context> &db, const page_ref &ref, unsigned short level)
        : page(db, ref), m_level(level) {}
    // 0 for a leaf, the page's cLevel for a non-leaf.
    unsigned short get_level() const { return m_level; }

private:
    unsigned short m_level;
};

template <typename K, typename V>
class bt_leaf_page : public bt_page<K, V>,
                     public btree_node_leaf<K, V>,
                     public std::enable_shared_from_this<bt_leaf_page<K, V>> {
public:
    bt_leaf_page(const std::shared_ptr<db_context> &db, const page_ref &ref, std::vector<std::pair<K, V>> entries)
        : bt_page<K, V>(db, ref, 0), m_page_data(std::move(entries)) {}
    const K &get_key(unsigned pos) const override { return m_page_data.at(pos).first; }
    const V &get_value(unsigned pos) const override { return m_page_data.at(pos).second; }
    unsigned num_values() const override { return static_cast<unsigned>(m_page_data.size()); }

private:
    std::vector<std::pair<K, V>> m_page_data;
};

// Reads the child page at `ref` through the tree's typed page reader
// (read_nbt_page for node ids, read_bbt_page for block ids).
template <typename K, typename V>
std::shared_ptr<bt_page<K, V>> read_tree_page(db_context &db, const page_ref &ref);

template <typename K, typename V>
class bt_nonleaf_page : public bt_page<K, V>,
                        public btree_node_nonleaf<K, V>,
                        public std::enable_shared_from_this<bt_nonleaf_page<K, V>> {
public:
    bt_nonleaf_page(const std::shared_ptr<db_context> &db, const page_ref &ref, unsigned short level,
                    std::vector<std::pair<K, page_ref>> entries)
        : bt_page<K, V>(db, ref, level), m_page_data(std::move(entries)), m_child_pages(m_page_data.size()) {}
    const K &get_key(unsigned pos) const override { return m_page_data.at(pos).first; }
    unsigned num_values() const override { return static_cast<unsigned>(m_page_data.size()); }
    const btree_node<K, V> *get_child(unsigned pos) const override { return get_child_page(pos).get(); }

    // The child page at `pos`, read on first use and kept. A child must sit
    // one level below its parent: a page that names itself or an ancestor is
    // refused with database_corrupt instead of being descended into forever.
    std::shared_ptr<bt_page<K, V>> get_child_page(unsigned pos) const {
        std::shared_ptr<bt_page<K, V>> &slot = m_child_pages.at(pos);
        if (!slot) {
            auto child = read_tree_page<K, V>(*this->get_db_ptr(), m_page_data[pos].second);
            if (child->get_level() + 1 != this->get_level())
                throw database_corrupt("B-tree page " + std::to_string(child->get_page_id()) + " at level " +
                                       std::to_string(child->get_level()) + " below a page at level " +
                                       std::to_string(this->get_level()));
            slot = std::move(child);
        }
        return slot;
    }

private:
    std::vector<std::pair<K, page_ref>> m_page_data;
    mutable std::vector<std::shared_ptr<bt_page<K, V>>> m_child_pages;
};

using nbt_page = bt_page<node_id, node_info>;
using bbt_page = bt_page<block_id, block_info>;
using nbt_leaf_page = bt_leaf_page<node_id, node_info>;
using bbt_leaf_page = bt_leaf_page<block_id, block_info>;
using nbt_nonleaf_page = bt_nonleaf_page<node_id, node_info>;
using bbt_nonleaf_page = bt_nonleaf_page<block_id, block_info>;

} // namespace fairport
