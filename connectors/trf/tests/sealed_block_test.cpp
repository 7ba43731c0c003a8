// Sealed blocks: every plain size from 0 to 65,536 bytes opens back to the
// same bytes with 1 to 16 bytes of padding; plain zlib under the cipher;
// incompressible data and the 16-bit limit; damaged and wrongly keyed
// blocks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "connectors/trf/sealed_block.h"

namespace qp::trf {
namespace {

class SealedBlockTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(cipher.setKey(std::vector<std::uint8_t>(16, 0x5A)).ok()); }

    // Seals `plain` into a vector of the test's own.
    std::vector<std::uint8_t> seal(std::span<const std::uint8_t> plain, SealedLengths &lengths) {
        auto sealed = sealer.seal(cipher, plain);
        EXPECT_TRUE(sealed.ok()) << sealed.message();
        if (!sealed)
            return {};
        lengths = sealed->lengths;
        return {sealed->bytes.begin(), sealed->bytes.end()};
    }

    BlockCipher cipher;
    BlockSealer sealer;
};

std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> out(size);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(generator());
    return out;
}

TEST_F(SealedBlockTest, EverySizeUpTo64KiBOpensBackToTheSameBytes) {
    // A byte ramp with an unpredictable byte every 509: it compresses, and
    // each size gives a different stream length, so every padding length
    // turns up. (zlib gets through such data several times faster than
    // through text, which keeps the 2 GB of this loop quick.)
    std::vector<std::uint8_t> data(BlockLengthLimit + 1);
    std::mt19937 generator(19);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i % 509 == 0 ? generator() : i);

    std::vector<std::uint8_t> sealed;
    bool sawWholePaddingBlock = false;
    for (std::size_t size = 0; size <= data.size(); ++size) {
        std::span<const std::uint8_t> plain(data.data(), size);
        auto result = sealer.seal(cipher, plain);
        ASSERT_TRUE(result.ok()) << "size " << size << ": " << result.message();
        SealedLengths lengths = result->lengths;
        ASSERT_EQ(lengths.stored, (lengths.compressed / 16 + 1) * 16) << "size " << size;
        ASSERT_EQ(result->bytes.size(), lengths.stored);
        sawWholePaddingBlock |= lengths.compressed % 16 == 0;
        sealed.assign(result->bytes.begin(), result->bytes.end());
        auto opened = sealer.open(cipher, sealed, lengths.compressed, BlockLengthLimit + 1);
        ASSERT_TRUE(opened.ok()) << "size " << size;
        ASSERT_EQ(opened->size(), size);
        ASSERT_TRUE(size == 0 || std::memcmp(opened->data(), plain.data(), size) == 0) << "size " << size;
    }
    EXPECT_TRUE(sawWholePaddingBlock);
}

TEST_F(SealedBlockTest, StreamIsPlainZlibLevel6UnderTheCipher) {
    // Under the cipher: a zlib stream whose header names deflate with a
    // 32 KiB window at the default level (what level 6 writes: 0x78 0x9C),
    // which zlib itself inflates to the plain bytes, ending exactly at the
    // compressed length; then zero padding. Text and random bytes.
    std::string text;
    for (int i = 0; text.size() < 20000; ++i)
        text += "BEGIN:VCARD\r\nFN:Person " + std::to_string(i) + "\r\nEND:VCARD\r\n";
    auto random = randomBytes(5000, 3);
    for (const std::vector<std::uint8_t> &plain : {std::vector<std::uint8_t>(text.begin(), text.end()), random}) {
        SealedLengths lengths;
        auto sealed = seal(plain, lengths);
        cipher.decrypt(sealed);
        ASSERT_GE(lengths.compressed, 6u);
        EXPECT_EQ(sealed[0], 0x78);
        EXPECT_EQ(sealed[1], 0x9C);

        std::vector<std::uint8_t> back(plain.size() + 1);
        z_stream z{};
        ASSERT_EQ(inflateInit(&z), Z_OK);
        z.next_in = sealed.data();
        z.avail_in = static_cast<uInt>(lengths.compressed);
        z.next_out = back.data();
        z.avail_out = static_cast<uInt>(back.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(z.avail_in, 0u) << "the stream ends at its compressed length";
        EXPECT_EQ(z.total_out, plain.size());
        inflateEnd(&z);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), back.begin()));
        EXPECT_TRUE(std::all_of(sealed.begin() + lengths.compressed, sealed.end(), [](auto b) { return b == 0; }));
    }
}

TEST_F(SealedBlockTest, AStreamOfThirtyTwoBytesIsStoredAsFortyEight) {
    // The shortest run of one byte whose zlib stream is 32 bytes long.
    for (std::size_t size = 1; size < 100000; ++size) {
        std::vector<std::uint8_t> plain(size, 'a');
        plain[0] = 'b';
        SealedLengths lengths;
        seal(plain, lengths);
        if (lengths.compressed == 32) {
            EXPECT_EQ(lengths.stored, 48u);
            return;
        }
    }
    FAIL() << "no stream of 32 bytes found";
}

TEST_F(SealedBlockTest, IncompressibleBlocksAndTheSixteenBitLimit) {
    struct Case {
        std::size_t size;
        bool fits;
    };
    for (Case c :
         {Case{0, true}, Case{1, true}, Case{8000, true}, Case{36830, true}, Case{65400, true}, Case{65536, false}}) {
        auto plain = randomBytes(c.size, static_cast<unsigned>(c.size));
        SealedLengths lengths;
        auto sealed = seal(plain, lengths);
        EXPECT_LE(lengths.stored, sealedLengthBound(c.size)) << c.size;
        EXPECT_EQ(fitsBlockLengths(lengths), c.fits) << c.size;
        auto opened = sealer.open(cipher, sealed, lengths.compressed, 65536);
        ASSERT_TRUE(opened.ok()) << c.size;
        EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end())) << c.size;
    }
}

TEST_F(SealedBlockTest, DamagedOrWronglyKeyedBlocksFailWithinTheirAreas) {
    auto plain = randomBytes(3000, 7);
    SealedLengths lengths;
    auto sealed = seal(plain, lengths);

    BlockCipher other;
    ASSERT_TRUE(other.setKey(std::vector<std::uint8_t>(16, 0x5B)).ok());
    auto copy = sealed;
    EXPECT_FALSE(sealer.open(other, copy, lengths.compressed, 65536).ok()) << "a wrong key";
    copy = sealed;
    EXPECT_FALSE(sealer.open(cipher, copy, lengths.compressed - 1, 65536).ok()) << "a cut stream";
    copy = sealed;
    EXPECT_FALSE(sealer.open(cipher, copy, copy.size() + 1, 65536).ok()) << "longer than the block";
    copy = sealed;
    EXPECT_FALSE(sealer.open(cipher, copy, lengths.compressed, 2999).ok()) << "no room for the plain bytes";
    copy = sealed;
    EXPECT_TRUE(sealer.open(cipher, copy, lengths.compressed, 3000).ok());
}

TEST_F(SealedBlockTest, OpeningGivesZlibsResultForEveryDamage) {
    // Blocks are inflated by libdeflate, and by zlib when libdeflate
    // refuses one: each result code and message stays zlib's. A sparse
    // block (the sealer's own encoder) and random bytes (libdeflate's).
    std::vector<std::uint8_t> sparse(36830, 0);
    std::memcpy(sparse.data() + 3000, "Dana Scully", 11);
    struct Case {
        const char *name;
        int cut;      // bytes taken off the compressed length (negative: padding taken in)
        int roomLess; // bytes of room less than the plain size
        int damageAt; // a byte of the stream changed: 0 the first, -2 the last, -1 none
        int result;
    };
    const Case cases[] = {
        {"whole", 0, 0, -1, Z_OK},
        {"with its padding", -1, 0, -1, Z_OK},
        {"one byte short of room", 0, 1, -1, Z_BUF_ERROR},
        {"checksum cut short", 1, -1, -1, Z_DATA_ERROR},
        {"checksum cut short, room exactly the plain size", 1, 0, -1, Z_BUF_ERROR},
        {"half the stream", -2, 0, -1, Z_DATA_ERROR},
        {"a damaged header", 0, 0, 0, Z_DATA_ERROR},
        {"a damaged checksum", 0, 0, -2, Z_DATA_ERROR},
    };
    for (const auto &plain : {sparse, randomBytes(3000, 7)}) {
        SealedLengths lengths;
        auto sealed = seal(plain, lengths);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (plain.size() == sparse.size() ? ", sparse" : ", random"));
            std::size_t compressed = c.cut == -1   ? sealed.size()
                                     : c.cut == -2 ? lengths.compressed / 2
                                                   : lengths.compressed - static_cast<std::size_t>(c.cut);
            auto copy = sealed;
            if (c.damageAt != -1) {
                cipher.decrypt(copy);
                copy[c.damageAt == -2 ? lengths.compressed - 1 : 0] ^= 0x40;
                cipher.encrypt(copy);
            }
            std::vector<std::uint8_t> out(static_cast<std::size_t>(static_cast<long>(plain.size()) - c.roomLess));
            std::size_t plainLength = 99;
            EXPECT_EQ(sealer.open(cipher, copy, compressed, out, plainLength), c.result);
            EXPECT_EQ(plainLength, c.result == Z_OK ? plain.size() : 0u);
            if (c.result == Z_OK) {
                EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
            }
        }
    }
    SealedLengths lengths;
    auto sealed = seal(sparse, lengths);
    auto opened = sealer.open(cipher, sealed, lengths.compressed / 2, 36830);
    EXPECT_EQ(opened.message(), "opening a block failed (zlib -3, damaged data or wrong key)");
}

} // namespace
} // namespace qp::trf
