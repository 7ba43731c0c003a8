// The control-word table: each handler's output through the marker
// personality, and the table itself.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtf/control_word_table.h"
#include "platform/rtf/tests/conversion_case.h"
#include "platform/rtf/tests/marker_personality.h"

namespace {

using rtf::test::convertMarked;
using rtf::test::markedBody;

using HandlerCase = rtf::test::ConversionCase;
using rtf::test::ConversionTest;

// Builds names and words longer than a token (100 characters) or than the 255 characters a font
// name keeps.
std::string run(char c, std::size_t n) { return std::string(n, c); }

INSTANTIATE_TEST_SUITE_P(
    Toggles, ConversionTest,
    ::testing::Values(HandlerCase{"BoldOffAndAgain", R"({\rtf1\b A\b1 B\b0 C\b0 D})", markedBody("[b]A[b]B[/b]C[/b]D")},
                      HandlerCase{"Italic", R"({\rtf1\i A\i0 B})", markedBody("[i]A[/i]B")},
                      HandlerCase{"Strikes", R"({\rtf1\strike A\striked1 B\strikedl C})",
                                  markedBody("[s]A[ss]B[ss]C[/ss][/ss][/s]")},
                      HandlerCase{"SuperAndSub", R"({\rtf1\super A\sub B\nosupersub C\up D\dn0 E})",
                                  markedBody("[sup]A[sub]B[/sup][/sub]C[sup]DE[/sup]")},
                      HandlerCase{"ShadowOutline", R"({\rtf1\shad\outl A\shad0 B})",
                                  markedBody("[shadow][outline]A[/shadow]B[/outline]")},
                      HandlerCase{"EmbossEngrave", R"({\rtf1\embo A\embo0\impr3 B\impr0 C})",
                                  markedBody("[emboss]A[/emboss][engrave]B[/engrave]C")},
                      HandlerCase{"LetterSpacing", R"({\rtf1\expnd9 A\expand B\expnd0 C\expnd-4 D})",
                                  markedBody("[spacing 2]AB[/spacing]C[spacing -1]D[/spacing]")}),
    rtf::test::conversionCaseName);

INSTANTIATE_TEST_SUITE_P(Underlines, ConversionTest,
                         ::testing::Values(
                             // "\ul0" and "\ulnone" close every underline kind of the level.
                             HandlerCase{"UlZeroClosesEveryKind", R"({\rtf1\ul A\ulw B\uld C\uldb D\ul0 E})",
                                         markedBody("[u]A[u]B[u.]C[u]D[/u][/u][/u][/u.]E")},
                             HandlerCase{"UlNone", R"({\rtf1\ulth\ulwave\uldash\uldashd\uldashdd A\ulnone B})",
                                         markedBody("[u][u][u][u][u]A[/u][/u][/u][/u][/u]B")},
                             // The other kinds take no parameter: "\uld0" opens one more.
                             HandlerCase{"DottedWithZeroOpensAnother", R"({\rtf1\uld A\uld0 B\ulnone C})",
                                         markedBody("[u.]A[u.]B[/u.][/u.]C")},
                             HandlerCase{"UlOneOpens", R"({\rtf1\ul1 A})", markedBody("[u]A[/u]")},
                             HandlerCase{"OnlyTheCurrentLevel", R"({\rtf1\ul A{\ulnone B}C})",
                                         markedBody("[u]A[u][/u]B[u]C[/u]")}),
                         rtf::test::conversionCaseName);

// The number of \fs is in half-points and an odd half is dropped, so 21 gives 10. \fs, \f and \cf
// without a number, and \f5 without an entry, leave what is in force and write no marker. The
// colour table starts with the blank entry before its first semicolon, so \cf0 gives #000000 and
// \cf1 the first written colour. A component keeps its low byte: 300 is 256 + 44 and comes out as
// 2c.
INSTANTIATE_TEST_SUITE_P(
    FontsAndColours, ConversionTest,
    ::testing::Values(
        HandlerCase{"SizeInPoints", R"({\rtf1\fs21 A\fs B})", markedBody("[size 10]AB[/size]")},
        HandlerCase{
            "FontTable",
            R"({\rtf1{\fonttbl{\f0\froman\fcharset0 Times New Roman;}{\f1{\*\panose 0}Arial;}}\f1 A\f5 B\f0 C\f D})",
            markedBody("[font Arial]AB[font Times New Roman]CD[/font][/font]")},
        HandlerCase{"FontNameCutAtItsSemicolon", R"({\rtf1{\fonttbl{\f3 Odd;Name;}}\f3 A})",
                    markedBody("[font Odd]A[/font]")},
        HandlerCase{"LaterFontReplacesEarlier", R"({\rtf1{\fonttbl{\f2 One;}{\f2 Two;}}\f2 A})",
                    markedBody("[font Two]A[/font]")},
        HandlerCase{"LongFontNameCut", "{\\rtf1{\\fonttbl{\\f4 " + run('n', 300) + ";}}\\f4 A}",
                    markedBody("[font " + run('n', 255) + "]A[/font]")},
        HandlerCase{"FontFamilies", R"({\rtf1\fnil\froman\fswiss\fmodern\fscript\fdecor\ftech A})",
                    markedBody("[font Times,TimesRoman,TimesNewRoman][font Times,Palatino][font Helvetica,Arial]"
                               "[font Courier,Verdana][font Cursive,ZapfChancery][font ZapfChancery][font Symbol]A"
                               "[/font][/font][/font][/font][/font][/font][/font]")},
        HandlerCase{"Colours", R"({\rtf1{\colortbl;\red255\green0\blue0;\red1\green2\blue300;}\cf1 A\cf0 B\cb2 C})",
                    markedBody("[color #ff0000]A[color #000000]B[back #01022c]C[/back][/color][/color]")},
        HandlerCase{"Highlight", R"({\rtf1{\colortbl;\red0\green128\blue255;}\highlight1 A})",
                    markedBody("[back #0080ff]A[/back]")},
        // A number outside the table, negative ones included, names no
        // colour.
        HandlerCase{"ColourOutsideTheTable", R"({\rtf1{\colortbl;}\cf1 A\cf-1 B\cb7 C\cf D})", markedBody("ABCD")}),
    rtf::test::conversionCaseName);

// A tab fills 8 minus the column modulo 8: abc gives 5 spaces, and d then ends at column 9, which
// gives 7. At column 8 the remainder is 0 and a whole stop of 8 is written. The line feed after a
// tab is only part of the output and does not reset the column.
INSTANTIATE_TEST_SUITE_P(Breaks, ConversionTest,
                         ::testing::Values(HandlerCase{"ParLinePageSect", R"({\rtf1 A\par B\line C\page D\sect E})",
                                                       markedBody("A[br]B[br]C[page]D[sect]E")},
                                           // A tab at column 3 fills to column 8; the column goes on from there.
                                           HandlerCase{"TabToTheNextStop", R"({\rtf1 abc\tab d\tab e})",
                                                       markedBody("abc[_][_][_][_][_]\nd[_][_][_][_][_][_][_]\ne")},
                                           HandlerCase{"TabAtAStop", R"({\rtf1 abcdefgh\tab x})",
                                                       markedBody("abcdefgh[_][_][_][_][_][_][_][_]\nx")},
                                           HandlerCase{"LineResetsTheColumn", R"({\rtf1 abc\line\tab x})",
                                                       markedBody("abc[br][_][_][_][_][_][_][_][_]\nx")}),
                         rtf::test::conversionCaseName);

// A special counts as one column whatever the length of its marker: ab and the bullet make 3, so
// the tab fills 5. Escaped braces arrive as plain characters and neither open nor close a group,
// while < still goes through the character table.
INSTANTIATE_TEST_SUITE_P(Specials, ConversionTest,
                         ::testing::Values(HandlerCase{"Quotes", R"({\rtf1 x\lquote\rquote\ldblquote\rdblquote})",
                                                       markedBody("x[lquote][rquote][ldblquote][rdblquote]")},
                                           HandlerCase{"BulletAndDashes", R"({\rtf1 x\bullet\emdash\endash})",
                                                       markedBody("x[bullet][emdash]")},
                                           // The optional hyphen is split off as a parameter and names nothing;
                                           // a symbol without a text writes nothing.
                                           HandlerCase{"Symbols", R"({\rtf1 a\-b\~c\_d})", markedBody("ab[nbsp]cd")},
                                           HandlerCase{"SpecialsCountAColumn", R"({\rtf1 ab\bullet\tab x})",
                                                       markedBody("ab[bullet][_][_][_][_][_]\nx")},
                                           HandlerCase{"EscapedBracesAndBackslash", R"({\rtf1 x\{\}\\<})",
                                                       markedBody("x{}\\[lt]")}),
                         rtf::test::conversionCaseName);

// \footer drops only what follows it in its own group, so the x before it and the B after the
// group stay. \bin without a number skips no bytes, so the A behind it survives. A link address is
// a single word with its quotes: the blank in "a b" ends it, and the closing quote goes with the
// lost part. The instruction must sit in a group of its own inside \fldinst. The long address is
// 271 characters with its quotes and spans three tokens.
INSTANTIATE_TEST_SUITE_P(
    Groups, ConversionTest,
    ::testing::Values(
        // The information group is not skipped: its handler writes the title.
        HandlerCase{
            "SkippedDestinations",
            R"({\rtf1 A{\*\generator x}{\stylesheet{\s1 y;}}{\header h}{\pict\pngblip 0a0b}{\info{\title T}}B})",
            markedBody("A[title]T[/title]B")},
        HandlerCase{"SkipEndsTheRestOfTheGroup", R"({\rtf1 A{x\footer y}B})", markedBody("AxB")},
        HandlerCase{"NothingWords", R"({\rtf1\s2\shp\bin A})", markedBody("A")},
        HandlerCase{"Hyperlink",
                    R"({\rtf1 See {\field{\*\fldinst{HYPERLINK "http://example.com/a b"}}{\fldrslt{here}}} now})",
                    markedBody("See [link \"http://example.com/a] now")},
        HandlerCase{"HyperlinkQuoted",
                    R"({\rtf1 See {\field{\*\fldinst{HYPERLINK "http://example.com/"}}{\fldrslt here}}})",
                    markedBody("See [link \"http://example.com/\"]")},
        HandlerCase{"FieldWithoutHyperlinkWritesNothing", R"({\rtf1 x{\field{\*\fldinst{PAGE}}{\fldrslt 3}}y})",
                    markedBody("xy")},
        HandlerCase{"FieldWithoutInstructionGroup", R"({\rtf1 x{\field{\*\fldinst HYPERLINK "u"}{\fldrslt r}}y})",
                    markedBody("xy")},
        // A long link is whole, though the reader cuts it into pieces.
        HandlerCase{"LongHyperlink",
                    "{\\rtf1 x{\\field{\\*\\fldinst{HYPERLINK \"http://example.com/" + run('p', 250) +
                        "\"}}{\\fldrslt r}}}",
                    markedBody("x[link \"http://example.com/" + run('p', 250) + "\"]")}),
    rtf::test::conversionCaseName);

// The number has to change along with the table whenever a name is added or removed.
TEST(ControlWordTableTest, HoldsEveryName) { EXPECT_EQ(rtf::controlWordCount(), 96u); }

TEST(ControlWordTableTest, LongWordsAreWhole) {
    // A word or control word longer than a token converts as one piece.
    const std::string word = run('w', 250);
    // The 250 letters arrive as tokens of 100, 100 and 50 and must share one [small] pair; a seam
    // would show as [/small][small] in the middle.
    EXPECT_EQ(convertMarked("{\\rtf1\\scaps " + word + "}"), markedBody("[small]" + run('W', 250) + "[/small]"));
    // The cut falls among the zeros, so the size is right only when the digits carry over into the
    // next token: 24 half-points give 12.
    EXPECT_EQ(convertMarked("{\\rtf1\\fs" + run('0', 150) + "24 A}"), markedBody("[size 12]A[/size]"));
    // The name matches no control word, and its second piece must be dropped with it instead of
    // showing up as text.
    EXPECT_EQ(convertMarked("{\\rtf1\\" + run('b', 150) + " A}"), markedBody("A"));
}

} // namespace
