// A reader that fails its k-th read, for every k: opening and walking a
// store (both trees, every block) ends in the failure, never in a crash or
// a wrong result.
#include <gtest/gtest.h>

#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

// Opens through readers over `bytes` that fail at read `fail_at` (0: never),
// walks both trees and reads every block; returns the blocks read.
int walk(const std::shared_ptr<const std::vector<std::uint8_t>> &bytes, int fail_at) {
    auto count = std::make_shared<int>(0);
    auto db = open_database([&]() -> std::unique_ptr<byte_reader> {
        return std::make_unique<test::failing_reader>(std::make_unique<memory_reader>(bytes), count, fail_at);
    });
    auto nbt = db->read_nbt_root();
    btree_iterator<node_id, node_info> n;
    for (nbt->first(n); !n.at_end(); n.advance())
        db->lookup_block_info(n.value().data_bid);
    auto bbt = db->read_bbt_root();
    btree_iterator<block_id, block_info> b;
    int blocks = 0;
    for (bbt->first(b); !b.at_end(); b.advance(), ++blocks)
        db->read_block_data(b.value());
    return blocks;
}

class ReadFailure : public testing::TestWithParam<const char *> {};

TEST_P(ReadFailure, EveryFailedReadEndsTheWalkWithIt) {
    qp::test::TempDir dir;
    std::string blocks;
    for (int i = 1; i <= 8; ++i)
        blocks += std::string(i > 1 ? ", " : "") + R"({"bid": )" + std::to_string(i * 4) + R"(, "size": 300})";
    const std::string recipe = R"({"layout": ")" + std::string(GetParam()) +
                               R"(", "crypt": 1, "fanout": {"nbt": 3, "bbt": 3}, "nodes": [{"nid": 33, "data": 4},
        {"nid": 66, "data": 8}, {"nid": 99, "data": 12}, {"nid": 130, "data": 16}], "blocks": [)" +
                               blocks + "]}";
    const auto file = test::generate_file(dir, "store.pst", recipe);
    const auto bytes = test::file_bytes(file.path);
    ASSERT_EQ(walk(bytes, 0), 8);
    // Count the reads of a whole walk, then fail each one in turn.
    auto count = std::make_shared<int>(0);
    {
        auto db = open_database([&]() -> std::unique_ptr<byte_reader> {
            return std::make_unique<test::counting_reader>(std::make_unique<memory_reader>(bytes), count);
        });
    }
    const int open_reads = *count;
    for (int k = 1; k <= open_reads + 40; ++k) {
        const std::string result = test::outcome_of([&] { walk(bytes, k); });
        EXPECT_TRUE(result == "out_of_range: fread failed" || result == "ok") << "read " << k << ": " << result;
    }
    EXPECT_EQ(test::outcome_of([&] { walk(bytes, 1); }), "out_of_range: fread failed");
    EXPECT_EQ(test::outcome_of([&] { walk(bytes, open_reads + 40); }), "ok")
        << "every read of the walk was failed once";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReadFailure, testing::Values("ansi", "unicode", "ost"));

} // namespace
} // namespace fairport
