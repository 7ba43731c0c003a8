// The generic converter through the marker personality: the document
// frame, paragraphs and alignment, tables, attributes per group, character
// translation and the font-size steps.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/rtf/tests/conversion_case.h"
#include "platform/rtf/tests/marker_personality.h"
#include "platform/rtf/tests/test_sources.h"

namespace {

using rtf::test::ConversionCase;
using rtf::test::ConversionTest;
using rtf::test::convertMarked;
using rtf::test::markedBody;

TEST_P(ConversionTest, WritesTheMarkers) { EXPECT_EQ(convertMarked(GetParam().rtf), GetParam().output); }

// In A}B the document's group ends and B is read at the top level; in A}}B the second brace ends
// the reading there, so B is lost. A missing brace is made up for by the end of the input, which
// still closes [b]. In NoBody \b0 finds nothing to close and \par writes its [br] into the head.
// An unknown word is ignored alone, but after \* its whole group goes.
INSTANTIATE_TEST_SUITE_P(
    Frame, ConversionTest,
    ::testing::Values(ConversionCase{"PlainWord", R"({\rtf1 Hello})", markedBody("Hello")},
                      // Without text, attributes or aligned paragraphs the body never
                      // starts: no head closing, no body opening.
                      ConversionCase{"NoBody", R"({\rtf1\b0{\par}})", "[doc][head][br][/body][/doc]"},
                      ConversionCase{"BlanksBeforeTheFirstTextDropped", "{\\rtf1   Hi there}", markedBody("Hi there")},
                      // The blank after "\par" ends it; the two after that start the line.
                      ConversionCase{"HardSpacesAtTheStartOfALine", R"({\rtf1 x\par   y  z})",
                                     markedBody("x[br][_][_]y  z")},
                      ConversionCase{"WordsAfterTheDocument", R"({\rtf1 A}B)", markedBody("AB")},
                      ConversionCase{"MissingClosingBrace", R"({\rtf1 A{\b B)", markedBody("A[b]B[/b]")},
                      ConversionCase{"StrayClosingBraceEndsTheDocument", R"({\rtf1 A}}B)", markedBody("A")},
                      ConversionCase{"UnknownControlWordsIgnored", R"({\rtf1\foo\bar12 A})", markedBody("A")},
                      ConversionCase{"StarGroupSkipped", R"({\rtf1 A{\*\unknown B}C})", markedBody("AC")},
                      ConversionCase{"AsciiTable", R"({\rtf1 a<b&c"d})", markedBody("a[lt]b[amp]c\"d")}),
    rtf::test::conversionCaseName);

// An escape reads hexadecimal digits until one does not fit: \'4g gives 0x04, \'zz gives 0, and
// the cut-off \'e gives 0x0e. A byte without a text in the current set becomes a comment naming
// it. Under language 1036 byte e9 goes out raw while e0 is still translated; 1033 translates e9
// again, and \plain returns to the \deflang language. Small capitals put only the letters that
// were lower case inside [small], so aBcd is split around its B.
INSTANTIATE_TEST_SUITE_P(
    Characters, ConversionTest,
    ::testing::Values(
        ConversionCase{"EscapeTranslated", R"({\rtf1 caf\'e9 \'E9})", markedBody("caf\u00e9 \u00e9")},
        // 8-bit text without escapes reads as the escape of the same byte.
        ConversionCase{"RawEightBitTranslated", "{\\rtf1 caf\xe9 \x80}", markedBody("caf\u00e9 \u20ac")},
        ConversionCase{"RawFFIsACharacter",
                       "{\\rtf1 a\xff"
                       "b c}",
                       markedBody("a\u00ffb c")},
        ConversionCase{"EscapeWithoutTextIsAComment", R"({\rtf1 x\'81})", markedBody("x[!char 0x81]")},
        ConversionCase{"RawByteWithoutTextIsAComment", "{\\rtf1 x\x81y}", markedBody("x[!char 0x81]y")},
        ConversionCase{"ControlBytesInTextDropped",
                       "{\\rtf1 a\x01\x1f"
                       "b}",
                       markedBody("ab")},
        ConversionCase{"MalformedEscapeReadsItsDigits", R"({\rtf1 x\'4gy\'zz})",
                       markedBody("x[!char 0x04]y[!char 0x00]")},
        ConversionCase{"TruncatedEscape", R"({\rtf1 x\'e)", markedBody("x[!char 0x0e]")},
        ConversionCase{"EscapedSpaces", R"({\rtf1\'20x\'20y\'20})", "[doc][head][_][/head][body]x[_]y [/body][/doc]"},
        ConversionCase{"LanguagePassesBytesThrough", R"({\rtf1 x\lang1036\'e9\'e0\lang1033\'e9})",
                       markedBody("x\xe9\u00e0\u00e9")},
        ConversionCase{"PlainRestoresTheDefaultLanguage", R"({\rtf1\deflang1036 x\lang1033\'e9\plain\'e9})",
                       markedBody("x\u00e9\xe9")},
        ConversionCase{"RawBytesPassThroughToo", "{\\rtf1\\lang1036 caf\xe9}", markedBody("caf\xe9")},
        ConversionCase{"MacintoshSet", R"({\rtf1\mac x\'a4\'d5\'80})", markedBody("x[mac a4][mac d5][!char 0x80]")},
        ConversionCase{"PcSet", R"({\rtf1\pc x\'80\'ff})", markedBody("x[pc 80][pc ff]")},
        ConversionCase{"Pc850Set", R"({\rtf1\pca x\'80})", markedBody("x[pc850 80]")},
        ConversionCase{"AnsiAgain", R"({\rtf1\pc\ansi x\'80})", markedBody("x\u20ac")},
        ConversionCase{"Caps", R"({\rtf1\caps abc\caps0 abc})", markedBody("ABCabc")},
        ConversionCase{"SmallCaps", R"({\rtf1\scaps Hello})", markedBody("H[small]ELLO[/small]")},
        ConversionCase{"SmallCapsRuns", R"({\rtf1\scaps aBcd})", markedBody("[small]A[/small]B[small]CD[/small]")}),
    rtf::test::conversionCaseName);

// In the first row the inner group opens a second [b] for B, and its end writes [/b] and then a
// fresh [b] for C. Closing an older attribute leaves newer ones open, so \b0 writes [/b] inside
// [i] and the markers overlap. \plain closes from the newest to the oldest.
INSTANTIATE_TEST_SUITE_P(
    Attributes, ConversionTest,
    ::testing::Values(
        // A group re-opens what it inherits; leaving it closes its own list
        // and re-opens the enclosing one.
        ConversionCase{"GroupInheritsBold", R"({\rtf1\b A{B}C})", markedBody("[b]A[b]B[/b][b]C[/b]")},
        ConversionCase{"ClosingBelowTheNewest", R"({\rtf1\b A\i B\b0 C})", markedBody("[b]A[i]B[/b]C[/i]")},
        ConversionCase{"CloseWhatIsNotOpen", R"({\rtf1\i0 A})", markedBody("A")},
        ConversionCase{"PlainClosesAll", R"({\rtf1\b\i A\plain B})", markedBody("[b][i]A[/i][/b]B")}),
    rtf::test::conversionCaseName);

// The alignment words only note what is wanted; the opening marker waits for text or a group,
// which is why [center] stands after the body opening. The [br] of \par is written before \pard
// closes the alignment, so it falls inside the pair. An empty group is enough to open and close an
// aligned paragraph.
INSTANTIATE_TEST_SUITE_P(
    Paragraphs, ConversionTest,
    ::testing::Values(ConversionCase{"Centred", R"({\rtf1\qc A\par\pard B})", markedBody("[center]A[br][/center]B")},
                      ConversionCase{"RightAndJustified", R"({\rtf1\qr A\pard\qj B\pard})",
                                     markedBody("[right]A[/right][justify]B[/justify]")},
                      // "pard" closes the alignment that was pending, even when no
                      // paragraph used it.
                      ConversionCase{"PardClosesThePendingAlignment", R"({\rtf1\qc\pard B})",
                                     "[doc][head][/center][/head][body]B[/body][/doc]"},
                      ConversionCase{"AlignedGroupStartsTheBody", R"({\rtf1\qc{}})",
                                     "[doc][head][/head][body][center][/center][/body][/doc]"},
                      ConversionCase{"AlignmentWithParameterIsUnknown", R"({\rtf1\qc1 A})", markedBody("A")}),
    rtf::test::conversionCaseName);

// A new group after the row or after \pard closes whatever is still open, from the cell up to the
// table. Without \pard the table goes on, so B lands in the open cell and no closing markers
// follow, not even at the end of the document. After \cell without \row the next text opens
// another [td], as B does in the last row. A cell closed without text is written as [td][_][/td].
INSTANTIATE_TEST_SUITE_P(Tables, ConversionTest,
                         ::testing::Values(ConversionCase{"RowOfTwoCells", R"({\rtf1\intbl A\cell B\cell\row\pard C})",
                                                          markedBody("[table][tr][td]A[/td][td]B[/td][/tr][/table]C")},
                                           ConversionCase{"ClosedByTheNextGroup", R"({\rtf1{\intbl A\cell\row}{B}})",
                                                          markedBody("[table][tr][td]A[/td][/tr][/table]B")},
                                           ConversionCase{"OpenCellClosedByTheNextGroup",
                                                          R"({\rtf1{\intbl\b A\pard}{B}})",
                                                          markedBody("[table][tr][td][b]A[/b][/td][/tr][/table]B")},
                                           ConversionCase{"TableOpenWhileTheDepthLasts", R"({\rtf1{\intbl\b A}{B}})",
                                                          markedBody("[table][tr][td][b]A[/b]B")},
                                           ConversionCase{"EmptyCellGetsAHardSpace", R"({\rtf1 x\intbl\cell\row})",
                                                          markedBody("x[td][_][/td]")},
                                           ConversionCase{"UnbalancedTableStaysOpen", R"({\rtf1\intbl A\cell}{B})",
                                                          markedBody("[table][tr][td]A[/td][td]B")}),
                         rtf::test::conversionCaseName);

// CR and LF never become tokens, so the line-end inputs give the parser no first word. Both entry
// points must fail on them, one after the other on the same converter.
TEST(GenericConverterTest, EmptyInputFailsTheConversion) {
    for (const char *input : {"", "\r\n", "\n\n\r"}) {
        rtf::test::MarkerConverter converter;
        EXPECT_EQ(converter.convertText(input, false), "");
        rtf::test::TextSource source(input);
        EXPECT_EQ(converter.convertStream(source, false), "");
        EXPECT_EQ(converter.status().message(), "ParseStream error");
        EXPECT_EQ(converter.status().code(), -10);
    }
}

// The affix goes around each token, not each letter: ab is wrapped once, the blank and the escape
// separately. The comment for a byte without a text stays unwrapped.
TEST(GenericConverterTest, CharacterAffixWrapsTextAndEscapes) {
    rtf::OutputPersonality personality = rtf::test::markerPersonality();
    personality.characterAffix = {"<", ">"};
    EXPECT_EQ(convertMarked(R"({\rtf1 ab \'e9\'81})", personality), markedBody("<ab>< ><\u00e9>[!char 0x81]"));
}

// With the options off the letters keep their case. \caps then leaves no trace, while \scaps
// writes its own pair of markers, closed at the end of the group.
TEST(GenericConverterTest, CapsWithoutTheOptionWriteTheirOwnTexts) {
    rtf::OutputPersonality personality = rtf::test::markerPersonality();
    personality.caseConversion = false;
    personality.smallCapsConversion = false;
    EXPECT_EQ(convertMarked(R"({\rtf1\caps ab\scaps cd})", personality), markedBody("ab[scaps]cd[/scaps]"));
}

// Font sizes without a point-size format: the step of the size, else the
// next larger step that has a text, else the smallest of steps 1 to 5.
struct SizeStepCase {
    const char *name;
    // Steps count from 1 to 8; those not listed lose their text.
    std::vector<int> stepsWithText;
    // The parameter of \fs, so 16 stands for 8 points.
    int halfPoints;
    int step;
};

class FontSizeStepTest : public ::testing::TestWithParam<SizeStepCase> {};

TEST_P(FontSizeStepTest, ChoosesTheStep) {
    rtf::OutputPersonality personality = rtf::test::markerPersonality();
    // With a point-size format the output would be of the form [size 10] and the steps would not
    // be used.
    personality.pointSizeFormat = {};
    std::array<rtf::TextPair, 8> steps = personality.sizeSteps;
    personality.sizeSteps = {};
    // Each step keeps its own place, one below its number, so the gaps between listed steps stay
    // blank. A step outside 1 to 8 would index past the array.
    for (int step : GetParam().stepsWithText)
        personality.sizeSteps[static_cast<std::size_t>(step - 1)] = steps[static_cast<std::size_t>(step - 1)];
    std::string rtf = "{\\rtf1\\fs" + std::to_string(GetParam().halfPoints) + " A}";
    std::string n = std::to_string(GetParam().step);
    EXPECT_EQ(convertMarked(rtf, personality), markedBody("[size" + n + "]A[/size" + n + "]"));
}

const std::vector<int> kAllSteps = {1, 2, 3, 4, 5, 6, 7, 8};

// With all texts present the rows stand on both sides of the limits, such as 41 points for step 7
// and 42 for step 8. With gaps, 8 points want step 1 and move up to 3, and 21 points want step 6
// and move up to 7. Step 8 may stand in for a missing step 7 from 41 points on; at 30 points it
// may not, so the search falls back to the smallest small step, 3 or 2 here.
INSTANTIATE_TEST_SUITE_P(
    Steps, FontSizeStepTest,
    ::testing::Values(SizeStepCase{"Below9", kAllSteps, 16, 1}, SizeStepCase{"Size9", kAllSteps, 18, 2},
                      SizeStepCase{"Size10", kAllSteps, 20, 2}, SizeStepCase{"Size12", kAllSteps, 24, 3},
                      SizeStepCase{"Size13", kAllSteps, 26, 4}, SizeStepCase{"Size15", kAllSteps, 30, 4},
                      SizeStepCase{"Size16", kAllSteps, 32, 5}, SizeStepCase{"Size20", kAllSteps, 40, 5},
                      SizeStepCase{"Size21", kAllSteps, 42, 6}, SizeStepCase{"Size29", kAllSteps, 58, 6},
                      SizeStepCase{"Size30", kAllSteps, 60, 7}, SizeStepCase{"Size41", kAllSteps, 82, 7},
                      SizeStepCase{"Size42", kAllSteps, 84, 8}, SizeStepCase{"NegativeSize", kAllSteps, -20, 1},
                      SizeStepCase{"NextLargerStep", {3, 7}, 16, 3}, SizeStepCase{"UpToStep7", {3, 7}, 42, 7},
                      SizeStepCase{"Step8OnlyFrom41", {3, 8}, 82, 8}, SizeStepCase{"Step8NotBelow41", {3, 8}, 60, 3},
                      SizeStepCase{"ThenTheSmallSteps", {2, 4}, 60, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(GenericConverterTest, PersonalityWithoutSizeStepsFailsTheConversion) {
    rtf::OutputPersonality personality = rtf::test::markerPersonality();
    personality.pointSizeFormat = {};
    personality.sizeSteps = {};
    // Index 5 is step 6, the only one with a text. 8 points start at step 1 and move up to it; 30
    // points start at step 7, and the fallback to the small steps stops at 5, so step 6 is not
    // found.
    personality.sizeSteps[5] = {"[size6]", "[/size6]"};
    rtf::test::MarkerConverter converter(personality);
    EXPECT_EQ(converter.convertText(R"({\rtf1\fs16 small})", false), markedBody("[size6]small[/size6]"));
    // 30 points take step 7 or 8, or one of steps 1 to 5.
    EXPECT_EQ(converter.convertText(R"({\rtf1 x\fs60 big})", false), "");
    EXPECT_EQ(converter.status().message(), "output personality lacks sufficient font size change capability");
    // The failed conversion leaves nothing behind for the next one.
    EXPECT_EQ(converter.convertText(R"({\rtf1 A})", false), markedBody("A"));
}

// The first text leaves a table open and sets \pc. In the second, the group around ab would close
// a table still counted as open, as the table rows above show, so the output without [/table]
// proves that state gone. Byte 80 read as [pc 80] shows that the character set was kept.
TEST(GenericConverterTest, StateBetweenConversions) {
    rtf::test::MarkerConverter converter;
    // An unfinished table and open attributes end with their document.
    EXPECT_EQ(converter.convertText(R"({\rtf1\pc\intbl\scaps x})", false),
              markedBody("[table][tr][td][small]X[/small]"));
    // The character set and the languages stay with the converter.
    EXPECT_EQ(converter.convertText(R"({\rtf1{ab}\'80})", false), markedBody("ab[pc 80]"));
}

} // namespace
