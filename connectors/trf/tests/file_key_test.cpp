// The file key: PBKDF2-HMAC-SHA256 of the password's first 127 bytes with
// the file's salt, checked against Python's hashlib as an independent
// oracle.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "connectors/trf/file_key.h"
#include "tests/support/test_support.h"

namespace qp::trf {
namespace {

// High half of the byte first, in lower case, to match what Python's hex() prints.
std::string hex(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(FileKey, MatchesHashlibForThePasswordsFirst127Bytes) {
    std::array<std::uint8_t, SaltSize> salt{};
    // The same sixteen bytes, 0xA0 to 0xAF, that the script builds with range(0xA0,0xB0); the two
    // must be changed together.
    for (std::size_t i = 0; i < salt.size(); ++i)
        salt[i] = static_cast<std::uint8_t>(0xA0 + i);
    struct Case {
        const char *name;
        std::string password;
        // The oracle gets this instead of the password, so cutting at 127 bytes or at a NUL is
        // left to the code under test.
        std::string used; // what takes part in the key
    };
    std::string long200(200, 'p');
    long200[150] = 'X'; // beyond the first 127 bytes: no part in the key
    const Case cases[] = {
        {"empty", "", ""},
        {"plain", "correct horse", "correct horse"},
        {"utf8", "p\xC3\xA4sswort", "p\xC3\xA4sswort"},
        {"cut at 127", long200, std::string(127, 'p')},
        {"ends at a NUL", std::string("abc\0def", 7), "abc"},
    };
    // Passwords travel as hex, one to a line, which keeps spaces and non-ASCII bytes intact. An
    // empty one is sent as "-", because split() would drop a blank line and shift every later
    // answer.
    std::string script = "import hashlib,sys\nsalt=bytes(range(0xA0,0xB0))\n"
                         "for line in sys.stdin.read().split():\n"
                         "    d=hashlib.pbkdf2_hmac('sha256',bytes.fromhex(line) if line!='-' else b'',salt," +
                         std::to_string(KeyDerivationIterations) + ",32)\n    print(d.hex())\n";
    std::string input;
    for (const auto &c : cases)
        input +=
            (c.used.empty() ? std::string("-")
                            : hex(std::span(reinterpret_cast<const std::uint8_t *>(c.used.data()), c.used.size()))) +
            "\n";
    auto oracle = qp::test::runCommand({qp::test::python3(), "-c", script}, input);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;

    // The script answers in the order of its input, so the cases are walked in that same order.
    std::istringstream answers(oracle.output);
    for (const auto &c : cases) {
        std::string expected;
        answers >> expected;
        auto material = deriveFileKey(c.password, salt);
        ASSERT_TRUE(material.ok()) << c.name;
        // The 32 derived bytes are split in two: the key comes first and the check value follows,
        // so joined they must equal the oracle's digest.
        EXPECT_EQ(hex(material->key) + hex(material->check), expected) << c.name;
    }
}

TEST(FileKey, TheSaltMakesEachFilesKeyItsOwn) {
    std::array<std::uint8_t, SaltSize> a{}, b{};
    // A single differing bit in the salt must change both the key and the check value.
    b[15] = 1;
    auto first = deriveFileKey("secret", a), second = deriveFileKey("secret", b);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first->key, second->key);
    EXPECT_NE(first->check, second->check);
    // With the same password, the check value of one file must not pass for another's.
    EXPECT_FALSE(keyCheckMatches(first->check, second->check));
    EXPECT_TRUE(keyCheckMatches(first->check, first->check));
}

} // namespace
} // namespace qp::trf
