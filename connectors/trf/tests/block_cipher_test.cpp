// Twofish-ECB: the published known-answer vectors (128, 192 and 256-bit
// keys) from the shared fixtures, one vector that always runs, and the
// in-place block rules.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "base/ascii.h"
#include "connectors/trf/block_cipher.h"
#include "tests/support/test_support.h"

namespace qp::trf {
namespace {

// Takes two digits per byte, high digit first: "9F" gives 9 * 16 + 15 = 159. A last digit without
// a partner is dropped.
std::vector<std::uint8_t> fromHex(const std::string &hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(hexDigitValue(hex[i]) * 16 + hexDigitValue(hex[i + 1])));
    return out;
}

// Enciphers and deciphers the same buffer, so the second half depends on the first. A refused key
// ends only this helper, not the calling test, so a table run goes on with its next row.
void expectVector(const std::string &keyHex, const std::string &plainHex, const std::string &cipherHex) {
    BlockCipher cipher;
    ASSERT_TRUE(cipher.setKey(fromHex(keyHex)).ok()) << keyHex;
    auto block = fromHex(plainHex);
    cipher.encrypt(block);
    EXPECT_EQ(block, fromHex(cipherHex)) << "key " << keyHex << " plain " << plainHex;
    cipher.decrypt(block);
    EXPECT_EQ(block, fromHex(plainHex)) << "key " << keyHex;
}

TEST(BlockCipher, KnownAnswerWithTheZeroKey) {
    expectVector("00000000000000000000000000000000", "00000000000000000000000000000000",
                 "9F589F5CF6122C32B6BFEC2F2AE8C35A");
}

TEST(BlockCipher, PublishedKnownAnswerTable) {
    QP_REQUIRE_FIXTURES();
    std::ifstream table(qp::test::fixturesDir() + "/crypto/twofish-ecb-kat.txt");
    if (!table)
        GTEST_SKIP() << "crypto/twofish-ecb-kat.txt is absent";
    std::string line;
    int rows = 0;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // A row is key, plain block and enciphered block in hex, separated by blanks; the key's
        // length selects the key size.
        std::istringstream fields(line);
        std::string key, plain, cipher;
        fields >> key >> plain >> cipher;
        expectVector(key, plain, cipher);
        ++rows;
    }
    // Without this, a table of only comments and empty lines would pass.
    EXPECT_GT(rows, 0) << "the table holds no vectors";
}

TEST(BlockCipher, WorksInPlaceOnWholeBlocksOnly) {
    BlockCipher cipher;
    // Sixteen whole blocks of 16 bytes and a tail of 5.
    std::vector<std::uint8_t> data(256 + 5);
    // 7 is odd, so the values repeat only after 256 bytes and no two of the sixteen blocks are
    // alike.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    const auto original = data;

    cipher.encrypt(data);
    EXPECT_EQ(data, original) << "without a key nothing changes";

    ASSERT_TRUE(cipher.setKey(std::vector<std::uint8_t>(16, 0x42)).ok());
    cipher.encrypt(data);
    EXPECT_NE(std::vector(data.begin(), data.begin() + 256), std::vector(original.begin(), original.begin() + 256));
    EXPECT_EQ(std::vector(data.begin() + 256, data.end()), std::vector(original.begin() + 256, original.end()))
        << "a last piece shorter than a block stays as it is";
    // ECB: equal plain blocks give equal enciphered blocks, each on its own.
    std::vector<std::uint8_t> twice(32, 0x11);
    cipher.encrypt(twice);
    EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 16, twice.begin() + 16));

    // One decrypt is enough, since the first encrypt had no key and changed nothing. Enciphering
    // `twice` in between must not affect the result, as no state carries over between calls.
    cipher.decrypt(data);
    EXPECT_EQ(data, original);
}

TEST(BlockCipher, RefusesKeysOfOtherLengths) {
    BlockCipher cipher;
    // One byte short of the smallest key. The refusal must leave the cipher without a key, yet
    // still able to take a valid one afterwards.
    EXPECT_FALSE(cipher.setKey(std::vector<std::uint8_t>(15)).ok());
    EXPECT_FALSE(cipher.hasKey());
    EXPECT_TRUE(cipher.setKey(std::vector<std::uint8_t>(32)).ok());
}

} // namespace
} // namespace qp::trf
