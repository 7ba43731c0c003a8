// The generic B-tree node: binary search, lookup, and ordered iteration, on
// small trees held in memory.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "connectors/pst/pstfile/btree.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

// A leaf over a plain vector whose index is the position in the node. Nothing here sorts the
// entries, so a test must pass them in ascending key order for the binary search to hold. A
// position past the end throws std::out_of_range from at() instead of reading stray memory.
template <typename K>
class test_leaf : public btree_node_leaf<K, int> {
public:
    explicit test_leaf(std::vector<std::pair<K, int>> entries) : m_entries(std::move(entries)) {}
    const K &get_key(unsigned pos) const override { return m_entries.at(pos).first; }
    const int &get_value(unsigned pos) const override { return m_entries.at(pos).second; }
    unsigned num_values() const override { return static_cast<unsigned>(m_entries.size()); }

private:
    std::vector<std::pair<K, int>> m_entries;
};

// A node above the leaves: each entry pairs a key with the child that starts at that key. The node
// shares ownership of its children, so the raw pointer from get_child stays good as long as the
// node lives.
class test_nonleaf : public btree_node_nonleaf<unsigned, int> {
public:
    explicit test_nonleaf(std::vector<std::pair<unsigned, std::shared_ptr<btree_node<unsigned, int>>>> children)
        : m_children(std::move(children)) {}
    const unsigned &get_key(unsigned pos) const override { return m_children.at(pos).first; }
    unsigned num_values() const override { return static_cast<unsigned>(m_children.size()); }
    const btree_node<unsigned, int> *get_child(unsigned pos) const override {
        // Counts each request for a child, so a test can tell how far a lookup descended. The
        // counter is mutable because get_child is const, and it is not reset between lookups.
        ++loads;
        return m_children.at(pos).second.get();
    }
    mutable int loads = 0;

private:
    std::vector<std::pair<unsigned, std::shared_ptr<btree_node<unsigned, int>>>> m_children;
};

using leaf = test_leaf<unsigned>;

// Gives every key a value ten times as large, so key 50 holds 500 and a value taken from the wrong
// position shows. An empty list makes a leaf of no entries.
std::shared_ptr<leaf> make_leaf(std::initializer_list<unsigned> keys) {
    std::vector<std::pair<unsigned, int>> entries;
    for (unsigned k : keys)
        entries.emplace_back(k, static_cast<int>(k) * 10);
    return std::make_shared<leaf>(entries);
}

// Keys 10..30 and 40..50 in two leaves under one root.
std::shared_ptr<test_nonleaf> two_level_tree() {
    return std::make_shared<test_nonleaf>(std::vector<std::pair<unsigned, std::shared_ptr<btree_node<unsigned, int>>>>{
        {10, make_leaf({10, 20, 30})}, {40, make_leaf({40, 50})}});
}

// A key to search for and the position expected among 10, 20 and 30, where -1 means that no key is
// as small.
struct SearchCase {
    const char *name;
    unsigned key;
    int position;
};

class BinarySearch : public testing::TestWithParam<SearchCase> {};

// The key need not be present: 25 gives position 1, where 20 stands, and 35 gives 2, the last
// entry. 5 lies below the first key and gives -1.
TEST_P(BinarySearch, GivesTheKeyOrTheGreatestBelowIt) {
    EXPECT_EQ(make_leaf({10, 20, 30})->binary_search(GetParam().key), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(Cases, BinarySearch,
                         testing::Values(SearchCase{"Between", 25, 1}, SearchCase{"BelowAll", 5, -1},
                                         SearchCase{"Last", 30, 2}, SearchCase{"First", 10, 0},
                                         SearchCase{"AboveAll", 35, 2}),
                         [](const auto &info) { return info.param.name; });

TEST(BTree, EmptyLeafFindsNothing) {
    const auto empty = make_leaf({});
    EXPECT_EQ(empty->binary_search(7), -1);
    // Unlike binary_search, lookup wants the exact key and throws when it is absent; outcome_of
    // turns the exception into text to compare.
    EXPECT_EQ(test::outcome_of([&] { empty->lookup(7); }), "key_not_found<node_id>: 7");
}

TEST(BTree, SixtyFourBitKeysCompareUnsigned) {
    // The keys sit on both sides of 32 bits and at the top bit. Cut to 32 bits, 4294967296 would
    // become 0; taken as signed, 0x8000000000000000 would be negative and sort before the others.
    test_leaf<std::uint64_t> keys({{4294967295ull, 1}, {4294967296ull, 2}, {0x8000000000000000ull, 3}});
    EXPECT_EQ(keys.lookup(4294967296ull), 2);
    EXPECT_EQ(keys.binary_search(4294967297ull), 1);
    EXPECT_EQ(keys.lookup(0x8000000000000000ull), 3);
    EXPECT_EQ(test::outcome_of([&] { keys.lookup(5); }), "key_not_found<block_id>: 5");
}

TEST(BTree, LookupDescendsOnlyWhereTheKeyCanBe) {
    const auto root = two_level_tree();
    // 5 is below the root's first key, 10, so the search at the root already gives -1 and no child
    // is asked for.
    EXPECT_EQ(test::outcome_of([&] { root->lookup(5); }), "key_not_found<node_id>: 5");
    EXPECT_EQ(root->loads, 0) << "a key below the first loads no child";
    // 35 falls between the root's keys 10 and 40, so only the first child is loaded, and its
    // nearest key is 30. The count is 1 in total because the lookup of 5 added nothing.
    EXPECT_EQ(test::outcome_of([&] { root->lookup(35); }), "key_not_found<node_id>: 35");
    EXPECT_EQ(root->loads, 1) << "35 lies in the left child";
    EXPECT_EQ(root->lookup(50), 500);
}

TEST(BTree, IterationVisitsEveryValueInOrderAndStaysAtTheEnd) {
    const auto root = two_level_tree();
    btree_iterator<unsigned, int> it;
    root->first(it);
    std::vector<unsigned> keys;
    for (; !it.at_end(); it.advance())
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<unsigned>{10, 20, 30, 40, 50}));
    EXPECT_EQ(it.position, 2u) << "the end is the last leaf at num_values";
    // Advancing at the end must change nothing: the iterator stays in the leaf of 40 and 50 at
    // position 2.
    it.advance();
    EXPECT_TRUE(it.at_end());
    EXPECT_EQ(it.position, 2u);

    // The assignment empties the iterator before last fills it, so no step of the forward walk is
    // carried over.
    root->last(it = {});
    std::vector<unsigned> backwards{it.key()};
    // Five keys take four steps back; the one from 40 to 30 crosses from the second leaf to the
    // first.
    for (unsigned i = 0; i < 4; ++i) {
        it.retreat();
        backwards.push_back(it.key());
    }
    EXPECT_EQ(backwards, (std::vector<unsigned>{50, 40, 30, 20, 10}));
    it.retreat();
    EXPECT_EQ(it.key(), 10u) << "no move before the first value";
}

// Both root entries lead to the leaf of 10 and 20. The first advance goes from 10 to 20 inside the
// leaf; the second enters the same leaf again, where 10 would follow 20. The walk must throw
// there, since keys that fall back could otherwise make it repeat values.
TEST(BTree, WalkStopsWhereTwoEntriesNameOneChild) {
    const auto shared = make_leaf({10, 20});
    const test_nonleaf root({{10, shared}, {30, shared}});
    btree_iterator<unsigned, int> it;
    root.first(it);
    it.advance();
    EXPECT_EQ(test::outcome_of([&] { it.advance(); }), "database_corrupt: B-tree keys out of order");
}

TEST(BTree, SingleLeafWalkHasNoPathAndEmptyTreeIsAtItsEnd) {
    const auto single = make_leaf({1, 2});
    btree_iterator<unsigned, int> it;
    single->first(it);
    // The path records the non-leaf nodes above the leaf, so a tree that is one leaf has none.
    EXPECT_TRUE(it.path.empty());
    const auto empty = make_leaf({});
    btree_iterator<unsigned, int> at_end;
    empty->last(at_end);
    EXPECT_TRUE(at_end.at_end());
}

TEST(BTree, NonLeafWithoutEntriesIsNeverDescendedInto) {
    const test_nonleaf empty({});
    btree_iterator<unsigned, int> it;
    // An iterator has to land in a leaf, so first and last treat a non-leaf node without entries
    // as corruption. A lookup needs no leaf to answer and reports a plain missing key.
    EXPECT_EQ(test::outcome_of([&] { empty.first(it); }), "database_corrupt: B-tree non-leaf node without entries");
    EXPECT_EQ(test::outcome_of([&] { empty.last(it); }), "database_corrupt: B-tree non-leaf node without entries");
    EXPECT_EQ(test::outcome_of([&] { empty.lookup(3); }), "key_not_found<node_id>: 3");
    EXPECT_EQ(empty.loads, 0);
}

} // namespace
} // namespace fairport
