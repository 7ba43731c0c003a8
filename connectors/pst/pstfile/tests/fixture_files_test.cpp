// Every PST and OST store of the shared fixtures: the header agrees with
// pffinfo, a third-party reader; every node's blocks are in the block tree;
// every block passes all checks; every node's data reads alike whole and
// page by page and its subnode tree ascends; folder, message and table nodes of the
// three encodings decode to heap headers.
#include <gtest/gtest.h>

#include <filesystem>

#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

// The value after "<label>:" on its line, without the tabs around it.
std::string field(const std::string &text, const std::string &label) {
    // Takes the first place where the label and its colon occur, at the start of a line or not. A
    // missing label gives an empty string, which then fails the comparison with the other reader's
    // value.
    const auto at = text.find(label + ":");
    if (at == std::string::npos)
        return "";
    // The search starts just past the colon and skips tabs and spaces. For an empty value it stops
    // at the newline, and the result is empty.
    auto start = text.find_first_not_of("\t ", at + label.size() + 1);
    return text.substr(start, text.find('\n', start) - start);
}

TEST(FixtureStores, HeaderAgreesWithPffinfo) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    const auto stores = test::fixture_stores(dir);
    // A floor on the number of stores, because the loop below would pass without a single check if
    // none were found.
    ASSERT_GE(stores.size(), 17u);
    for (const auto &path : stores) {
        SCOPED_TRACE(path);
        // An exit code of -1 is taken to mean that the program could not be started, which skips
        // the test instead of failing it.
        const auto peer = qp::test::runCommand({"pffinfo", path});
        if (peer.exitCode == -1)
            GTEST_SKIP() << "pffinfo (pff-tools) is not installed; scripts/setup test installs it";
        const auto ours = qp::test::runCommand({qp::test::binDir() + "/pstdump", "header", path});
        ASSERT_EQ(ours.exitCode, 0) << ours.errors;
        const std::string layout = field(ours.output, "layout");
        const std::string encoding = field(ours.output, "encryption");
        // pffinfo names the same facts in other words, so our output is translated before
        // comparing. A layout other than ANSI and Unicode counts as the one with 4 KB pages.
        const std::string file_type = layout == "ANSI"      ? "32-bit"
                                      : layout == "Unicode" ? "64-bit"
                                                            : "64-bit with 4k page";
        EXPECT_EQ(field(peer.output, "File type"), file_type);
        // Only the start of our text is matched, so words after the name of the method do not
        // matter. An encoding that fits none of the three is compared as it stands and shows up in
        // the failure message.
        const std::string peer_encoding = encoding.starts_with("none")      ? "none"
                                          : encoding.starts_with("permute") ? "compressible"
                                          : encoding.starts_with("cyclic")  ? "high"
                                                                            : encoding;
        EXPECT_EQ(field(peer.output, "Encryption type"), peer_encoding);
    }
}

TEST(FixtureStores, EveryNodeResolvesAndEveryBlockPassesItsChecks) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir)) {
        SCOPED_TRACE(path);
        auto db = test::open_file(path);
        auto nbt = db->read_nbt_root();
        btree_iterator<node_id, node_info> n;
        int nodes = 0;
        for (nbt->first(n); !n.at_end(); n.advance(), ++nodes) {
            // Both BIDs of a node are looked up without testing them for 0 first, so the lookup
            // must also succeed for a node whose sub_bid is 0 because it has no subnodes.
            EXPECT_EQ(test::outcome_of([&] { db->lookup_block_info(n.value().data_bid); }), "ok") << n.value().id;
            EXPECT_EQ(test::outcome_of([&] { db->lookup_block_info(n.value().sub_bid); }), "ok") << n.value().id;
        }
        // Guards against a walk that ends early: the checks inside the loop cannot fail for nodes
        // that are never visited.
        EXPECT_GT(nodes, 20);
        auto bbt = db->read_bbt_root();
        btree_iterator<block_id, block_info> b;
        int blocks = 0;
        // Walks the block tree itself instead of going through the nodes, so blocks that no node
        // names directly, such as the children of an XBLOCK, are read too.
        for (bbt->first(b); !b.at_end(); b.advance(), ++blocks)
            EXPECT_EQ(test::outcome_of([&] { db->read_block_data(b.value()); }), "ok") << b.value().id;
        EXPECT_GT(blocks, 20);
    }
}

TEST(FixtureStores, EveryNodeReadsWholeAndByPageAlikeAndItsSubnodesAscend) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    // Both counters run over all stores together, since a single store need not hold a node of
    // either kind.
    int multi_page = 0;
    int with_subnodes = 0;
    for (const auto &path : test::fixture_stores(dir)) {
        SCOPED_TRACE(path);
        auto db = test::open_file(path);
        btree_iterator<node_id, node_info> n;
        for (db->read_nbt_root()->first(n); !n.at_end(); n.advance()) {
            const node opened = db->open_node(n.value().id);
            test::read_node_checked(opened);
            // The comparison adds 1 or 0, so this counts nodes with more than one page; the next
            // line does the same for nodes with subnodes.
            multi_page += opened.get_page_count() > 1;
            with_subnodes += n.value().sub_bid != 0;
        }
    }
    EXPECT_GT(multi_page, 0) << "some node spans an XBLOCK";
    EXPECT_GT(with_subnodes, 0) << "some node has subnodes";
}

TEST(FixtureStores, FolderMessageAndTableNodesDecodeToHeaps) {
    QP_REQUIRE_FIXTURES();
    for (const char *name : {"2003_no-encryption_quickquick.pst", "2003_compressable-encryption_quickquick.pst",
                             "2003_high-encryption_quickquick.pst"}) {
        SCOPED_TRACE(name);
        auto db = test::open_file(qp::test::fixturesDir() + "/pst/" + name);
        auto nbt = db->read_nbt_root();
        btree_iterator<node_id, node_info> n;
        int heaps = 0;
        for (nbt->first(n); !n.at_end(); n.advance()) {
            // The low five bits of a node id give its type: 0x122 & 0x1F is 0x02. Nodes of the
            // types not listed below are passed over, as their data need not be a heap.
            const node_id type = n.value().id & 0x1F;
            if (type != 0x02 && type != 0x04 && type != 0x0D && type != 0x0E)
                continue;
            block_id first = n.value().data_bid;
            if (bid_is_internal(first)) {
                // An XBLOCK: its first child holds the heap's first page.
                const auto xblock = db->read_block_data(db->lookup_block_info(first));
                // The variable is reused for the child's BID and must be cleared first, because
                // the loop only sets bits.
                first = 0;
                // The first BID starts at byte 8 of the XBLOCK and takes eight bytes, lowest
                // first: 0x44 0x01 followed by zeros gives 0x144.
                for (int i = 0; i < 8; ++i)
                    first |= static_cast<block_id>(xblock[8 + i]) << (8 * i);
            }
            const auto data = db->read_block_data(db->lookup_block_info(first));
            // Stops the test before data[2] is read from a block too short to hold it.
            ASSERT_GT(data.size(), 2u);
            // The byte at offset 2 has this value only if the block was decoded properly, so the
            // check covers each of the three encodings.
            EXPECT_EQ(data[2], 0xEC) << "node 0x" << std::hex << n.value().id;
            ++heaps;
        }
        EXPECT_GT(heaps, 10);
    }
}

} // namespace
} // namespace fairport
