// MD5 and SHA-1 against the vectors of RFC 1321 and FIPS 180-1, fed whole
// and in pieces of every size.
#include "engine/services/digest.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qp::engine {
namespace {

struct DigestVector {
    const char *name;
    std::string input;
    const char *md5;  // nullptr: not among the standard's vectors
    const char *sha1; // nullptr: not among the standard's vectors
};

// Test names show the row's name.
void PrintTo(const DigestVector &row, std::ostream *os) { *os << row.name; }

const DigestVector kVectors[] = {
    {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", nullptr},
    {"a", "a", "0cc175b9c0f1b6a831c399e269772661", nullptr},
    {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message_digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0", nullptr},
    {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b", nullptr},
    {"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f", nullptr},
    {"digits_80", "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a", nullptr},
    {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"million_a", std::string(1000000, 'a'), nullptr, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

class DigestVectors : public ::testing::TestWithParam<DigestVector> {};

TEST_P(DigestVectors, MatchTheStandardWholeAndInPieces) {
    const DigestVector &v = GetParam();
    if (v.md5) {
        EXPECT_EQ(digestHex(md5Of(v.input)), v.md5);
    }
    if (v.sha1) {
        EXPECT_EQ(digestHex(sha1Of(v.input)), v.sha1);
    }

    // Feeding in pieces of any odd size gives the one-update digest.
    if (v.input.size() > 1000)
        return;
    for (std::size_t piece = 1; piece <= v.input.size(); ++piece) {
        Md5 md5;
        Sha1 sha1;
        for (std::size_t at = 0; at < v.input.size(); at += piece) {
            md5.update(v.input.substr(at, piece));
            sha1.update(v.input.substr(at, piece));
            sha1.update("", 0); // a length of 0 does nothing
        }
        ASSERT_EQ(md5.finish(), md5Of(v.input)) << "piece " << piece;
        ASSERT_EQ(sha1.finish(), sha1Of(v.input)) << "piece " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Standards, DigestVectors, ::testing::ValuesIn(kVectors),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Digest, FinishStartsAgainAndHexHasBothCases) {
    Md5 md5;
    md5.update("abc");
    EXPECT_EQ(digestHex(md5.finish(), true), "900150983CD24FB0D6963F7D28E17F72");
    md5.update("a");
    EXPECT_EQ(digestHex(md5.finish()), "0cc175b9c0f1b6a831c399e269772661");
}

} // namespace
} // namespace qp::engine
