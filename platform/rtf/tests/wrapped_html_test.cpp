// The textual steps of the RTF body conversion: the Unicode-escape rewriter
// (whole and fed one byte at a time), the extraction of wrapped HTML, and
// the code page of a document's start.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtf/rtf_file_conversion.h"
#include "platform/rtf/tests/test_sources.h"
#include "platform/rtf/unicode_escape.h"
#include "platform/rtf/wrapped_html.h"

namespace {

// Row shared by the rewriter and the extraction suites, both of which compare the output byte for
// byte.
struct TextCase {
    const char *name;
    std::string input;
    std::string output;
};

// GoogleTest finds this overload by the argument's type and shows the row's name in its messages;
// without it, it would dump the bytes of the struct.
void PrintTo(const TextCase &row, std::ostream *out) { *out << row.name; }
// The name becomes part of the test's name, so GoogleTest needs it unique within its suite and
// made of letters, digits and underscores.
std::string rowName(const ::testing::TestParamInfo<TextCase> &info) { return info.param.name; }

class UnicodeEscapeRewriterTest : public ::testing::TestWithParam<TextCase> {};

// Checks each row twice: in one call, then through a rewriter that must carry a half-read escape
// from one feed to the next. The rows that are not escapes must come out unchanged both ways.
TEST_P(UnicodeEscapeRewriterTest, RewritesExactlyTheEscapes) {
    const TextCase &row = GetParam();
    EXPECT_EQ(rtf::UnicodeEscapeRewriter::rewrite(row.input), row.output);
    rtf::UnicodeEscapeRewriter rewriter;
    std::string output;
    // The view points at the loop variable and is good for this call only, so the rewriter has to
    // keep its own copy of bytes it is still undecided about.
    for (char c : row.input)
        rewriter.feed(std::string_view(&c, 1), output);
    rewriter.finish(output);
    EXPECT_EQ(output, row.output) << "one byte at a time";
}

// Negative numbers are 16-bit units written as signed: -3913 + 65536 = 61623. In the surrogate
// pair, -10179 gives 55357 (0xD83D) and -8704 gives 56832 (0xDE00), which join as 0x10000 + 0x3D *
// 0x400 + 0x200 = 128512. An escape takes one to five digits, at most one space and then the
// question mark; with a sixth digit or a second space it is left as text.
INSTANTIATE_TEST_SUITE_P(
    Escapes, UnicodeEscapeRewriterTest,
    ::testing::Values(
        TextCase{"FourDigits", "a\\u1234?b", "a&#1234;b"}, TextCase{"FiveDigits", "\\u20013?", "&#20013;"},
        TextCase{"NegativeIsTheSixteenBitUnit", "\\u-3913?", "&#61623;"},
        TextCase{"ThreeDigits", "caf\\u233?", "caf&#233;"}, TextCase{"OneDigit", "\\u9?", "&#9;"},
        TextCase{"SpaceBeforeTheQuestionMark", "\\u36889 ?x", "&#36889;x"},
        TextCase{"AfterAnotherControlWord", "\\uc1\\u1234?", "\\uc1&#1234;"},
        TextCase{"SurrogatePairIsOneCharacter", "\\u-10179 ?\\u-8704 ?", "&#128512;"},
        TextCase{"LoneHighSurrogate", "\\u-10179 ?x", "&#65533;x"},
        TextCase{"LoneLowSurrogate", "\\u-8704 ?", "&#65533;"}, TextCase{"BeyondSixteenBits", "\\u99999?", "&#65533;"},
        // Not escapes.
        TextCase{"UnderlineWord", "\\ul Yes?", "\\ul Yes?"}, TextCase{"SuperscriptWord", "\\up0 no?", "\\up0 no?"},
        TextCase{"SixDigits", "\\u123456?", "\\u123456?"}, TextCase{"NoQuestionMark", "\\u1234 x?", "\\u1234 x?"},
        TextCase{"TwoSpaces", "\\u1234  ?", "\\u1234  ?"}, TextCase{"EscapedBackslash", "\\\\u233?", "\\\\u233?"},
        TextCase{"EndsInsideAnEscape", "x\\u12", "x\\u12"},
        TextCase{"EndsAfterAHighSurrogate", "\\u-10179?", "&#65533;"}, TextCase{"BackslashAtTheEnd", "x\\", "x\\"}),
    rowName);

class WrappedHtmlTest : public ::testing::TestWithParam<TextCase> {};

// Every row's input follows this start: the header before the first
// "\*\htmltag" is dropped.
const std::string kStart = "{\\rtf1\\ansi\\fromhtml1 \\deff0{\\fonttbl{\\f0 Arial;}}\r\n";

// The start opens a group that most rows never close, so the extraction has to accept a document
// that ends inside a group.
TEST_P(WrappedHtmlTest, ExtractsTheHtml) {
    const TextCase &row = GetParam();
    std::optional<std::string> html = rtf::extractWrappedHtml(kStart + row.input);
    // Stops the test here on an empty optional, since the next line dereferences it.
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(*html, row.output);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WrappedHtmlTest,
    ::testing::Values(
        TextCase{"TagGroup", "{\\*\\htmltag84 <br>}", "<br>"},
        TextCase{"TagWithoutNumber", "{\\*\\htmltag <HTML>}", "<HTML>"},
        // Line ends of the RTF text are not the HTML's; "\par" is.
        TextCase{"TagSplitOverLines", "{\\*\\htmltag4 <p\\par\r\nclass=\"x\">\r\n}{\\*\\htmltag\r\n&uml;}",
                 "<p\r\nclass=\"x\">&uml;"},
        TextCase{"LineEndsDropped", "{\\*\\htmltag1 <p\r\n>}\r\n{\\*\\htmltag2 x}", "<p>x"},
        TextCase{"ParIsCrLf", "{\\*\\htmltag0 a}\\par  b", "a\r\n b"},
        TextCase{"BackslashAtALineEndIsPar", "{\\*\\htmltag0 a\\\r\nb}", "a\r\nb"},
        TextCase{"Tab", "{\\*\\htmltag0 a\\tab b}", "a\tb"},
        TextCase{"HexEscape", "{\\*\\htmltag0 caf\\'e9}", "caf\xe9"},
        TextCase{"HexEscapeOfZeroIsDropped", "{\\*\\htmltag0 a\\'00b}", "ab"},
        TextCase{"HexEscapeCutByTheEnd", "{\\*\\htmltag0 a}\\'4", "a\x04"},
        TextCase{"EscapedCharactersInTag", "{\\*\\htmltag0 \\{ x \\}\\\\}", "{ x }\\"},
        TextCase{"EscapedCharactersInText", "{\\*\\htmltag0 <p>}RTF: \\{\\}\\\\{\\*\\htmltag\r\n<br>\\par}",
                 "<p>RTF: {}\\<br>\r\n"},
        TextCase{"OtherSymbols", "{\\*\\htmltag0 a}\\~b\\_c\\-d", "a&nbsp;b-cd"},
        // Unicode escapes and their fallback.
        TextCase{"UnicodeInTag", "{\\*\\htmltag0 <p title=\"\\u8364?\">}", "<p title=\"&#8364;\">"},
        TextCase{"UnicodeInText", "{\\*\\htmltag0 a}\\u8364\\'80b", "a&#8364;b"},
        TextCase{"FallbackCountOfUc", "{\\*\\htmltag0 a}{\\uc2\\u21512\\'b9\\'fe}\\u36889 ?c", "a&#21512;&#36889;c"},
        TextCase{"FallbackEndsWithTheGroup", "{\\*\\htmltag0 a}{\\uc3\\u233 x}yz", "a&#233;yz"},
        TextCase{"SurrogatePair", "{\\*\\htmltag0 a}\\u-10179?\\u-8704?b", "a&#128512;b"},
        TextCase{"LoneSurrogate", "{\\*\\htmltag0 a}\\u-10179?b", "a&#65533;b"},
        // Control words and destinations that are not the HTML's.
        TextCase{"OtherControlWordsAreDropped", "{\\*\\htmltag0 a\\b b\\fs24 c}\\pard\\plain\\f1 d", "abcd"},
        TextCase{"IndentsWithTheirNumbers", "{\\*\\htmltag0 \\li360 a\\fi-360 b}", "ab"},
        TextCase{"LineGivesNothing", "{\\*\\htmltag0 a}\\line b\\htmlrtf\\line\\htmlrtf0 c{\\*\\htmltag0 \\line d}",
                 "abcd"},
        TextCase{"Destinations",
                 "{\\*\\htmltag0 a}{\\*\\bkmkstart x}{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}"
                 "{\\stylesheet{\\s0 Normal;}}{\\pntext 1.\\tab}{\\*\\pn{\\pntxta .}}b",
                 "ab"},
        TextCase{"PictureData", "{\\*\\htmltag0 a}{\\pict\\wmetafile8 0100ffff}{\\*\\shppict{\\pict\\bin4 }{\\}}}b",
                 "ab"},
        TextCase{"BinaryDataInATag", "{\\*\\htmltag0 a\\bin3 }\\{b}c", "abc"},
        TextCase{"HeaderBeforeTheFirstTag", "\\uc1\\pard\\plain\\deftab360 \\f0\\fs24 x{\\*\\htmltag64}y", "y"},
        TextCase{"StrayClosingBrace", "{\\*\\htmltag0 a}}}b", "ab"},
        // "\htmlrtf" runs.
        TextCase{"HtmlRtfRunRemoved", "{\\*\\htmltag0 a}\\htmlrtf {\\b b}\\htmlrtf0 c", "ac"},
        TextCase{"HtmlRtfOne", "{\\*\\htmltag0 a}\\htmlrtf1 b\\htmlrtf0 c", "ac"},
        TextCase{"HtmlRtfEndKeepsTheNextLetter", "{\\*\\htmltag0 a}\\htmlrtf x\\htmlrtf0This", "aThis"},
        TextCase{"HtmlRtfEndKeepsTheNextControlWord", "{\\*\\htmltag0 a}\\htmlrtf x\\htmlrtf0\\par b", "a\r\nb"},
        TextCase{"HtmlRtfEndOnItsOwn", "{\\*\\htmltag0 a}\\htmlrtf0 b", "ab"},
        TextCase{"HtmlRtfWithoutEnd", "{\\*\\htmltag0 a}\\htmlrtf b{\\*\\htmltag0 c}", "a"},
        TextCase{"HtmlRtfEndsWithItsGroup", "{\\*\\htmltag0 a}{\\htmlrtf b}c", "ac"},
        TextCase{"HtmlRtfComesBackAfterAGroup", "{\\*\\htmltag0 a}\\htmlrtf {\\htmlrtf0 b}c\\htmlrtf0 d", "abd"},
        TextCase{"TagInsideAnHtmlRtfRun", "{\\*\\htmltag0 a}\\htmlrtf {\\*\\htmltag0 b}\\htmlrtf0 c", "ac"},
        // "\*\mhtmltag" stands in for the "\*\htmltag" group of its number.
        TextCase{"MhtmlTagDropsTheNextTagOfItsNumber",
                 "{\\*\\htmltag0 }{\\*\\mhtmltag4 kept}{\\*\\htmltag4 dropped}{\\*\\htmltag5 five}", "keptfive"},
        TextCase{"MhtmlTagIsForgottenAfterOneTag",
                 "{\\*\\htmltag0 }{\\*\\mhtmltag4 a}{\\*\\htmltag5 b}{\\*\\htmltag4 c}", "abc"},
        // A reference the rewriter made stays as it is.
        TextCase{"CharacterReference", "{\\*\\htmltag0 caf&#233;}", "caf&#233;"}),
    rowName);

// Feeds a document that mixes the stateful constructs through the byte source overload, which
// returns the HTML itself and not an optional.
TEST(WrappedHtmlTest, OneByteAtATimeGivesTheSameHtml) {
    // The "\htmlrtf0" inside the group ends the run for that group only; its closing brace brings
    // the run back, so a second "\htmlrtf0" is needed before the last tag. Of the six braces after
    // "\bin5 ", five are picture data and the sixth closes the picture's group.
    const std::string rtf = kStart + "{\\*\\htmltag0 <p>}\\htmlrtf {\\f1\\htmlrtf0 caf\\'e9 \\u8364\\'80" +
                            std::string(250, 'x') + "{\\pict\\bin5 }}}}}}\\par}\\htmlrtf0{\\*\\htmltag8 </p>}";
    // The first source hands out as much as each read asks for, the second a single byte, so
    // control words, hex escapes and the binary data are all split between reads.
    rtf::test::TextSource whole(rtf), bytes(rtf, 1);
    const std::string html = rtf::extractWrappedHtml(whole);
    // Checked against a literal first, so that the comparison below cannot pass with both readings
    // wrong in the same way.
    EXPECT_EQ(html, "<p>caf\xe9 &#8364;" + std::string(250, 'x') + "\r\n</p>");
    EXPECT_EQ(rtf::extractWrappedHtml(bytes), html);
}

TEST(WrappedHtmlTest, TextWithoutFromHtmlIsNotWrappedHtml) {
    // A tag group alone is not enough: without "\fromhtml" the result is an empty optional.
    EXPECT_FALSE(rtf::extractWrappedHtml("{\\rtf1 {\\*\\htmltag0 <p>}}").has_value());
    // The control word is matched in lower case only, unlike the code page declarations tested
    // below.
    EXPECT_FALSE(rtf::extractWrappedHtml("{\\rtf1 \\FROMHTML1 {\\*\\htmltag0 <p>}}").has_value());
    // With "\fromhtml1" but no tag group the result is an empty string, not an empty optional: all
    // the text counts as header before the first tag.
    EXPECT_EQ(rtf::extractWrappedHtml("{\\rtf1\\fromhtml1 plain text}"), std::string());
}

struct CodePageCase {
    const char *name;
    // Only the start of a document, so groups may be left open.
    std::string head;
    // Zero stands for no code page declared.
    int codePage;
};

class DeclaredCodePageTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(DeclaredCodePageTest, ReadsTheDeclaration) {
    EXPECT_EQ(rtf::declaredCodePage(GetParam().head), GetParam().codePage);
}

// A font with "\fcharset128" gives 932 even where "\ansicpg1252" comes first. The last row passes
// its length, 19, because a string built from the bare literal would end at the NUL: six bytes
// before it, the NUL, and twelve for "\ansicpg1252". The expected 0 shows that a declaration
// behind a NUL is not read.
INSTANTIATE_TEST_SUITE_P(
    Heads, DeclaredCodePageTest,
    ::testing::Values(CodePageCase{"AnsiCodePage", "{\\rtf1\\ansi\\ansicpg1252\\deff0", 1252},
                      CodePageCase{"CapitalLetters", "{\\rtf1\\ANSICPG1251 x", 1251},
                      CodePageCase{"ShiftJisCharsetWins", "{\\rtf1\\ansicpg1252{\\f0\\fcharset128 MS Mincho;}", 932},
                      CodePageCase{"CharsetInCapitals", "{\\rtf1{\\f0\\FCHARSET128 x;}", 932},
                      CodePageCase{"NoDigits", "{\\rtf1\\ansicpg x", 0}, CodePageCase{"Neither", "{\\rtf1\\ansi x", 0},
                      CodePageCase{"AfterANul", std::string("{\\rtf1\0\\ansicpg1252", 19), 0}),
    [](const ::testing::TestParamInfo<CodePageCase> &info) { return std::string(info.param.name); });

} // namespace
