// Escapes: hexadecimal escape decoding, OAuth percent-encoding (against
// Python's urllib), XML escaping, character-reference decoding (against
// Python's html module where the two agree) and hexadecimal dumps, with
// round trips of random bytes.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "engine/services/escapes.h"
#include "engine/tests/python_oracle.h"
#include "qp/com_encoding.h"

namespace qp::engine {
namespace {

using qp::test::fromHex;
using qp::test::toHex;

// One row of an escape table. The label is printed when a row fails and also becomes the last part
// of the test's name, so it must be unique within its table and hold only letters, digits and
// underscores.
struct EscapeCase {
    const char *label;
    std::string input;
    std::string expected;
};

// Test names show the row's label.
void PrintTo(const EscapeCase &row, std::ostream *os) { *os << row.label; }

// An escape is the sign and two hexadecimal digits in either case. Where the digits are missing or
// wrong the sign stays and decoding goes on behind it: in "%zz%41" the first escape is kept and
// the second becomes "A".
const EscapeCase kDehexCases[] = {
    {"blank", "a%20b", "a b"},
    {"upper_and_lower_digits", "%2f%2F", "//"},
    {"percent_at_the_end_stays", "100%", "100%"},
    {"one_character_after_stays", "x%2", "x%2"},
    {"not_hex_stays", "%zz%41", "%zzA"},
    {"utf8_bytes", "%C3%A9", "é"},
};

class Dehex : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Dehex, DecodesEscapes) {
    // Decoding works in place, so the row is copied into a writable array; a new row must fit its
    // 64 bytes with the closing NUL.
    char text[64];
    qp::copyToBuffer(text, GetParam().input);
    EXPECT_EQ(com_dehex(text, '%'), 0);
    EXPECT_EQ(std::string(text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Dehex, ::testing::ValuesIn(kDehexCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Dehex, UsesTheLowByteOfTheEscapeCharacter) {
    char text[32] = "a=41b";
    // 0x100 | '=' is 0x13D, whose low byte 0x3D is '=' again, so "=41" is read as an escape and
    // gives "A".
    com_dehex(text, 0x100 | '=');
    EXPECT_STREQ(text, "aAb");
}

// A numeric reference takes at most five digits and is ended by a semicolon, an equals sign, a
// comma or the end of the text; the ending sign goes with it. Codes up to 255 become one byte (233
// gives E9, not UTF-8), higher ones UTF-8. Whatever cannot be decoded stays as it was written.
const EscapeCase kUnescapeCases[] = {
    {"nbsp_is_a_plain_blank", "a&nbsp;b", "a b"},
    {"decimal", "&#65;", "A"},
    {"hex", "&#x41;", "A"},
    {"hex_capital_x", "&#X41;", "A"},
    {"ended_by_equals_or_comma", "&#65=&#66,", "AB"},
    {"ended_by_the_text", "x&#67", "xC"},
    {"latin1_byte", "&#233;", "\xE9"},
    {"above_255_as_utf8", "&#8364;", "€"},
    {"hex_above_255_as_utf8", "&#x1F600;", "😀"},
    {"six_digits_stay", "&#123456;", "&#123456;"},
    {"no_digits_stay", "&#;x", "&#;x"},
    {"bad_hex_digit_stays", "&#xZZ;", "&#xZZ;"},
    {"zero_stays", "&#0;", "&#0;"},
    {"hash_at_the_end_stays", "a&#", "a&#"},
    {"named", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
    {"latin1_names", "&iexcl;&cent;&pound;&curren;&yen;&uml;&die;", "\xA1\xA2\xA3\xA4\xA5\xA8\xA8"},
    {"names_are_case_sensitive", "&AMP;", "&AMP;"},
    {"unknown_name_stays", "&brvbar; &copy;", "&brvbar; &copy;"},
    {"lone_ampersand", "fish & chips", "fish & chips"},
};

class Unescape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Unescape, DecodesReferences) {
    char text[64];
    qp::copyToBuffer(text, GetParam().input);
    com_Unescape(text);
    EXPECT_EQ(std::string(text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Unescape, ::testing::ValuesIn(kUnescapeCases),
                         [](const auto &info) { return std::string(info.param.label); });

TEST(Unescape, AgreesWithPythonsHtmlOnReferencesAbove255) {
    std::string text;
    // Codes below 256 are left out because they become single bytes here, while Python's result is
    // encoded as UTF-8. The highest code, 0x10FFF, is 69631 in decimal and so still within the
    // five digits.
    for (unsigned code : {0x100u, 0x20ACu, 0x3042u, 0xFFFDu, 0x10FFFu}) // five decimal digits at most
        text += "&#" + std::to_string(code) + "; &#x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%X", code);
            return std::string(hex);
        }() + ";|";
    // The text travels to Python and back as hexadecimal digits, so no encoding or line-end
    // handling of the pipe can change its bytes.
    auto expected = qp::test::runPythonLines("import sys, html\n"
                                             "t = bytes.fromhex(sys.stdin.read().strip()).decode()\n"
                                             "print(html.unescape(t).encode().hex())\n",
                                             toHex(text));
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(unescapeReferences(text), fromHex(expected[0]));
}

TEST(OAuthEscape, EncodesLikePythonsQuote) {
    std::string text = "a b~c-d.e_f/g?h=i&j+k%l "
                       "é"
                       "\x7F";
    // safe='~' also replaces quote's default of leaving the slash alone, so the slash in the text
    // is expected as an escape.
    auto expected = qp::test::runPythonLines("import sys, urllib.parse\n"
                                             "t = bytes.fromhex(sys.stdin.read().strip())\n"
                                             "print(urllib.parse.quote(t, safe='~'))\n",
                                             toHex(text));
    ASSERT_EQ(expected.size(), 1u);
    char buffer[256];
    qp::copyToBuffer(buffer, text);
    com_OAuth_Escape(buffer);
    EXPECT_EQ(std::string(buffer), expected[0]);
    // Checked apart from Python's answer: a letter of two UTF-8 bytes gives two escapes with
    // upper-case digits.
    EXPECT_NE(std::string(buffer).find("%C3%A9"), std::string::npos);
}

TEST(OAuthEscape, StopsBeforeAnEscapeThatWouldPassItsLimit) {
    std::string text(2000, ' ');
    std::string escaped = percentEncodeForOAuth(text);
    // 2000 blanks would need 6000 bytes. The limit of 4095 holds 1365 whole escapes of three
    // bytes, and the remainder term states that none is cut in the middle.
    EXPECT_EQ(escaped.size(), 4095u - 4095u % 3);
}

TEST(XmlEscape, EscapesTheFiveAndTheApostropheOnRequest) {
    // Escaping grows the text in place, so the arrays are larger than their contents: "Jerry's"
    // goes from 7 to 12 characters.
    char text[128] = "<a href=\"x\">Tom & Jerry's</a>";
    com_Escape(text, 0);
    EXPECT_STREQ(text, "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry's&lt;/a&gt;");
    char other[64] = "Jerry's";
    com_Escape(other, 1);
    EXPECT_STREQ(other, "Jerry&apos;s");
}

// Random bytes (no NUL: the texts are NUL-terminated) through an escape and
// back.
TEST(EscapeRoundTrips, RandomBytesComeBack) {
    // A fixed seed gives the same bytes in every run, so a failing round can be repeated.
    std::mt19937 generator(6);
    for (int round = 0; round < 50; ++round) {
        // At most 300 bytes become at most 900 when percent-encoded, well below the 4095 where the
        // encoder stops; longer texts would come back cut.
        std::string bytes(1 + generator() % 300, '\0');
        for (char &c : bytes)
            c = static_cast<char>(1 + generator() % 255);
        EXPECT_EQ(decodeHexEscapes(percentEncodeForOAuth(bytes), '%'), bytes);
        EXPECT_EQ(unescapeReferences(escapeXml(bytes, true)), bytes);
        // Without the flag the apostrophe passes through bare and needs no decoding, so the round
        // trip holds either way.
        EXPECT_EQ(unescapeReferences(escapeXml(bytes, false)), bytes);
    }
}

TEST(HexString, DumpsBytesWithOrWithoutBlanks) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x10, 0xFF};
    char out[32];
    com_HexString(bytes, out, 4, 0);
    EXPECT_STREQ(out, "00ab10ff");
    com_HexString(bytes, out, 4, 1);
    // With blanks each byte takes three characters, the last one included, so four bytes need 12
    // and the NUL.
    EXPECT_STREQ(out, "00 ab 10 ff ");
    const unsigned char text[] = "Hi!";
    // The earlier array cannot serve here: its first byte is 0, so its text length would be 0.
    com_HexString(text, out, 0, 0); // 0: the input's text length
    EXPECT_STREQ(out, "486921");
    // A negative count dumps nothing but still ends the output, replacing the text left by the
    // call before.
    com_HexString(bytes, out, -1, 0);
    EXPECT_STREQ(out, "");
}

} // namespace
} // namespace qp::engine
