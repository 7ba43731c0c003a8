// The tables and sums of [MS-PST] the library carries: the CRC table and
// header CRC, page and block signatures, and the two data encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "connectors/pst/pstfile/crc.h"
#include "connectors/pst/pstfile/data_encoding.h"
#include "connectors/pst/pstfile/tests/pst_test_support.h"

namespace fairport {
namespace {

TEST(Checksums, CrcTableIsTheReflectedTableOfEDB88320) {
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        // One step per bit: the low bit is shifted out, and if it was set the polynomial is mixed
        // in. For 128, seven shifts leave 1 and the eighth gives 0xEDB88320 itself.
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        ASSERT_EQ(crc_table[i], c) << i;
    }
}

TEST(Checksums, CrcIsTheTablesByteByByteSum) {
    std::vector<std::uint8_t> bytes(4099);
    // The i / 7 term keeps the bytes from simply repeating every 256 positions, so a step that
    // reads the wrong stretch of input is likely to change the sum.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    // The lengths lie on and around multiples of 8 and 16, where an implementation taking several
    // bytes at a time must switch to single ones. Length 0 must return the seed unchanged.
    for (const std::size_t length : {0, 1, 7, 8, 15, 16, 63, 512, 4099})
        for (const std::uint32_t seed : {0u, 0xFFFFFFFFu, 0x12345678u}) {
            std::uint32_t expected = seed;
            for (std::size_t i = 0; i < length; ++i)
                expected = (expected >> 8) ^ crc_table[(expected ^ bytes[i]) & 0xFF];
            EXPECT_EQ(compute_crc(std::span<const std::uint8_t>(bytes.data(), length), seed), expected)
                << length << " " << seed;
        }
}

TEST(Checksums, HeaderSampleCarriesTheComputedCrcs) {
    QP_REQUIRE_FIXTURES();
    const auto bytes = test::file_bytes(qp::test::fixturesDir() + "/pst/ms-pst-structures/header.bin");
    const std::span<const std::uint8_t> header(*bytes);
    // Both sums start at byte 8; the first covers bytes 8 to 478 and the second runs on to byte
    // 523.
    EXPECT_EQ(compute_crc(header.subspan(8, 471)), 0x379AA90Eu);
    EXPECT_EQ(compute_crc(header.subspan(8, 516)), 0x1FD283D6u);
}

TEST(Checksums, SignatureFoldsOffsetXorBid) {
    // The trailers of the published sample pages and XBLOCK.
    EXPECT_EQ(compute_signature(0x8200, 0x206), 0x8006);
    EXPECT_EQ(compute_signature(0x7000, 0x6B), 0x706B);
    // The XOR is 0x5A6762; its upper half 0x5A is then mixed into the lower half 0x6762, which
    // gives 0x6738. In the two cases above the upper half is 0, so the XOR comes through
    // unchanged.
    EXPECT_EQ(compute_signature(0x5A6600, 0x162), 0x6738);
    // Only the low 32 bits count.
    EXPECT_EQ(compute_signature(0x100000000ull, 0), 0);
}

TEST(Checksums, EncodingTablesAreConsistent) {
    // The three tables of 256 bytes lie one after another in mpbbCrypt, so the order of these
    // offsets is part of what is tested.
    const std::uint8_t *r = mpbbCrypt, *s = mpbbCrypt + 256, *i = mpbbCrypt + 512;
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(i[r[b]], b) << "mpbbI undoes mpbbR at " << b;
        EXPECT_EQ(s[s[b]], b) << "mpbbS undoes itself at " << b;
    }
    // Any permutation with its inverse would pass the loop above; these entries tie the tables to
    // particular contents.
    EXPECT_EQ(r[0], 65);
    EXPECT_EQ(s[0], 20);
    EXPECT_EQ(i[0], 71);
}

TEST(Checksums, PermuteDecodingUsesTheInverseTable) {
    // 65 is what the first table gives for 0, so decoding with the inverse table must lead back to
    // 0; decoding with the first table would not.
    std::vector<std::uint8_t> bytes = {65, 54, 19};
    decode_block_bytes(bytes, crypt_permute, 4);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(Checksums, CyclicDecodingDependsOnTheBidAndUndoesItself) {
    std::vector<std::uint8_t> plain(300);
    // The bytes count up to 255, wrap to 0 and end at 43, so each byte value occurs at least once.
    std::iota(plain.begin(), plain.end(), 0);
    auto under4 = plain, under8 = plain;
    decode_block_bytes(under4, crypt_cyclic, 4);
    decode_block_bytes(under8, crypt_cyclic, 8);
    EXPECT_NE(under4, under8);
    // Decoding a second time under the same BID restores the input; the same call therefore serves
    // to encode and to decode.
    decode_block_bytes(under4, crypt_cyclic, 4);
    EXPECT_EQ(under4, plain) << "the cyclic steps are their own inverse";
    auto other = plain;
    decode_block_bytes(other, 7, 4);
    EXPECT_EQ(other, plain) << "an unknown method leaves the bytes";
}

} // namespace
} // namespace fairport
