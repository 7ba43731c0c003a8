// Heaps and BTHs of real files: the [MS-PST] sample heap and table context
// (ms-pst-structures, carried into a generated store as one node's data),
// and every folder and message of the fixture stores, whose property ids
// must be those that pypff, a third-party reader, shows for the same item.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/bth.h"
#include "connectors/pst/pstfile/tests/heap_test_support.h"

namespace fairport {
namespace {

using test::heap_outcome;

// A Unicode store whose node 0x122 holds the bytes of fixture `name`.
std::unique_ptr<test::generated_store> store_with_sample(const std::string &name) {
    const auto bytes = test::file_bytes(qp::test::fixturesDir() + "/pst/ms-pst-structures/" + name);
    return test::generate_store(R"({"layout": "unicode", "blocks": [{"bid": 256, "data": ")" + test::to_hex(*bytes) +
                                R"("}], "nodes": [{"nid": 290, "data": 256}]})");
}

std::vector<std::uint16_t> property_ids(const std::shared_ptr<heap_impl> &heap) {
    std::vector<std::uint16_t> ids;
    auto root = open_bth<std::uint16_t, disk::prop_entry>(heap, heap->get_root_id());
    btree_iterator<std::uint16_t, disk::prop_entry> it;
    for (root->first(it); !it.at_end(); it.advance())
        ids.push_back(it.key());
    return ids;
}

TEST(SampleHeap, IsAPropertyContextOfElevenProperties) {
    QP_REQUIRE_FIXTURES();
    const auto store = store_with_sample("ltp_sample_heap_on_node.bin");
    ASSERT_TRUE(store->db);
    const node n = store->db->open_node(290);
    auto heap = std::make_shared<heap_impl>(n, heap_client_property_context);
    EXPECT_EQ(heap->get_root_id(), 0x20u);
    EXPECT_EQ(property_ids(heap), (std::vector<std::uint16_t>{0x0E34, 0x0E38, 0x0FF9, 0x3001, 0x35DF, 0x35E0, 0x35E3,
                                                              0x35E7, 0x6633, 0x66FA, 0x67FF}));
    // 0x3001 (the display name) is kept in allocation 0x60: "UNICODE1".
    auto root = open_bth<std::uint16_t, disk::prop_entry>(heap, heap->get_root_id());
    EXPECT_EQ(root->lookup(0x3001), (disk::prop_entry{0x001F, 0x80}));
    const auto name = heap->read(0x80);
    EXPECT_EQ(std::string(name.begin(), name.end()), std::string("U\0N\0I\0C\0O\0D\0E\0001\0", 16));
    EXPECT_EQ(heap_outcome([&] { heap_impl table(n, heap_client_table_context); }), "sig_mismatch: invalid client_sig");
}

TEST(SampleTableContext, RowIndexWalks) {
    QP_REQUIRE_FIXTURES();
    const auto store = store_with_sample("ltp_sample_tc.bin");
    ASSERT_TRUE(store->db);
    auto heap = std::make_shared<heap_impl>(store->db->open_node(290), heap_client_table_context);
    // TCINFO: bType 0x7C, cCols, four 16-bit offsets, then hidRowIndex.
    const auto info = heap->read(heap->get_root_id());
    ASSERT_GE(info.size(), 14u);
    EXPECT_EQ(info[0], 0x7C);
    const heap_id row_index = info[10] | info[11] << 8 | info[12] << 16 | static_cast<heap_id>(info[13]) << 24;
    auto root = open_bth<std::uint32_t, std::uint32_t>(heap, row_index);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows;
    btree_iterator<std::uint32_t, std::uint32_t> it;
    for (root->first(it); !it.at_end(); it.advance())
        rows.emplace_back(it.key(), it.value());
    EXPECT_EQ(rows, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x2223, 2}, {0x8022, 0}, {0x8042, 1}}));
}

// pypff's property ids of every item it reads, by identifier (sorted).
std::map<node_id, std::vector<std::uint16_t>> pypff_property_ids(const std::string &path, bool *available) {
    std::map<node_id, std::vector<std::uint16_t>> items;
    const auto result = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/pst/tests/pypff_property_ids.py", path});
    *available = result.exitCode != 2;
    if (!*available)
        return items;
    EXPECT_EQ(result.exitCode, 0) << path << ": " << result.errors;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        node_id nid = 0;
        in >> nid;
        auto &ids = items[nid];
        for (std::string id; in >> id;)
            ids.push_back(static_cast<std::uint16_t>(std::stoul(id, nullptr, 16)));
        std::sort(ids.begin(), ids.end());
    }
    return items;
}

TEST(FixtureStoreHeaps, EveryFolderAndMessageListsThePropertiesPypffShows) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    for (const auto &path : test::fixture_stores(dir)) {
        SCOPED_TRACE(path);
        bool available = false;
        const auto expected = pypff_property_ids(path, &available);
        if (!available)
            GTEST_SKIP() << "pypff is not installed (python3-pypff); scripts/setup test installs it";
        auto db = test::open_file(path);
        int compared = 0;
        btree_iterator<node_id, node_info> it;
        for (db->read_nbt_root()->first(it); !it.at_end(); it.advance()) {
            const node_id nid = it.key();
            if ((nid & 0x1F) != 0x02 && (nid & 0x1F) != 0x04)
                continue;
            std::vector<std::uint16_t> ids;
            const std::string outcome = heap_outcome([&] {
                ids = property_ids(std::make_shared<heap_impl>(db->open_node(nid), heap_client_property_context));
            });
            EXPECT_EQ(outcome, "ok") << "node " << nid;
            // The walk refuses keys that do not ascend, so they are sorted.
            const auto peer = expected.find(nid);
            if (peer == expected.end())
                continue;
            EXPECT_EQ(ids, peer->second) << "node " << nid;
            ++compared;
        }
        EXPECT_GT(compared, 3);
    }
}

} // namespace
} // namespace fairport
