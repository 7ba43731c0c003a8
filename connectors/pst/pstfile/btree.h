// The generic B-tree node shared by the node and block B-trees (pages), the
// subnode trees (blocks) and, above this layer, the heap B-trees: lookup by
// key with a binary search, positional access, and ordered iteration that
// loads children only as the walk reaches them. Concrete node classes supply
// only storage: the key, value or child at a position.
#pragma once

#include <utility>
#include <vector>

#include "connectors/pst/pstfile/exceptions.h"

namespace fairport {

template <typename K, typename V>
class btree_node_leaf;
template <typename K, typename V>
class btree_node_nonleaf;

// Where an ordered walk stands: a leaf, a position in it, and the non-leaf
// nodes (with the child position taken in each) from the root down to the
// leaf's parent. The end of a tree is its last leaf at position
// num_values(). The nodes are owned by the tree: its root must outlive the
// iterator.
template <typename K, typename V>
struct btree_iterator {
    const btree_node_leaf<K, V> *leaf = nullptr;
    unsigned position = 0;
    std::vector<std::pair<const btree_node_nonleaf<K, V> *, unsigned>> path;

    // True once the walk has passed the last value (or the tree is empty).
    bool at_end() const { return leaf == nullptr || position >= leaf->num_values(); }
    // The value under the iterator; only while !at_end().
    const V &value() const { return leaf->get_value(position); }
    const K &key() const { return leaf->get_key(position); }
    // Moves one value forward; stays at the end once there. Keys must
    // ascend along the walk: a damaged tree whose pages name one child twice
    // would otherwise be walked again and again (exponentially in its depth),
    // so a key not above the one before raises database_corrupt.
    void advance() {
        if (leaf == nullptr)
            return;
        const bool had_value = !at_end();
        const K previous = had_value ? key() : K{};
        leaf->next(*this);
        if (had_value && !at_end() && !(previous < key()))
            throw database_corrupt("B-tree keys out of order");
    }
    // Moves one value back; stays on the first value once there.
    void retreat() {
        if (leaf != nullptr)
            leaf->prev(*this);
    }
};

template <typename K, typename V>
class btree_node {
public:
    virtual ~btree_node() = default;
    // The value stored under `key`, or key_not_found<K> carrying the key.
    virtual const V &lookup(const K &key) const = 0;
    // The same without the exception: nullptr when `key` is absent (a
    // property or subnode that an item does not have is the common case).
    virtual const V *find(const K &key) const = 0;
    virtual const K &get_key(unsigned pos) const = 0;
    // Values of a leaf, children of a non-leaf.
    virtual unsigned num_values() const = 0;
    // Places `it` on the first / last value of the subtree below this node.
    virtual void first(btree_iterator<K, V> &it) const = 0;
    virtual void last(btree_iterator<K, V> &it) const = 0;
    // Moves `it` one value forward / back (called on the iterator's leaf).
    virtual void next(btree_iterator<K, V> &it) const = 0;
    virtual void prev(btree_iterator<K, V> &it) const = 0;

    // The position of `key`, or of the greatest key below it, or -1 when
    // `key` is below every key or the node is empty. Keys are taken to be
    // ascending and compare as unsigned numbers of their width.
    int binary_search(const K &key) const {
        unsigned lo = 0;
        unsigned hi = num_values();
        unsigned mid = hi / 2;
        while (mid < hi) {
            const K &at = get_key(mid);
            if (at < key)
                lo = mid + 1;
            else if (at == key)
                return static_cast<int>(mid);
            else
                hi = mid;
            mid = (lo + hi) / 2;
        }
        return static_cast<int>(mid) - 1;
    }
};

template <typename K, typename V>
class btree_node_leaf : public virtual btree_node<K, V> {
public:
    virtual const V &get_value(unsigned pos) const = 0;

    const V &lookup(const K &key) const override {
        const int pos = this->binary_search(key);
        if (pos < 0 || !(this->get_key(static_cast<unsigned>(pos)) == key))
            throw key_not_found<K>(key);
        return get_value(static_cast<unsigned>(pos));
    }

    const V *find(const K &key) const override {
        const int pos = this->binary_search(key);
        if (pos < 0 || !(this->get_key(static_cast<unsigned>(pos)) == key))
            return nullptr;
        return &get_value(static_cast<unsigned>(pos));
    }

    void first(btree_iterator<K, V> &it) const override {
        it.leaf = this;
        it.position = 0;
    }

    // On an empty leaf the iterator stands at its end.
    void last(btree_iterator<K, V> &it) const override {
        it.leaf = this;
        const unsigned n = this->num_values();
        it.position = n == 0 ? 0 : n - 1;
    }

    void next(btree_iterator<K, V> &it) const override {
        if (it.position < this->num_values())
            ++it.position;
        if (it.position < this->num_values())
            return;
        for (const auto &[node, pos] : it.path) {
            if (pos + 1 < node->num_values()) {
                it.leaf = nullptr;
                it.path.back().first->next(it);
                return;
            }
        }
    }

    void prev(btree_iterator<K, V> &it) const override {
        if (it.position > 0) {
            --it.position;
            return;
        }
        for (const auto &[node, pos] : it.path) {
            if (pos > 0) {
                it.leaf = nullptr;
                it.path.back().first->prev(it);
                return;
            }
        }
    }
};

template <typename K, typename V>
class btree_node_nonleaf : public virtual btree_node<K, V> {
public:
    // The child at `pos` (below num_values()), loaded on first use and kept.
    virtual const btree_node<K, V> *get_child(unsigned pos) const = 0;

    const V &lookup(const K &key) const override {
        const int pos = this->binary_search(key);
        if (pos < 0)
            throw key_not_found<K>(key);
        return get_child(static_cast<unsigned>(pos))->lookup(key);
    }

    const V *find(const K &key) const override {
        const int pos = this->binary_search(key);
        if (pos < 0)
            return nullptr;
        return get_child(static_cast<unsigned>(pos))->find(key);
    }

    void first(btree_iterator<K, V> &it) const override {
        require_entries();
        it.path.emplace_back(this, 0);
        get_child(0)->first(it);
    }

    void last(btree_iterator<K, V> &it) const override {
        require_entries();
        const unsigned end = this->num_values() - 1;
        it.path.emplace_back(this, end);
        get_child(end)->last(it);
    }

    // Called on the node of the iterator's last path entry.
    void next(btree_iterator<K, V> &it) const override {
        unsigned &pos = it.path.back().second;
        ++pos;
        if (pos < this->num_values()) {
            get_child(pos)->first(it);
            return;
        }
        if (it.path.size() == 1)
            return;
        it.path.pop_back();
        it.path.back().first->next(it);
    }

    void prev(btree_iterator<K, V> &it) const override {
        unsigned &pos = it.path.back().second;
        if (pos > 0) {
            --pos;
            get_child(pos)->last(it);
            return;
        }
        if (it.path.size() == 1)
            return;
        it.path.pop_back();
        it.path.back().first->prev(it);
    }

private:
    // A non-leaf without entries exists only in a damaged file; a walk must
    // not descend into it.
    void require_entries() const {
        if (this->num_values() == 0)
            throw database_corrupt("B-tree non-leaf node without entries");
    }
};

} // namespace fairport
