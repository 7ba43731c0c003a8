// Tests of the pure helpers: boundary copies and the ASCII rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/text_buffer.h"

namespace qp {
namespace {

// Runs rows of inputs and expected results through the text helpers. In the first test each text
// goes through copyToBuffer and, for sizes above 0, through cutUtf8 and utf8CutLength with a limit
// one lower, so that all three must agree on where a text is cut. The second test covers hex
// digits, case folding, comparison and search, where bytes outside the ASCII letters must match
// exactly. A failing row prints its name.
TEST(TextBuffer, CopiesTerminatesAndReportsCuts) {
    struct Case {
        const char *name;
        std::string text;
        // The buffer size counts the NUL, so "abc" needs 4 and the empty text needs 1.
        std::size_t size;
        bool complete;
        std::string expected;
    } cases[] = {
        {"fits", "abc", 4, true, "abc"},
        {"exact cut", "abcd", 4, false, "abc"},
        {"empty", "", 1, true, ""},
        {"zero-size buffer", "a", 0, false, ""},
        // "é" is two bytes; the cut never leaves half of it.
        {"utf8 boundary", "ab\xC3\xA9", 4, false, "ab"},
        {"utf8 fits", "ab\xC3\xA9", 5, true, "ab\xC3\xA9"},
        {"3-byte char cut",
         "a\xE2\x82\xAC"
         "b",
         4, false, "a"},
        {"4-byte char cut", "\xF0\x9F\x98\x80", 4, false, ""},
    };
    for (const auto &c : cases) {
        char buffer[8];
        // The fill makes a stray write visible: buffer[c.size] must still hold 'X' after the copy.
        // That check reads one byte beyond the size under test, so a row's size can be at most 7
        // here.
        std::memset(buffer, 'X', sizeof buffer);
        bool complete = copyToBuffer(buffer, c.size, c.text);
        EXPECT_EQ(complete, c.complete) << c.name;
        if (c.size > 0) {
            EXPECT_EQ(std::string(buffer), c.expected) << c.name;
        }
        EXPECT_EQ(buffer[c.size], 'X') << c.name << ": wrote past the buffer";
        // Texts cut inside the system follow the same rule.
        if (c.size > 0) {
            // The limit is size - 1 because the buffer gives one byte to the NUL; for size 0 the
            // subtraction would wrap round, hence the condition.
            EXPECT_EQ(cutUtf8(c.text, c.size - 1), c.expected) << c.name;
            EXPECT_EQ(utf8CutLength(c.text, c.size - 1), c.expected.size()) << c.name;
        }
    }
    // A view with no data at all (a default string_view) is an empty text.
    char none[2] = "X";
    EXPECT_TRUE(copyToBuffer(none, sizeof none, std::string_view()));
    EXPECT_EQ(none[0], '\0');
    char fixed[6] = "xxxxx";
    EXPECT_EQ(boundedLength(fixed, sizeof fixed), 5u);
    char unterminated[3] = {'a', 'b', 'c'};
    // With no NUL in the three bytes, the whole size is the length.
    EXPECT_EQ(boundedLength(unterminated, sizeof unterminated), 3u);
}

TEST(Ascii, HexDigitsAndCaseIgnoreAllButAsciiLetters) {
    const std::string digits = "0123456789abcdefABCDEF";
    // Index 16 is 'A', and 16 - 6 = 10 is the value of 'a' at index 10.
    for (std::size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(hexDigitValue(digits[i]), static_cast<int>(i < 16 ? i : i - 6)) << digits[i];
    // Mostly the neighbours of the valid ranges: '/' and ':' surround the decimal digits, '@' and
    // '`' come just before 'A' and 'a'.
    for (char c : std::string("gG/:@`\xC3 "))
        EXPECT_EQ(hexDigitValue(c), -1) << c;

    EXPECT_EQ(upperAscii("mixed Case \xC3\xA9"), "MIXED CASE \xC3\xA9");
    EXPECT_EQ(lowerAscii("MIXED Case \xC3\x89"), "mixed case \xC3\x89");
    struct Case {
        const char *name;
        std::string text, part;
        bool equals, starts, ends;
        std::size_t found;
    } cases[] = {
        {"same letters", "Sent Items", "sENT iTEMS", true, true, true, 0},
        {"prefix", "[uuid:start] x", "[UUID:START]", false, true, false, 0},
        {"suffix", "list.INI", ".ini", false, false, true, 4},
        {"inside", "a/PassWord=x", "password=", false, false, false, 2},
        {"utf8 bytes compare exactly", "\xC3\xA9", "\xC3\x89", false, false, false, std::string::npos},
        {"longer part", "ab", "abc", false, false, false, std::string::npos},
        {"empty part", "ab", "", false, true, true, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(equalsNoCase(c.text, c.part), c.equals) << c.name;
        EXPECT_EQ(startsWithNoCase(c.text, c.part), c.starts) << c.name;
        EXPECT_EQ(endsWithNoCase(c.text, c.part), c.ends) << c.name;
        EXPECT_EQ(findNoCase(c.text, c.part), c.found) << c.name;
    }
    // Starting at 2 skips the match at 1, so the upper-case one at 5 is found.
    EXPECT_EQ(findNoCase("a.txt.TXT", ".txt", 2), 5u);
    // Sorting order: folded bytes, unsigned; a text before its extensions.
    EXPECT_LT(compareNoCase("abc", "ABD"), 0);
    EXPECT_GT(compareNoCase("B", "a"), 0);
    EXPECT_EQ(compareNoCase("Ab", "aB"), 0);
    EXPECT_LT(compareNoCase("ab", "ABC"), 0);
    // 0xC3 is above 'z' (0x7A) only as an unsigned byte; as a signed char it would be negative and
    // sort first.
    EXPECT_GT(compareNoCase("\xC3\xA9", "z"), 0);
    EXPECT_LT(compareNoCase("_", "a"), 0) << "letters fold down, so '_' sorts before them";
    // A start beyond the end finds nothing, not even an empty part.
    EXPECT_EQ(findNoCase("ab", "", 3), std::string::npos);
}

} // namespace
} // namespace qp
