// Nodes of generated files in the three layouts: data over XBLOCKs and
// XXBLOCKs (compressed in the 4 KB-page OST layout), subnode trees of
// SLBLOCKs under an SIBLOCK, empty nodes, the subnode-block fallback, and
// damaged trees that fail their node while the others read.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>

#include "connectors/pst/pstfile/database.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

// What the tests need to know about a layout. For unicode and ost, per_xblock is the number of
// 8-byte BIDs that fit after 8 bytes of header: (8176 - 8) / 8 = 1021 and (65512 - 8) / 8 = 8188.
// The compress field is text because it is pasted unquoted into the JSON request.
struct LayoutCase {
    std::string layout;   // the generator's name
    unsigned page;        // largest data block: the page size of a node's data
    unsigned per_xblock;  // BIDs per XBLOCK in the page arithmetic
    std::string compress; // "true" where blocks are compressed (OST)
};

std::vector<LayoutCase> layouts() {
    return {{"ansi", 8180, 1019, "false"}, {"unicode", 8176, 1021, "false"}, {"ost", 65512, 8188, "true"}};
}

// Joins the copies with commas and leaves none at the end, as a JSON array demands: "64" three
// times gives 64,64,64.
std::string repeated(const std::string &item, unsigned count) {
    std::string out;
    for (unsigned i = 0; i < count; ++i)
        out += (i ? "," : "") + item;
    return out;
}

// Repeats the pattern and cuts it to size: "last" at 10 bytes is "lastlastla". The pattern must
// not be empty unless size is 0, or the loop would not end.
std::string pattern_of(const std::string &pattern, std::size_t size) {
    std::string out;
    while (out.size() < size)
        out += pattern;
    out.resize(size);
    return out;
}

std::string text(const std::vector<std::uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

// Node 0x21: three pages of data (an XBLOCK). Node 0x42: one page and five
// subnodes, two to an SLBLOCK under an SIBLOCK; subnode 0x3F has three pages
// of its own and a subnode. Node 0x61: no data and no subnodes. Node 0x82:
// an XXBLOCK of two XBLOCKs, the first full of one repeated page (block 64),
// the second holding block 68 of 10 bytes.
std::string node_file_request(const LayoutCase &c) {
    // The request gives node ids in decimal: 33 is 0x21, 66 is 0x42, 63 is 0x3F, 97 is 0x61 and
    // 130 is 0x82. Data blocks have BIDs divisible by 4, while the XBLOCKs 66 and 70 and the
    // XXBLOCK 74 have bit 1 set.
    const std::string page = std::to_string(c.page);
    // Two full pages and 100 bytes more, so the third page is a short one.
    const std::string bytes3 = R"({"size": )" + std::to_string(2 * c.page + 100) +
                               R"(, "pattern": "three pages ", "compress": )" + c.compress + "}";
    const std::string small = R"({"size": 300, "pattern": "sub %", "compress": )" + c.compress + "}";
    // The total an XXBLOCK states must match its children: for unicode 1021 * 8176 + 10 =
    // 8,347,706. The file stays small all the same, because the first XBLOCK names block 64 again
    // and again.
    const std::string xx_total = std::to_string(std::uint64_t{c.per_xblock} * c.page + 10);
    return R"({"layout": ")" + c.layout + R"(", "crypt": 2, "sub_fanout": 2,
      "blocks": [
        {"bid": 64, "size": )" +
           page + R"(, "pattern": "full page ", "compress": )" + c.compress + R"(},
        {"bid": 68, "size": 10, "pattern": "last"},
        {"bid": 66, "xblock": {"level": 1, "children": [)" +
           repeated("64", c.per_xblock) + R"(], "total": )" + std::to_string(std::uint64_t{c.per_xblock} * c.page) +
           R"(}},
        {"bid": 70, "xblock": {"level": 1, "children": [68], "total": 10}},
        {"bid": 74, "xblock": {"level": 2, "children": [66, 70], "total": )" +
           xx_total + R"(}}
      ],
      "nodes": [
        {"nid": 33, "bytes": )" +
           bytes3 + R"(},
        {"nid": 66, "bytes": {"size": 40, "pattern": "container"}, "subnodes": [
          {"nid": 31, "bytes": )" +
           small + R"(},
          {"nid": 63, "bytes": )" +
           bytes3 + R"(, "subnodes": [{"nid": 7, "bytes": )" + small + R"(}]},
          {"nid": 95},
          {"nid": 127, "bytes": )" +
           small + R"(},
          {"nid": 159, "bytes": )" +
           small + R"(}]},
        {"nid": 97, "data": 0, "sub": 0},
        {"nid": 130, "data": 74}
      ]})";
}

class GeneratedNodes : public testing::TestWithParam<LayoutCase> {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use db without
    // checking it.
    void SetUp() override {
        file = test::generate_file(dir, "store", node_file_request(GetParam()));
        ASSERT_FALSE(file.path.empty());
        db = test::open_file(file.path);
    }
    // Members are destroyed in reverse order, so the test's hold on the database is released
    // before the directory with its file is removed. Keep dir first.
    qp::test::TempDir dir;
    test::generated_file file;
    std::shared_ptr<db_context> db;
};

TEST_P(GeneratedNodes, DataReadsBackAsWrittenWholeAndByPage) {
    const node n = db->open_node(33);
    EXPECT_EQ(n.get_page_count(), 3u);
    EXPECT_EQ(n.get_page_size(0), GetParam().page);
    EXPECT_EQ(n.get_page_size(2), 100u);
    EXPECT_EQ(text(test::read_node_checked(n)), pattern_of("three pages ", 2 * GetParam().page + 100));
    std::vector<std::uint8_t> across(100);
    // The read starts 26 bytes before the end of the first page, so it takes 26 bytes there and 74
    // from the second.
    EXPECT_EQ(n.read(across, GetParam().page - 26), 100u);
    EXPECT_EQ(text(across), pattern_of("three pages ", 2 * GetParam().page + 100).substr(GetParam().page - 26, 100));
    if (GetParam().layout == "ost") {
        // The generator's own record of the block tells the stored size from the inflated one,
        // which the node's data no longer shows.
        const auto &stored = file.block(n.get_data_block()->get_page(0)->get_id());
        EXPECT_LT(stored.cb, stored.inflated) << "the OST pages are stored compressed";
    }
}

TEST_P(GeneratedNodes, SubnodeTreesWalkInOrderAndReadTheirData) {
    const node container = db->open_node(66);
    EXPECT_EQ(text(test::read_node_checked(container)), pattern_of("container", 40));
    const auto tree = std::dynamic_pointer_cast<subnode_nonleaf_block>(container.get_subnode_block());
    ASSERT_TRUE(tree) << "five subnodes two to a leaf make an SIBLOCK";
    // Five subnodes at two to a leaf fill three leaves (2, 2, 1), hence three entries in the block
    // above them.
    EXPECT_EQ(tree->num_values(), 3u);
    std::vector<node_id> keys;
    btree_iterator<node_id, subnode_info> it;
    for (tree->first(it); !it.at_end(); it.advance())
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<node_id>{31, 63, 95, 127, 159}));
    // Each line holds a path of node ids, the size of the data and its pattern in hex, so subnodes
    // are checked at every depth the generator reports.
    for (const std::string &line : file.other["subnode"]) {
        SCOPED_TRACE(line);
        std::istringstream in(line);
        std::string path;
        std::size_t size = 0;
        std::string pattern_hex;
        in >> path >> size >> pattern_hex;
        std::string pattern;
        // Two hex digits make one character: 73 gives s. A line without a pattern adds nothing
        // here, which pattern_of can take only with size 0.
        for (std::size_t i = 0; i + 1 < pattern_hex.size(); i += 2)
            pattern.push_back(static_cast<char>(std::stoi(pattern_hex.substr(i, 2), nullptr, 16)));
        std::istringstream steps(path);
        std::string step;
        std::getline(steps, step, '/');
        // The first id of the path is opened from the database, and each later one is looked up in
        // the node before it. For 66/63/7 that is node 66, its subnode 63, and then 7 among the
        // subnodes of 63.
        node n = db->open_node(static_cast<node_id>(std::stoul(step)));
        while (std::getline(steps, step, '/'))
            n = n.lookup(static_cast<node_id>(std::stoul(step)));
        EXPECT_EQ(text(test::read_node_checked(n)), pattern_of(pattern, size));
        // A subnode belongs to its container and has no parent id of its own, so 0 is expected;
        // the container is reached through the implementation object, as checked below.
        EXPECT_EQ(n.get_parent_id(), 0u);
    }
    const node first = container.lookup(63);
    const node second = container.lookup(63);
    EXPECT_NE(first.get_impl(), second.get_impl()) << "every lookup makes a new node";
    EXPECT_EQ(first.get_data_id(), second.get_data_id());
    EXPECT_EQ(first.get_impl()->get_container(), container.get_impl());
    // 64 lies between the keys 63 and 95, so the search lands on 63, and the lookup must not
    // settle for that neighbour.
    EXPECT_EQ(test::outcome_of([&] { container.lookup(64); }), "key_not_found<node_id>: 64");
}

TEST_P(GeneratedNodes, NodeWithoutDataOrSubnodesIsEmpty) {
    const node n = db->open_node(97);
    EXPECT_EQ(n.size(), 0u);
    // A node without data still counts one page, an empty one, so a loop over pages must cope with
    // size 0.
    EXPECT_EQ(n.get_page_count(), 1u);
    std::vector<std::uint8_t> buffer(4);
    // Offset 0 is already past the end of an empty page, so the read throws instead of returning 0
    // bytes.
    EXPECT_EQ(test::outcome_of([&] { n.read(buffer, 0, 0); }), "out_of_range: offset >= size()");
    EXPECT_EQ(test::outcome_of([&] { n.lookup(1); }), "key_not_found<node_id>: 1");
}

TEST_P(GeneratedNodes, SubnodeBlockReadAsDataFallsBackToASubnodeBlock) {
    // Going by the checks below, leaf holds the id of the SIBLOCK at the top of the subnode tree,
    // and sub the id of the first SLBLOCK under it.
    const block_id leaf = db->open_node(66).get_subnode_block()->get_id();
    const block_id sub = std::dynamic_pointer_cast<subnode_nonleaf_block>(db->open_node(66).get_subnode_block())
                             ->get_child_block(0)
                             ->get_id();
    // Both kinds of block have internal BIDs, so the id alone does not tell them apart.
    // read_data_block accepts data and extended blocks and refuses this one, while read_block goes
    // on to try it as a subnode block.
    EXPECT_EQ(test::outcome_of([&] { db->read_data_block(sub); }), "unexpected_block: extended block expected");
    EXPECT_TRUE(std::dynamic_pointer_cast<subnode_leaf_block>(db->read_block(sub)));
    EXPECT_TRUE(std::dynamic_pointer_cast<subnode_nonleaf_block>(db->read_block(leaf)));
    EXPECT_TRUE(std::dynamic_pointer_cast<extended_block>(db->read_block(db->open_node(33).get_data_id())));
}

TEST_P(GeneratedNodes, XxblockPagesAndOffsetsFallInTheSecondXblock) {
    const node n = db->open_node(130);
    const auto per = GetParam().per_xblock;
    const std::uint64_t span = std::uint64_t{per} * GetParam().page;
    EXPECT_EQ(n.size(), span + 10);
    // The first XBLOCK covers pages 0 to per - 1, so page per, number 1021 for unicode, is the
    // single page of the second.
    EXPECT_EQ(n.get_page_count(), per + 1);
    EXPECT_EQ(n.get_data_block()->get_page(per)->get_id(), 68u) << "page " << per << " is the second XBLOCK's first";
    EXPECT_EQ(n.get_page_size(per), 10u);
    std::vector<std::uint8_t> buffer(10);
    EXPECT_EQ(n.read(buffer, span), 10u);
    EXPECT_EQ(text(buffer), "lastlastla") << "offset " << span << " is offset 0 of the second XBLOCK";
    // Starts four bytes before the boundary, so one read joins the end of the first XBLOCK's last
    // page with six bytes from the second.
    EXPECT_EQ(n.read(buffer, span - 4), 10u);
    EXPECT_EQ(text(buffer), pattern_of("full page ", GetParam().page).substr(GetParam().page - 4) + "lastla");
    // Offset 6 of "lastlastla" holds the bytes "stla"; with the lowest byte first, the final a
    // (0x61) becomes the top byte of the value.
    EXPECT_EQ(n.read<std::uint32_t>(per, 6), 0x616C7473u) << "a value read within the last page";
}

TEST_P(GeneratedNodes, AFailedReadLeavesNothingHalfLoaded) {
    // Fail each read in turn while a node over an XBLOCK is read; the same
    // database and node then read it whole, as nothing failed was kept.
    const auto bytes = test::file_bytes(file.path);
    const std::string expected = pattern_of("three pages ", 2 * GetParam().page + 100);
    // There is no upper bound because the number of reads is not known beforehand. The loop ends
    // with the first k that is larger than the number of reads made, when nothing fails any more.
    for (int k = 1;; ++k) {
        SCOPED_TRACE("read " + std::to_string(k) + " fails");
        // The counter is shared by all readers the factory makes, so k numbers the reads across
        // them and not within one reader.
        auto count = std::make_shared<int>(0);
        std::shared_ptr<db_context> failing;
        std::optional<node> n;
        const std::string first = test::outcome_of([&] {
            failing = open_database([&]() -> std::unique_ptr<byte_reader> {
                return std::make_unique<test::failing_reader>(std::make_unique<memory_reader>(bytes), count, k);
            });
            n = failing->open_node(33);
            test::read_node_checked(*n, 0);
        });
        // A failed read must come out as the read error itself; any other text would mean that
        // missing bytes had been taken for damaged data.
        ASSERT_TRUE(first == "ok" || first == "out_of_range: fread failed") << first;
        // If opening the database was what failed, there is no object to try again, and the next
        // round opens a new one.
        if (failing) {
            EXPECT_EQ(test::outcome_of([&] {
                          // A node opened before the failure is used again on purpose, as it is
                          // the one that might have kept a partly loaded block. It is opened anew
                          // only if open_node itself failed.
                          if (!n)
                              n = failing->open_node(33);
                          EXPECT_EQ(text(test::read_node_checked(*n, 0)), expected);
                      }),
                      "ok");
        }
        if (first == "ok")
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, GeneratedNodes, testing::ValuesIn(layouts()),
                         [](const auto &info) { return info.param.layout; });

TEST(GeneratedNodeTrees, AnsiXxblockOverFullAnsiXblocksIsRefused) {
    // An ANSI XBLOCK has room for 2,043 BIDs, but the page arithmetic counts
    // 1,019 to each child of an XXBLOCK.
    qp::test::TempDir dir;
    // The total of 8,335,430 is 1019 * 8180 + 10, so it agrees with the page arithmetic, and only
    // the count of 2043 BIDs in block 66 does not.
    const auto file = test::generate_file(dir, "store",
                                          R"({"layout": "ansi", "blocks": [
        {"bid": 64, "size": 8180},
        {"bid": 68, "size": 10},
        {"bid": 66, "xblock": {"level": 1, "children": [)" +
                                              repeated("64", 2043) + R"(], "total": 16711740}},
        {"bid": 70, "xblock": {"level": 1, "children": [68], "total": 10}},
        {"bid": 74, "xblock": {"level": 2, "children": [66, 70], "total": 8335430}}],
      "nodes": [{"nid": 33, "data": 74}, {"nid": 65, "data": 66}]})");
    ASSERT_FALSE(file.path.empty());
    auto db = test::open_file(file.path);
    std::vector<std::uint8_t> buffer(10);
    EXPECT_EQ(test::outcome_of([&] { db->open_node(33).read(buffer, 0); }),
              "database_corrupt: block 74: XBLOCK 66 holds 2043 BIDs, not 1019");
    // Page 5 would lie in the first child under either count, yet the mismatch is still reported,
    // because later pages would be assigned to the wrong child.
    EXPECT_EQ(test::outcome_of([&] { db->open_node(33).get_page_size(5); }),
              "database_corrupt: block 74: XBLOCK 66 holds 2043 BIDs, not 1019");
    // Without an XXBLOCK above it no fixed count per child is needed, so all 2043 pages can be
    // reached.
    EXPECT_EQ(db->open_node(65).get_page_count(), 2043u) << "as an XBLOCK of its own it reads";
}

// One kind of damage and the error it must give. The blocks text replaces either block 74 or block
// 78; the test adds a healthy version of the other, so only one thing is wrong in each file.
struct DamagedFile {
    std::string name;
    std::string layout;
    std::string blocks;   // further blocks; node 33's data is block 74, its subnodes block 78
    std::string expected; // how reading node 33 ends (a prefix)
};

std::vector<DamagedFile> damaged_files() {
    // The "cent" key makes the block state a count other than the entries it lists. A block naming
    // itself would be followed without end if the level of each child were not checked. In
    // TotalBeyondChildren one child holds at most 65,512 bytes, fewer than 70,000. In
    // ChildShorterThanItsSpan the total of 8,200 fits two pages of 8,180, so the damage shows only
    // when child 0 turns out to have 10 bytes instead of a full page.
    return {
        {"XblockCountOverflow", "unicode", R"({"bid": 74, "xblock": {"children": [64], "total": 10, "cent": 5}})",
         "unexpected_block: block 74: extended block of 5 entries overflows"},
        {"XxblockNamesItself", "ost", R"({"bid": 74, "xblock": {"level": 2, "children": [74], "total": 10}})",
         "unexpected_block: block 74: XXBLOCK child 74 is not an XBLOCK"},
        {"ExtendedLevelZero", "ansi", R"({"bid": 74, "xblock": {"level": 0, "children": [64], "total": 10}})",
         "unexpected_block: block 74: extended block of level 0"},
        {"TotalBeyondChildren", "ost", R"({"bid": 74, "xblock": {"children": [64], "total": 70000}})",
         "database_corrupt: block 74: lcbTotal 70000 exceeds what its 1 children hold"},
        {"ChildShorterThanItsSpan", "ansi", R"({"bid": 74, "xblock": {"children": [68, 64], "total": 8200}})",
         "database_corrupt: block 74: child 0 holds fewer bytes than its span"},
        {"SlblockCountOverflow", "ansi", R"({"bid": 78, "slblock": {"entries": [[5, 64, 0]], "cent": 700}})",
         "unexpected_block: block 78: SLBLOCK of 700 entries overflows"},
        {"SiblockNamesItself", "ost", R"({"bid": 78, "siblock": {"entries": [[5, 78]]}})",
         "unexpected_block: psub->level != 0"},
        {"SiblockCountOverflow", "unicode", R"({"bid": 78, "siblock": {"entries": [[5, 82]], "cent": 2}})",
         "unexpected_block: block 78: SIBLOCK of 2 entries overflows"},
    };
}

class DamagedFiles : public testing::TestWithParam<DamagedFile> {};

TEST_P(DamagedFiles, FailTheirNodeWhileOthersRead) {
    const DamagedFile &c = GetParam();
    // Tells from the text of the case which of the two blocks it supplies. The other must be added
    // to the request, because node 33 names both.
    const bool data_damaged = c.blocks.find(R"("bid": 74)") != std::string::npos;
    const std::string healthy_data = R"({"bid": 74, "xblock": {"children": [68], "total": 10}})";
    const std::string healthy_sub = R"({"bid": 78, "slblock": {"entries": [[5, 68, 0]]}})";
    const std::string request = R"({"layout": ")" + c.layout + R"(", "crypt": 1, "blocks": [
        {"bid": 64, "size": 8000, "pattern": "page "}, {"bid": 68, "size": 10, "pattern": "tail"},
        {"bid": 82, "slblock": {"entries": [[5, 68, 0]]}}, )" +
                                c.blocks + ", " + (data_damaged ? healthy_sub : healthy_data) + R"(],
      "nodes": [{"nid": 33, "data": 74, "sub": 78}, {"nid": 65, "data": 64, "sub": 82}]})";
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "store", request);
    ASSERT_FALSE(file.path.empty());
    auto db = test::open_file(file.path);
    // Blocks can be loaded as late as their first use, so the damage may show at any of these
    // steps: opening the node, taking its size, reading the data or walking the subnodes. The
    // first exception ends the sequence and gives the result.
    const std::string result = test::outcome_of([&] {
        const node n = db->open_node(33);
        std::vector<std::uint8_t> whole(static_cast<std::size_t>(n.size()));
        n.read(whole, 0);
        btree_iterator<node_id, subnode_info> it;
        for (n.get_subnode_block()->first(it); !it.at_end(); it.advance())
            n.lookup(it.key()).size();
    });
    EXPECT_TRUE(result.starts_with(c.expected)) << result;
    // Node 65 uses blocks 64 and 82 and shares neither of the damaged ones, so the same open
    // database must still read it.
    const node other = db->open_node(65);
    EXPECT_EQ(text(test::read_node_checked(other)), pattern_of("page ", 8000)) << "other nodes still read";

    // The dump tool must report the damage in its exit code and still list the healthy node after
    // it: 0x41 is node 65, whose 8,000 bytes fit one page in each layout, followed by its subnode
    // 5 with 10 bytes.
    const auto dump = qp::test::runCommand({qp::test::binDir() + "/pstdump", "nodes", file.path});
    EXPECT_EQ(dump.exitCode, 1) << dump.output << dump.errors;
    EXPECT_NE(dump.output.find("error: "), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("0x00000041 size 8000 pages 1\n  0x00000005 size 10 pages 1\n"), std::string::npos)
        << dump.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFiles, testing::ValuesIn(damaged_files()),
                         [](const auto &info) { return info.param.name; });

} // namespace
} // namespace fairport
