// The published sample XBLOCK and SLBLOCK (Unicode layout, trailer
// included): their trailers pass at the offsets their dumps show, and they
// parse to the BIDs and NIDs of those dumps.
#include <gtest/gtest.h>

#include "connectors/pst/pstfile/block_format.h"
#include "connectors/pst/pstfile/internal_block_format.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

std::vector<std::uint8_t> sample_block(const char *name) {
    return *test::file_bytes(qp::test::fixturesDir() + "/pst/ms-pst-structures/" + name);
}

TEST(SampleBlocks, XblockGivesItsFiftyThreeChildren) {
    QP_REQUIRE_FIXTURES();
    const block_info info{0x162, 0x5A6600, 432, 432, 1};
    const auto bytes = finish_block_read(sample_block("blocks_sample_data_xblock.bin"), info, unicode_layout, 0);
    const auto x = parse_extended_block(std::span(bytes).first(info.size), unicode_layout, info.id);
    EXPECT_EQ(x.btype, 1);
    EXPECT_EQ(x.level, 1);
    EXPECT_EQ(x.total_size, 433225u);
    // The dump: 0x15C, then 0x164 to 0x230 in steps of 4.
    std::vector<block_id> expected{0x15C};
    for (block_id bid = 0x164; bid <= 0x230; bid += 4)
        expected.push_back(bid);
    EXPECT_EQ(x.children, expected);
    EXPECT_EQ(x.children.size(), 53u);
    EXPECT_LE(x.total_size, x.children.size() * unicode_layout.max_block_data) << "its children can hold it";
}

TEST(SampleBlocks, SlblockGivesItsEntry) {
    QP_REQUIRE_FIXTURES();
    const block_info info{0x1386, 0x594D80, 32, 32, 1};
    const auto bytes = finish_block_read(sample_block("blocks_sample_data_sblock.bin"), info, unicode_layout, 0);
    EXPECT_EQ(internal_block_level(bytes, info.id), 0);
    const auto entries = parse_subnode_leaf_entries(std::span(bytes).first(info.size), unicode_layout, info.id);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, 0x817Fu);
    EXPECT_EQ(entries[0].second, (subnode_info{0x817F, 0x1380, 0}));
}

} // namespace
} // namespace fairport
