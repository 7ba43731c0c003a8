// Reading one block: its stretch, every trailer check in order, decoding and
// (4 KB-page OST) inflation, on generated files.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "connectors/pst/pstfile/block_format.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"
#include "tests/support/test_support.h"

namespace fairport {
namespace {

// One parameterised case. The recipe is turned into a file, block 4 of it is read, and the outcome
// text must equal `expected`, either "ok" or the error's type and message. `name` becomes part of
// the gtest test name, so it has to be unique and made of letters, digits and underscores.
struct BlockCase {
    std::string name;
    std::string recipe;   // generator recipe; the block under test is BID 4
    std::string expected; // what reading it ends in
};

// Splices text into the recipe as it stands: `block` lands inside the object of BID 4, right after
// its "bid", and `extra` after the closing bracket of the block list. Each must therefore be empty
// or start with a comma. With `, "size": 10` the first entry becomes {"bid": 4, "size": 10}.
std::string one_block(const std::string &layout, int crypt, const std::string &block, const std::string &extra = "") {
    return R"({"layout": ")" + layout + R"(", "crypt": )" + std::to_string(crypt) + R"(, "blocks": [{"bid": 4)" +
           block + R"(}, {"bid": 8, "size": 10}])" + extra + "}";
}

// Most of the trailer cases damage two fields at once: the error that comes out shows which check
// runs first, so these cases pin the order of the checks and not just their presence.
std::vector<BlockCase> block_cases() {
    std::vector<BlockCase> c;
    const std::string size_error = "unexpected_block: nonsensical block size";
    // The size limits come from the largest stretch less the trailer: 8180 + 12 = 8192 for ANSI,
    // 8176 + 16 = 8192 for Unicode and 65512 + 24 = 65536 for the OST layout. One byte more has to
    // be refused.
    c.push_back({"AnsiLargest", one_block("ansi", 0, R"(, "size": 8180)"), "ok"});
    c.push_back({"AnsiTooLarge", one_block("ansi", 0, R"(, "size": 8181)"), size_error});
    c.push_back({"UnicodeLargest", one_block("unicode", 0, R"(, "size": 8176)"), "ok"});
    c.push_back({"UnicodeTooLarge", one_block("unicode", 0, R"(, "size": 8177)"), size_error});
    c.push_back({"OstLargest", one_block("ost", 0, R"(, "size": 65512)"), "ok"});
    c.push_back({"OstTooLarge", one_block("ost", 0, R"(, "size": 65513)"), size_error});
    for (const std::string layout : {"ansi", "unicode", "ost"}) {
        c.push_back({layout + "EndsAtEof", one_block(layout, 1, R"(, "size": 100, "last": true)"), "ok"});
        // Differs from the case above only in the file being one byte shorter, so the two together
        // fix the boundary: a block may end exactly at the end of the file but not beyond it.
        c.push_back({layout + "EndsPastEof",
                     one_block(layout, 1, R"(, "size": 100, "last": true)", R"(, "damage": {"eof_delta": -1})"),
                     "unexpected_block: nonsensical block location; past eof"});
        c.push_back({layout + "WrongIdBeforeSignature",
                     one_block(layout, 0, R"(, "size": 100, "trailer": {"bid": 12, "sig": 1})"),
                     "unexpected_block: wrong block id"});
        // The block table says 100 bytes and the trailer 99; the size error must win over the bad
        // signature.
        c.push_back({layout + "WrongSizeBeforeSignature",
                     one_block(layout, 0, R"(, "size": 100, "trailer": {"cb": 99, "sig": 1})"),
                     "unexpected_block: wrong block size"});
        c.push_back({layout + "Signature", one_block(layout, 0, R"(, "size": 100, "trailer": {"sig": 1})"),
                     "sig_mismatch: block sig mismatch"});
        // A changed byte of the stored data: its CRC no longer matches.
        c.push_back({layout + "CrcOfTheStoredBytes", one_block(layout, 1, R"(, "size": 100, "trailer": {"crc": 1})"),
                     "crc_fail: block crc mismatch"});
        c.push_back({layout + "SignatureBeforeCrc",
                     one_block(layout, 0, R"(, "size": 100, "trailer": {"sig": 1, "crc": 1})"),
                     "sig_mismatch: block sig mismatch"});
    }
    c.push_back({"OstCrcOfTheCompressedBytes",
                 one_block("ost", 0, R"(, "size": 8000, "compress": true, "trailer": {"crc": 1})"),
                 "crc_fail: block crc mismatch"});
    // The 4 KB-page trailer also carries an uncompressed size, here 99 against 100, which is
    // compared before the signature.
    c.push_back({"OstUncompressedSizeBeforeSignature",
                 one_block("ost", 0, R"(, "size": 100, "trailer": {"uncompressed": 99, "sig": 1})"),
                 "unexpected_block: wrong uncompressed size"});
    c.push_back({"OstSignatureBeforeObjectType",
                 one_block("ost", 0, R"(, "size": 100, "trailer": {"sig": 1, "object_type": 3})"),
                 "sig_mismatch: block sig mismatch"});
    // A wrong object type raises the same exception type as a wrong signature; only the message
    // tells them apart.
    c.push_back({"OstObjectType", one_block("ost", 0, R"(, "size": 100, "trailer": {"object_type": 3})"),
                 "sig_mismatch: block object type mismatch"});
    // The trailer and the block table both say 4000 here, so the comparison of the two
    // uncompressed sizes passes and the later check, 5000 stored bytes against 4000 uncompressed,
    // is reached.
    c.push_back({"OstStoredAboveUncompressed",
                 one_block("ost", 0, R"(, "size": 5000, "trailer": {"uncompressed": 4000}, "bbt": {"inflated": 4000})"),
                 "unexpected_block: cb > uncompressed_size"});
    const std::string inflate_error = "unexpected_block: uncompress size doesn't match block trailer";
    c.push_back({"OstInflates", one_block("ost", 0, R"(, "size": 8000, "compress": true)"), "ok"});
    // A stream that inflates to too few bytes and one that cannot be inflated at all end in the
    // same error.
    c.push_back({"OstInflatesOneByteShort", one_block("ost", 0, R"(, "size": 8000, "compress": true, "zlib": "short")"),
                 inflate_error});
    c.push_back({"OstDamagedStream", one_block("ost", 0, R"(, "size": 8000, "compress": true, "zlib": "broken")"),
                 inflate_error});
    // Encoding and compression together: undoing just one of them, or both in the wrong order,
    // would not give back the written bytes.
    c.push_back({"OstEncodedAndCompressed", one_block("ost", 1, R"(, "size": 8000, "compress": true)"), "ok"});
    c.push_back({"OstCyclicAndCompressed", one_block("ost", 2, R"(, "size": 30000, "compress": true)"), "ok"});
    return c;
}

class BlockRead : public testing::TestWithParam<BlockCase> {};

TEST_P(BlockRead, EndsAsExpectedAndGivesTheWrittenBytes) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "blocks.pst", GetParam().recipe);
    ASSERT_FALSE(file.path.empty());
    std::vector<std::uint8_t> bytes;
    // Declared outside the lambda because the inflated size is checked after the read.
    block_info info;
    const std::string result = test::outcome_of([&] {
        auto db = test::open_file(file.path);
        info = db->lookup_block_info(4);
        bytes = db->read_block_data(info);
    });
    EXPECT_EQ(result, GetParam().expected);
    // After an expected error `bytes` is still empty, so the comparisons below apply to successful
    // reads alone.
    if (result != "ok")
        return;
    const auto &written = file.block(4).data;
    // The result may be longer than the data, since padding and trailer can follow it; only the
    // leading bytes are compared.
    ASSERT_GE(bytes.size(), written.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin())) << "decoded bytes differ";
    EXPECT_EQ(info.inflated_size, written.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockRead, testing::ValuesIn(block_cases()),
                         [](const auto &info) { return info.param.name; });

// A block read again comes from the blocks kept, with the same bytes; one
// that failed its checks is never kept, so every read of it fails again.
TEST(BlockReadDetails, BlocksReadAgainAreKeptButNotDamagedOnes) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(
        dir, "kept.pst",
        R"({"layout": "unicode", "crypt": 1, "blocks": [{"bid": 4, "size": 3000}, {"bid": 8, "size": 100, "trailer": {"crc": 1}}]})");
    ASSERT_FALSE(file.path.empty());
    const std::string text = qp::test::readFile(file.path);
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    // The counter is shared, so reads through any reader the factory makes add to the same total.
    auto reads = std::make_shared<int>(0);
    auto db = open_database([&]() -> std::unique_ptr<byte_reader> {
        return std::make_unique<test::counting_reader>(std::make_unique<memory_reader>(bytes), reads);
    });
    // Both lookups come before the count is taken, so pages read to find the blocks are not
    // counted as block reads.
    const block_info good = db->lookup_block_info(4);
    const block_info damaged = db->lookup_block_info(8);
    const int before = *reads;
    const auto first = db->read_block_data(good);
    // Data, padding and trailer come in with a single read.
    EXPECT_EQ(*reads, before + 1);
    EXPECT_EQ(db->read_block_data(good), first);
    EXPECT_EQ(*reads, before + 1) << "the second read of a block does not touch the file";
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(test::outcome_of([&] { db->read_block_data(damaged); }), "crc_fail: block crc mismatch");
    // One read for the good block and one for each of the two failed attempts: 1 + 2 = 3.
    EXPECT_EQ(*reads, before + 3) << "a damaged block is read (and fails) each time";
}

TEST(BlockReadDetails, StretchHoldsDataPaddingAndTrailer) {
    qp::test::TempDir dir;
    const auto unicode = test::generate_file(dir, "u.pst", one_block("unicode", 0, R"(, "size": 0)"));
    auto db = test::open_file(unicode.path);
    auto bytes = db->read_block_data(db->lookup_block_info(4));
    // 0 data bytes and a 16-byte trailer round up to a 64-byte stretch, which puts the trailer at
    // 64 - 16 = 48 and its BID 8 bytes further, at 56.
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes[48], 0) << "cb 0 in the trailer at offset 48";
    EXPECT_EQ(bytes[56], 4) << "the trailer's BID";

    const auto ost = test::generate_file(dir, "o.ost", one_block("ost", 0, R"(, "size": 100)"));
    db = test::open_file(ost.path);
    bytes = db->read_block_data(db->lookup_block_info(4));
    // 100 + 24 = 124 rounds up to 512 in this layout, so the trailer starts at 512 - 24 = 488.
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes[488], 100) << "the trailer at offset 488";
    EXPECT_EQ(bytes[488 + 16], 2) << "object type 2";
}

// The two blocks hold the same bytes and differ in their BIDs: 6 has the internal bit (value 2)
// set and 8 does not. Both encodings are tried, as each must leave the internal block alone.
TEST(BlockReadDetails, InternalBlocksAreNeverDecoded) {
    qp::test::TempDir dir;
    for (int crypt : {1, 2}) {
        const auto file = test::generate_file(
            dir, "i.pst",
            R"({"crypt": )" + std::to_string(crypt) +
                R"(, "blocks": [{"bid": 6, "data": "0101030000000000"}, {"bid": 8, "data": "0101030000000000"}]})");
        auto db = test::open_file(file.path);
        const auto internal = db->read_block_data(db->lookup_block_info(6));
        EXPECT_EQ(internal[0], 1) << "an XBLOCK is returned as stored";
        const auto external = db->read_block_data(db->lookup_block_info(8));
        EXPECT_EQ(external[0], 1) << "a data block is decoded back to what was written";
    }
}

TEST(BlockReadDetails, AnsiBidWithHighBitsIsTheWrongBlock) {
    qp::test::TempDir dir;
    const auto file = test::generate_file(dir, "a.pst", one_block("ansi", 0, R"(, "size": 10)"));
    auto db = test::open_file(file.path);
    block_info info = db->lookup_block_info(4);
    // The id becomes 0x100000004. An ANSI trailer stores 32 bits of BID, so a comparison cut to
    // that width would see 4 and accept the block; the full width must be compared.
    info.id |= 1ull << 32;
    EXPECT_EQ(test::outcome_of([&] { db->read_block_data(info); }), "unexpected_block: wrong block id");
}

TEST(BlockReadDetails, LocationChecksNeverWrap) {
    // In 16-bit arithmetic 65535 + 16 would wrap to 15 and look like a small block.
    EXPECT_EQ(test::outcome_of([] { block_stretch_size(0xFFFF, unicode_layout); }),
              "unexpected_block: nonsensical block size");
    // The end of this block, 2^64 - 11 + 64, would wrap to 53 and seem to lie well inside the
    // file.
    EXPECT_EQ(test::outcome_of([] { check_block_location(~0ull - 10, 64, ~0ull, 4); }),
              "unexpected_block: nonsensical block location; past eof");
    // 1000 + 64 equals the file size of 1064, the last end that is still accepted.
    EXPECT_EQ(test::outcome_of([] { check_block_location(1000, 64, 1064, 4); }), "ok");
}

} // namespace
} // namespace fairport
