// BTHs in heaps: the opening checks in their order, leaf and index records
// with remainders, empty and damaged trees, and generated trees of one to
// three levels in every layout and every key and value shape, walked and
// looked up.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/bth.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

using test::heap_outcome;

// One overload for each value type of the trees opened here, so that `walk` can print any of them;
// a property entry prints as type/id, for example 3/7.
std::string value_text(std::uint32_t v) { return std::to_string(v); }
std::string value_text(std::uint16_t v) { return std::to_string(v); }
std::string value_text(const disk::prop_entry &v) { return std::to_string(v.type) + "/" + std::to_string(v.id); }

// "key=value ..." in walk order.
template <typename K, typename V>
std::string walk(const bth_node<K, V> &root) {
    std::string text;
    btree_iterator<K, V> it;
    // `first` places the iterator on the smallest key, or at the end for an empty tree, in which
    // case the text stays empty.
    for (root.first(it); !it.at_end(); it.advance())
        text += (text.empty() ? "" : " ") + std::to_string(it.key()) + "=" + value_text(it.value());
    return text;
}

// The enumerator values index the arrays in `name_of` and `generated_recipe`, so a new shape or a
// changed order must be carried over to both.
enum class shape { property, row_index, short_row_index };

// Opens the BTH at the heap's root as `s` and walks it.
std::string open_and_walk(const std::shared_ptr<heap_impl> &heap, shape s, std::string *walked) {
    // `*walked` is assigned only once the tree has been opened and walked to its end. An error on
    // the way leaves the caller's string as it was, which is why failing cases expect an empty
    // walk even when some records came before the error.
    return heap_outcome([&] {
        switch (s) {
        case shape::property:
            *walked = walk(*open_bth<std::uint16_t, disk::prop_entry>(heap, heap->get_root_id()));
            break;
        case shape::row_index:
            *walked = walk(*open_bth<std::uint32_t, std::uint32_t>(heap, heap->get_root_id()));
            break;
        case shape::short_row_index:
            *walked = walk(*open_bth<std::uint32_t, std::uint16_t>(heap, heap->get_root_id()));
            break;
        }
    });
}

// Cases that leave out `walked` get an empty string, which matches what a failed open leaves
// behind.
struct CraftedCase {
    const char *name;
    const char *allocations; // page 0's allocations as JSON strings; the first is the root
    shape s;
    std::string expected;
    std::string walked;
};

class CraftedBth : public testing::TestWithParam<CraftedCase> {};

// A header such as b502060040000000 reads as signature B5, key size 2, value size 6, level 0 and
// root 0x40. Records are counted by whole division: 20 bytes of 2 + 6 hold two with 4 bytes left
// over, and 18 bytes of 4 + 2 hold three. An index record is a key and a 4-byte child id, so
// 010060000000 is key 1 leading to 0x60. The index that names itself still ends because levels
// fall from 2 to 0, where its 6 bytes hold no whole 8-byte record.
TEST_P(CraftedBth, OpensAndWalksAsItsBytesSay) {
    const CraftedCase &c = GetParam();
    // The heap's root is 32, that is 0x20, the id of the first allocation, so each case's first
    // string is taken as the BTH header.
    const auto store = test::generate_store(R"({"layout": "unicode", "nodes": [{"nid": 290, "heap": {"root": 32,
        "pages": [[)" + std::string(c.allocations) +
                                            "]]}}]}");
    ASSERT_TRUE(store->db);
    auto heap = std::make_shared<heap_impl>(store->db->open_node(290));
    std::string walked;
    EXPECT_EQ(open_and_walk(heap, c.s, &walked), c.expected);
    EXPECT_EQ(walked, c.walked);
}

// Allocation 0x20 is the header, 0x40 the next, and so on.
const CraftedCase crafted_cases[] = {
    {"SignatureB4", R"("b402060040000000", "0100030007000000")", shape::property,
     "sig_mismatch: bth_signature expected"},
    {"EntrySizeOfARowIndex", R"("b502040040000000")", shape::property, "logic_error: invalid entry size"},
    {"KeySizeCheckedFirst", R"("b504040040000000")", shape::property, "logic_error: invalid key size"},
    {"ShortRowIndexAsRowIndex", R"("b504020040000000")", shape::row_index, "logic_error: invalid entry size"},
    {"HeaderUnderEightBytes", R"("b50206004000")", shape::property, "length_error: buffer.size() > size()"},
    {"RootZeroIsEmpty", R"("b502060000000000")", shape::property, "ok", ""},
    {"LeafOf20BytesHoldsTwo", R"("b502060040000000", "0100030007000000020003000800000099999999")", shape::property,
     "ok", "1=3/7 2=3/8"},
    {"LeafOf18BytesHoldsThree", R"("b504020040000000", "100000000100200000000200300000000300")", shape::short_row_index,
     "ok", "16=1 32=2 48=3"},
    {"RowIndex", R"("b504040040000000", "1000000005000000ffffffff06000000")", shape::row_index, "ok",
     "16=5 4294967295=6"},
    {"IndexOverTwoLeaves", R"("b502060140000000", "010060000000050080000000", "0100030007000000",
                              "0500030009000000060003000a000000")",
     shape::property, "ok", "1=3/7 5=3/9 6=3/10"},
    {"RootNamesNoAllocation", R"("b502060080000000")", shape::property, "length_error: index > num_allocs"},
    {"IndexNamingItselfEnds", R"("b502060240000000", "010040000000")", shape::property, "ok", ""},
    {"ChildrenOutOfOrder", R"("b502060140000000", "050080000000010060000000", "0100030007000000",
                              "0500030009000000")",
     shape::property, "database_corrupt: B-tree keys out of order", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, CraftedBth, testing::ValuesIn(crafted_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The outcome text used above shows only type and message, so the fields of the exception are
// checked here by catching it.
TEST(BthSignature, CarriesTheHeaderAndBothBytes) {
    const auto store = test::generate_store(R"({"layout": "unicode", "nodes": [{"nid": 290, "heap": {"root": 32,
        "pages": [["b402060000000000"]]}}]})");
    ASSERT_TRUE(store->db);
    auto heap = std::make_shared<heap_impl>(store->db->open_node(290));
    try {
        open_bth<std::uint16_t, disk::prop_entry>(heap, 0x20);
        // Without this the test would pass silently if the open raised nothing.
        ADD_FAILURE() << "opened";
    } catch (const sig_mismatch &e) {
        EXPECT_EQ(e.location(), 0u);
        // The id is that of the header's allocation, not of the node that holds the heap.
        EXPECT_EQ(e.id(), 0x20u);
        // `computed` carries the byte found in the header and `stored` the one that was expected.
        EXPECT_EQ(e.computed(), 0xB4u);
        EXPECT_EQ(e.stored(), 0xB5u);
    }
}

// `levels` counts the leaf level too, so 1 means that the root is itself a leaf.
struct GeneratedCase {
    std::string layout;
    shape s;
    int levels;
};

std::string name_of(const GeneratedCase &c) {
    const char *shapes[] = {"Property", "RowIndex", "ShortRowIndex"};
    return c.layout + "_" + shapes[static_cast<int>(c.s)] + "_levels" + std::to_string(c.levels);
}

// One level: 7 records in the root leaf. Two: 30 records, 8 a node. Three:
// 60 records, 4 a node, 2 allocations a page, so the heap has 11 pages,
// the ninth with a bitmap header.
std::string generated_recipe(const GeneratedCase &c) {
    const char *key_value[] = {R"("key": 2, "value": 6)", R"("key": 4, "value": 4)", R"("key": 4, "value": 2)"};
    // Indexed by the number of levels, hence the empty entry at 0. With 8 a node, 30 records need
    // 4 leaves and one root. With 4 a node, 60 records need 15 leaves, 4 index nodes and a root;
    // the header makes 21 allocations, which at 2 a page fill 11 pages.
    const char *size[] = {"", R"("count": 7)", R"("count": 30, "fanout": 8)", R"("count": 60, "fanout": 4)"};
    return R"({"layout": ")" + c.layout + R"(", "crypt": 1, "nodes": [{"nid": 290, "heap": {"compress": )" +
           (c.layout == "ost" ? "true" : "false") + (c.levels == 3 ? R"(, "per_page": 2)" : "") + R"(, "bth": {)" +
           key_value[static_cast<int>(c.s)] + ", " + size[c.levels] + "}}}]}";
}

class GeneratedBth : public testing::TestWithParam<GeneratedCase> {};

// The expected records: the generator's "bthrecord NID KEY VALUE-HEX" lines.
std::vector<std::pair<std::uint32_t, std::string>> expected_records(const test::generated_file &file) {
    // The records keep the order of the generator's lines, which the walk is later compared
    // against, so those lines must be in ascending key order.
    std::vector<std::pair<std::uint32_t, std::string>> records;
    for (const auto &line : file.other.at("bthrecord")) {
        std::istringstream in(line);
        // Read only to step over the first field: the recipes here have a single node.
        node_id nid = 0;
        std::uint32_t key = 0;
        std::string hex;
        in >> nid >> key >> hex;
        records.emplace_back(key, hex);
    }
    return records;
}

// Gives the bytes in little-endian order, as they lie in the record, so that the text can be
// compared with the generator's hex.
std::string value_hex(std::uint32_t v) {
    return test::to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                                  static_cast<std::uint8_t>(v >> 16),
                                                  static_cast<std::uint8_t>(v >> 24)});
}
// The low two bytes come first, so the first four digits are the 16-bit value: 0x0102 widens to
// "02010000" and is cut to "0201".
std::string value_hex(std::uint16_t v) { return value_hex(std::uint32_t{v}).substr(0, 4); }
// Type before id follows the record's layout; 2 + 4 bytes give the 6 bytes of a property value.
std::string value_hex(const disk::prop_entry &v) { return value_hex(v.type) + value_hex(v.id); }

// Checks one tree in four ways: the full walk, a lookup of every record, lookups of absent keys,
// and a descent that checks the level of each node passed.
template <typename K, typename V>
void check_tree(const test::generated_store &store, int levels) {
    auto heap = std::make_shared<heap_impl>(store.db->open_node(290), heap_client_property_context);
    auto root = open_bth<K, V>(heap, heap->get_root_id());
    // Leaves are level 0, so a tree of three levels has its root at level 2.
    EXPECT_EQ(root->get_level(), levels - 1);
    const auto records = expected_records(store.file);

    std::vector<std::pair<std::uint32_t, std::string>> walked;
    btree_iterator<K, V> it;
    for (root->first(it); !it.at_end(); it.advance())
        walked.emplace_back(it.key(), value_hex(it.value()));
    EXPECT_EQ(walked, records);
    // The path holds index nodes only, so it is empty for a tree of one level, and it is still
    // complete once the walk has reached the end.
    EXPECT_EQ(it.path.size(), static_cast<std::size_t>(levels - 1));
    // Advancing an iterator that is already at the end must leave it there.
    it.advance();
    EXPECT_TRUE(it.at_end());

    for (const auto &[key, hex] : records)
        EXPECT_EQ(value_hex(root->lookup(static_cast<K>(key))), hex) << key;
    // Below every key, and between two keys (they are 3 apart).
    for (K absent : {K{1}, K{4}, static_cast<K>(records.back().first + 1)}) {
        try {
            root->lookup(absent);
            // Records a failure without throwing, so the handler below does not swallow it. The
            // third absent key, one above the last record, covers a search that runs off the end
            // of the tree.
            ADD_FAILURE() << "found " << absent;
        } catch (const key_not_found<K> &e) {
            // The error must carry the key that was asked for, not a neighbour met during the
            // search.
            EXPECT_EQ(e.which(), absent);
        }
    }
    // Index nodes sit one level above their children, down to the leaves.
    const bth_node<K, V> *node = root.get();
    for (int level = levels - 1; level > 0; --level) {
        const auto *index = dynamic_cast<const bth_nonleaf_node<K, V> *>(node);
        ASSERT_NE(index, nullptr) << "level " << level;
        // Goes down through the last child each time, the side where nodes may be only partly
        // filled: with 30 records at 8 a node the last leaf holds 6.
        node = index->get_child_node(index->num_values() - 1).get();
        EXPECT_EQ(node->get_level(), level - 1);
    }
    // For one level the loop does not run, and the root itself must be the leaf.
    EXPECT_NE((dynamic_cast<const bth_leaf_node<K, V> *>(node)), nullptr);
}

TEST_P(GeneratedBth, WalksAndLooksUpEveryRecord) {
    const GeneratedCase &c = GetParam();
    const auto store = test::generate_store(generated_recipe(c));
    ASSERT_TRUE(store->db);
    if (c.levels == 3) {
        const auto pages = store->file.other.at("heap").front();
        // The page count is the last field of the generator's "heap" line. Checking it makes sure
        // that the three-level tree really spreads over enough pages to reach the one with a
        // bitmap header.
        EXPECT_EQ(pages.substr(pages.rfind(' ') + 1), "11");
    }
    // The shape is known only at run time while key and value types are template arguments, so
    // each shape needs its own instantiation.
    switch (c.s) {
    case shape::property: check_tree<std::uint16_t, disk::prop_entry>(*store, c.levels); break;
    case shape::row_index: check_tree<std::uint32_t, std::uint32_t>(*store, c.levels); break;
    case shape::short_row_index: check_tree<std::uint32_t, std::uint16_t>(*store, c.levels); break;
    }
}

// Every combination of 3 layouts, 3 shapes and 3 depths: 27 trees.
std::vector<GeneratedCase> generated_cases() {
    std::vector<GeneratedCase> cases;
    for (const std::string layout : {"ansi", "unicode", "ost"})
        for (shape s : {shape::property, shape::row_index, shape::short_row_index})
            for (int levels : {1, 2, 3})
                cases.push_back({layout, s, levels});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Trees, GeneratedBth, testing::ValuesIn(generated_cases()),
                         [](const auto &info) { return name_of(info.param); });

} // namespace
} // namespace fairport
