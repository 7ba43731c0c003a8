// Whole generated files of every layout, encoding and tree depth read back
// as the generator wrote them; pffinfo, a third-party reader, agrees on the
// 4 KB-page OST header.
#include <gtest/gtest.h>

#include "connectors/pst/pstfile/database_impl.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

// The parameters of one generated file. Levels counts the leaf level too, so 1 means that each
// tree is a single page.
struct FileCase {
    std::string layout;
    int crypt;
    int levels;
};

// Makes the name of the test case, such as ost_crypt2_levels3. GoogleTest accepts only letters,
// digits and underscores there, and each name must be unique.
std::string name_of(const FileCase &c) {
    return c.layout + "_crypt" + std::to_string(c.crypt) + "_levels" + std::to_string(c.levels);
}

// Ten nodes, and ten blocks of several sizes, internal ones and (OST)
// compressed ones among them; three entries a page give three levels, four
// give two.
std::string file_recipe(const FileCase &c) {
    std::string blocks, nodes;
    for (int i = 1; i <= 10; ++i) {
        // Every third BID gets bit 1 set, which marks an internal block: i = 3 gives 14, i = 4
        // gives 16. Adding 2 to multiples of 4 keeps the BIDs distinct and ascending, which the
        // comparison with the tree walk needs.
        const int bid = i * 4 + (i % 3 == 0 ? 2 : 0);
        const bool compress = c.layout == "ost" && i % 2 == 0;
        blocks += std::string(i > 1 ? ", " : "") + R"({"bid": )" + std::to_string(bid) + R"(, "size": )" +
                  std::to_string(i * 700) + (compress ? R"(, "compress": true)" : "") + R"(, "refs": )" +
                  std::to_string(i) + "}";
        // The nodes ascend as well, from 36 to 324. Each third one names its internal block as
        // both data and subnodes; the test compares these numbers but never opens the nodes.
        nodes += std::string(i > 1 ? ", " : "") + R"({"nid": )" + std::to_string(i * 32 + 4) + R"(, "data": )" +
                 std::to_string(bid) + R"(, "sub": )" + std::to_string(i % 3 == 0 ? bid : 0) + R"(, "parent": )" +
                 std::to_string(i * 3) + "}";
    }
    // With four entries to a page, ten entries fill three leaves (4, 4, 2) under one root. With
    // three they fill four leaves, which need two pages above them and then a root.
    const std::string fanout = c.levels == 1   ? "{}"
                               : c.levels == 2 ? R"({"nbt": 4, "bbt": 4})"
                                               : R"({"nbt": 3, "bbt": 3})";
    return R"({"layout": ")" + c.layout + R"(", "crypt": )" + std::to_string(c.crypt) + R"(, "fanout": )" + fanout +
           R"(, "blocks": [)" + blocks + R"(], "nodes": [)" + nodes + "]}";
}

// All 27 combinations of three layouts, three encodings and three depths.
std::vector<FileCase> file_cases() {
    std::vector<FileCase> cases;
    for (const std::string layout : {"ansi", "unicode", "ost"})
        for (int crypt : {0, 1, 2})
            for (int levels : {1, 2, 3})
                cases.push_back({layout, crypt, levels});
    return cases;
}

class GeneratedFile : public testing::TestWithParam<FileCase> {};

TEST_P(GeneratedFile, ReadsBackAsWritten) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "store.pst", file_recipe(GetParam()));
    ASSERT_FALSE(file.path.empty());
    auto db = test::open_file(file.path);
    EXPECT_EQ(db->uses_4k_pages(), GetParam().layout == "ost");
    EXPECT_EQ(db->get_header_values().crypt_method, GetParam().crypt);

    auto nbt = db->read_nbt_root();
    auto bbt = db->read_bbt_root();
    // Levels are numbered from 0 at the leaves, so a tree of three levels has a root of level 2.
    const unsigned expected_level = static_cast<unsigned>(GetParam().levels - 1);
    EXPECT_EQ(nbt->get_level(), expected_level);
    EXPECT_EQ(bbt->get_level(), expected_level);

    std::vector<node_info> nodes;
    btree_iterator<node_id, node_info> n;
    for (nbt->first(n); !n.at_end(); n.advance())
        nodes.push_back(n.value());
    // The sizes must agree before the loop indexes both lists with the same i.
    ASSERT_EQ(nodes.size(), file.nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto &g = file.nodes[i];
        EXPECT_EQ(nodes[i], (node_info{g.nid, g.data, g.sub, g.parent}));
        // The same entry must come from a search down the tree as from the walk along it.
        EXPECT_EQ(db->lookup_node_info(g.nid), nodes[i]);
    }

    std::vector<block_info> blocks;
    btree_iterator<block_id, block_info> b;
    for (bbt->first(b); !b.at_end(); b.advance())
        blocks.push_back(b.value());
    ASSERT_EQ(blocks.size(), file.blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto &g = file.blocks[i];
        SCOPED_TRACE("block " + std::to_string(g.bid));
        // The sizes and counts fit in 16 bits, as the largest block has 7,000 bytes. cb is the
        // size as stored and inflated the size after decompression; they differ where a block is
        // compressed.
        EXPECT_EQ(blocks[i], (block_info{g.bid, g.offset, static_cast<std::uint16_t>(g.cb),
                                         static_cast<std::uint16_t>(g.inflated), static_cast<std::uint16_t>(g.refs)}));
        if (GetParam().layout == "ost" && g.cb != g.inflated) {
            EXPECT_LT(g.cb, g.inflated) << "compressed";
        }
        const auto bytes = db->read_block_data(blocks[i]);
        // The reader may return more bytes than were written, so only the leading ones are
        // compared. The size must be checked first because std::equal reads as many bytes as
        // g.data has.
        ASSERT_GE(bytes.size(), g.data.size());
        EXPECT_TRUE(std::equal(g.data.begin(), g.data.end(), bytes.begin()));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GeneratedFile, testing::ValuesIn(file_cases()),
                         [](const auto &info) { return name_of(info.param); });

TEST(GeneratedFilePeer, PffinfoReadsTheFourKPageHeader) {
    qp::test::TempDir dir;
    // Encoding method 2 is the one pffinfo calls high, which the last check looks for.
    const auto file = test::generate_file(dir, "store.ost", file_recipe({"ost", 2, 2}));
    const auto info = qp::test::runCommand({"pffinfo", file.path});
    if (info.exitCode == -1)
        GTEST_SKIP() << "pffinfo (pff-tools) is not installed; scripts/setup test installs it";
    EXPECT_NE(info.output.find("Offline Storage Tables (OST)"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("64-bit with 4k page"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Encryption type:\thigh"), std::string::npos) << info.output;
}

} // namespace
} // namespace fairport
