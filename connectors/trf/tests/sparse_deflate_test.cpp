// The sparse-block deflate encoder: a table of blocks, each compressed and
// inflated by zlib to the same bytes (header 0x78 0x9C, Adler-32 checked
// by zlib), alone and through the sealer; the choice of blocks it takes;
// blocks that do not fit their room.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/trf/sealed_block.h"
#include "connectors/trf/sparse_deflate.h"
#include "qp/message_record.h"

namespace qp::trf {
namespace {

using Bytes = std::vector<std::uint8_t>;

// zlib's inflation of a whole stream, which must end exactly at its end.
bool inflateWhole(const std::uint8_t *stream, std::size_t length, std::size_t plainSize, Bytes &plain) {
    plain.assign(plainSize + 1, 0xEE);
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef *>(stream);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = plain.data();
    z.avail_out = static_cast<uInt>(plain.size());
    int result = inflate(&z, Z_FINISH);
    bool whole = result == Z_STREAM_END && z.avail_in == 0;
    plain.resize(std::min<std::size_t>(z.total_out, plainSize + 1));
    inflateEnd(&z);
    return whole;
}

Bytes randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes out(size);
    for (auto &b : out)
        b = static_cast<std::uint8_t>(generator());
    return out;
}

// A field area as the writer seals it: texts in a few fields, the rest
// zeros.
Bytes recordLikeBlock() {
    Bytes area(sizeof(ItemFields), 0);
    auto &fields = *reinterpret_cast<ItemFields *>(area.data());
    std::strcpy(fields.Subject, "Quarterly report, Q3 \xc3\xa9t\xc3\xa9");
    std::strcpy(fields.FirstName, "Dana");
    std::strcpy(fields.LastName, "Scully-Roe");
    std::strcpy(fields.SenderAddress, "dana.scully-roe@example.org");
    std::strcpy(fields.GroupFolder, "Contacts");
    std::strcpy(fields.Location, "Room 2, Building 4");
    fields.CodePage = 65001;
    return area;
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Case {
    const char *name;
    Bytes plain;
    bool sparse; // what the sealer's test says
};

std::vector<Case> cases() {
    auto zeros = [](std::size_t n) { return Bytes(n, 0); };
    auto withByte = [&](std::size_t n, std::size_t at) {
        Bytes b = zeros(n);
        b[at] = 0x41;
        return b;
    };
    // Runs of exactly `run` zeros between single bytes, over 4 KiB.
    auto runsOf = [](std::size_t run) {
        Bytes b;
        for (std::uint8_t x = 1; b.size() < 4096; ++x) {
            b.push_back(x ? x : 1);
            b.insert(b.end(), run, 0);
        }
        return b;
    };
    Bytes alternating(8192);
    for (std::size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? 0 : static_cast<std::uint8_t>(i / 2);
    // Zero runs of every length from 1 to 300 between short texts: runs
    // just under and over the matcher's threshold and the match limits.
    Bytes mixed;
    for (std::size_t run = 1; run <= 300; ++run) {
        std::string text = "field " + std::to_string(run * 7919 % 1000);
        mixed.insert(mixed.end(), text.begin(), text.end());
        mixed.insert(mixed.end(), run, 0);
    }
    // Notes of the largest size the sealer gives the encoder whatever the
    // zeros, and one byte more.
    auto note = [](std::size_t n) {
        Bytes b;
        for (int line = 0; b.size() < n; ++line) {
            std::string text =
                "Call back about invoice " + std::to_string(line * 37 % 101) + ", caf\xc3\xa9 at 10.\r\n";
            b.insert(b.end(), text.begin(), text.end());
        }
        b.resize(n);
        return b;
    };
    Bytes farRepeats = zeros(60000); // the same text 40,000 bytes apart: past the window
    for (std::size_t at : {100, 40100, 59000})
        std::memcpy(farRepeats.data() + at, "repeated text", 13);

    return {
        {"empty", {}, false},
        {"one zero", zeros(1), false},
        {"all zeros", zeros(36830), true},
        {"64 KiB of zeros", zeros(SparseDeflater::InputLimit), true},
        {"byte at the start", withByte(36830, 0), true},
        {"byte in the middle", withByte(36830, 18415), true},
        {"byte at the end", withByte(36830, 36829), true},
        {"runs of 1", runsOf(1), false},
        {"runs of 2", runsOf(2), false},
        {"runs of 3", runsOf(3), false},
        {"runs of 257", runsOf(257), true},
        {"runs of 258", runsOf(258), true},
        {"runs of 259", runsOf(259), true},
        {"alternating bytes", alternating, false},
        {"runs of 1 to 300", mixed, true},
        {"repeats past the window", farRepeats, true},
        {"a record's field area", recordLikeBlock(), true},
        {"random bytes", randomBytes(20000, 7), false},
        {"a small note", note(SmallBlockLimit), false},
        {"a note one byte over small", note(SmallBlockLimit + 1), false},
        // Short blocks come out in the fixed code; literals above 143
        // take its 9-bit codes.
        {"short text", bytesOf("Dana Scully"), false},
        {"short text above 143", bytesOf("Zo\xc3\xab \xc3\x98rsted, caf\xc3\xa9 \xff\xfe\x90"), false},
    };
}

TEST(SparseDeflateTest, ZlibInflatesEveryBlockToTheSameBytes) {
    SparseDeflater deflater;
    Bytes out(SparseDeflater::InputLimit + 1024), back;
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSparseBlock(c.plain), c.sparse);
        std::size_t length = deflater.compress(c.plain, out);
        ASSERT_GT(length, 6u);
        EXPECT_EQ(out[0], 0x78);
        EXPECT_EQ(out[1], 0x9C);
        // The Adler-32 trailer, most significant byte first; zlib checks it too.
        uLong adler = adler32(1, c.plain.data(), static_cast<uInt>(c.plain.size()));
        EXPECT_EQ(
            (std::uint32_t(out[length - 4]) << 24 | out[length - 3] << 16 | out[length - 2] << 8 | out[length - 1]),
            adler);
        ASSERT_TRUE(inflateWhole(out.data(), length, c.plain.size(), back));
        EXPECT_TRUE(back == c.plain);
        // Sealed, never more than the sealer's bound allows.
        EXPECT_LE((length / 16 + 1) * 16, sealedLengthBound(c.plain.size()));
    }
}

TEST(SparseDeflateTest, CodeLengthsAreLimitedAndComplete) {
    // Frequencies like Fibonacci numbers make the deepest Huffman trees
    // (one symbol per level): far past 15 bits for the literal/length and
    // distance codes and past 7 for the code-length code. The limited
    // lengths must stay within the limit and fill the code exactly (a
    // Kraft sum of 1), which zlib requires; a lone symbol gets a partner.
    struct Limit {
        std::size_t symbols;
        int maxBits;
    };
    for (Limit limit : {Limit{286, 15}, Limit{30, 15}, Limit{19, 7}}) {
        SCOPED_TRACE(limit.maxBits);
        std::vector<std::uint32_t> freqs(limit.symbols, 0);
        std::uint32_t a = 1, b = 1;
        for (std::size_t s = 0; s < limit.symbols && s < 30; ++s, std::swap(a, b), b += a)
            freqs[(s * 7) % limit.symbols] = a;
        std::vector<std::uint8_t> lengths(limit.symbols);
        buildCodeLengths(freqs, limit.maxBits, lengths);
        std::uint64_t kraft = 0;
        for (std::size_t s = 0; s < limit.symbols; ++s) {
            EXPECT_EQ(lengths[s] != 0, freqs[s] != 0) << s;
            EXPECT_LE(lengths[s], limit.maxBits);
            if (lengths[s])
                kraft += std::uint64_t(1) << (limit.maxBits - lengths[s]);
        }
        EXPECT_EQ(kraft, std::uint64_t(1) << limit.maxBits);
    }
    std::vector<std::uint32_t> lone(30, 0);
    lone[5] = 9;
    std::vector<std::uint8_t> lengths(30);
    buildCodeLengths(lone, 15, lengths);
    EXPECT_EQ(lengths[5], 1);
    EXPECT_EQ(lengths[0], 1);
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), 0), 28);
}

TEST(SparseDeflateTest, BlocksStayRightWhenTheTablePositionsWrap) {
    // The match table is not cleared per block: positions carry a stamp
    // that grows by block and is started again (with the table cleared)
    // after some 65,000 blocks. Two texts in turn, past that point; each
    // stream must inflate to its own text.
    SparseDeflater deflater;
    const Bytes texts[2] = {bytesOf("Anna Berg, Anna Berg, anna@example.org"),
                            bytesOf("Bert Anker, Bert Anker; bert@example.net")};
    Bytes out(256), back;
    for (int block = 0; block < 65540; ++block) {
        const Bytes &plain = texts[block % 2];
        std::size_t length = deflater.compress(plain, out);
        ASSERT_GT(length, 6u);
        if (block < 4 || block > 65530) {
            ASSERT_TRUE(inflateWhole(out.data(), length, plain.size(), back)) << block;
            EXPECT_TRUE(back == plain) << block;
        }
    }
}

TEST(SparseDeflateTest, SparseBlocksComeOutSmall) {
    // What the encoder is for: a field area of 36,830 bytes with a few
    // texts takes a few hundred bytes, and zeros alone a few dozen.
    SparseDeflater deflater;
    Bytes out(4096);
    std::size_t record = deflater.compress(recordLikeBlock(), out);
    EXPECT_GT(record, 0u);
    EXPECT_LT(record, 300u);
    std::size_t zeros = deflater.compress(Bytes(36830, 0), out);
    EXPECT_GT(zeros, 0u);
    EXPECT_LT(zeros, 64u);
}

TEST(SparseDeflateTest, AStreamThatDoesNotFitIsRefusedWithinItsRoom) {
    SparseDeflater deflater;
    Bytes plain = recordLikeBlock();
    Bytes out(4096, 0xEE);
    std::size_t length = deflater.compress(plain, out);
    ASSERT_GT(length, 0u);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(deflater.compress(plain, std::span(out).first(length - 1)), 0u);
    EXPECT_TRUE(std::all_of(out.begin() + length - 1, out.end(), [](std::uint8_t b) { return b == 0xEE; }))
        << "nothing written past the room";
    EXPECT_EQ(deflater.compress(plain, std::span(out).first(length)), length);
    EXPECT_EQ(deflater.compress(Bytes(SparseDeflater::InputLimit + 1, 0), out), 0u) << "longer than it takes";
}

TEST(SparseDeflateTest, TheSealerOpensEveryBlockBack) {
    // Through the sealer, which picks the encoder by the block: stream,
    // padding and cipher as for any block. A sealer with too little room
    // reports zlib's Z_BUF_ERROR, whichever encoder it used.
    BlockCipher cipher;
    ASSERT_TRUE(cipher.setKey(Bytes(16, 0x5A)).ok());
    BlockSealer sealer;
    for (const auto &c : cases()) {
        SCOPED_TRACE(c.name);
        auto sealed = sealer.seal(cipher, c.plain);
        ASSERT_TRUE(sealed.ok()) << sealed.message();
        EXPECT_EQ(sealed->lengths.stored, (sealed->lengths.compressed / 16 + 1) * 16);
        Bytes stored(sealed->bytes.begin(), sealed->bytes.end());
        std::size_t compressed = sealed->lengths.compressed;
        auto opened = sealer.open(cipher, stored, compressed, SparseDeflater::InputLimit + 1);
        ASSERT_TRUE(opened.ok()) << opened.message();
        EXPECT_TRUE(Bytes(opened->begin(), opened->end()) == c.plain);

        Bytes tight(7 + 16); // no stream is shorter than 8 bytes
        SealedLengths lengths;
        EXPECT_EQ(sealer.seal(cipher, c.plain, tight, lengths), Z_BUF_ERROR);
        EXPECT_EQ(lengths.compressed, 0u);
    }
}

} // namespace
} // namespace qp::trf
