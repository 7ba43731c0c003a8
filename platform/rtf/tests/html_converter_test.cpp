// The RTF to HTML converter: documents in, exact HTML out (the frame,
// characters of the five tables, attributes, paragraphs, links and the
// document information), the same HTML when the input comes one byte at a
// time, and the character tables checked entry by entry against Python's
// codecs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtf/converter2html.h"
#include "platform/rtf/html_personality.h"
#include "platform/rtf/tests/test_sources.h"
#include "tests/support/test_support.h"

namespace {

using rtf::test::TextSource;

struct HtmlCase {
    const char *name;
    std::string rtf;
    std::string html;
    bool skipInformation = false;
};

std::string convertHtml(const std::string &rtf, bool skipInformation, std::size_t step = static_cast<std::size_t>(-1)) {
    rtf::Converter2HTML converter;
    TextSource source(rtf, step);
    return converter.convertStream(source, skipInformation);
}

// The whole document of a body holding `inside`, with `head` in its head.
std::string page(const std::string &inside, const std::string &head = "") {
    return "<html>\n<head>\n" + head + "</head>\n<body>\n" + inside + "\n</body>\n</html>";
}

class HtmlConversionTest : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlConversionTest, WritesTheHtml) {
    const HtmlCase &row = GetParam();
    EXPECT_EQ(convertHtml(row.rtf, row.skipInformation), row.html);
    EXPECT_EQ(convertHtml(row.rtf, row.skipInformation, 1), row.html) << "one byte at a time";
}

std::string caseName(const ::testing::TestParamInfo<HtmlCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Frame, HtmlConversionTest,
                         ::testing::Values(HtmlCase{"PlainWord", R"({\rtf1 Hello})", page("Hello")},
                                           HtmlCase{"NoTokenIsTheEmptyText", "", ""},
                                           HtmlCase{"OnlyCarriageReturnsIsTheEmptyText", "\r\r", ""},
                                           // The head is never closed when no body starts.
                                           HtmlCase{"BodyLess", R"({\rtf1})", "<html>\n<head>\n\n</body>\n</html>"},
                                           HtmlCase{"MarkupCharacters", R"({\rtf1 a<b&c"d>})",
                                                    page("a&lt;b&amp;c\"d&gt;")}),
                         caseName);

// An escape starts no body (only text, attributes and aligned paragraphs
// do), so each row starts with a letter.
INSTANTIATE_TEST_SUITE_P(
    Characters, HtmlConversionTest,
    ::testing::Values(
        HtmlCase{"AnsiEntity", R"({\rtf1\ansi caf\'e9})", page("caf&eacute;")},
        HtmlCase{"FrenchPassesTheRawByte", R"({\rtf1\ansi\lang1036 caf\'e9\lang1033 \'e9})", page("caf\xe9&eacute;")},
        HtmlCase{"RussianPassesTheRawByte", R"({\rtf1\ansi\deflang1049 x\'e0\plain\'e0})", page("x\xe0\xe0")},
        // Characters of Windows-1252 that an entity list leaves out come as
        // numeric references, not as comments.
        HtmlCase{"EuroTradeMarkAndLowQuotes", R"({\rtf1\ansi x\'80\'99\'82\'84\'9f})",
                 page("x&#8364;&#8482;&#8218;&#8222;&#376;")},
        HtmlCase{"UndefinedCodeIsAComment", R"({\rtf1\ansi x\'81})", page("x<!--- char 0x81 --->\n")},
        HtmlCase{"KeptQuotesAndLegacyForms", R"({\rtf1\ansi x\'93q\'94\'91\'92\'b9\'bb})", page("x``q''`'&sup1&raquo")},
        HtmlCase{"PcCapitalsAndDegree", R"({\rtf1\pc x\'80\'8e\'a5\'f8\'87})",
                 page("x&Ccedil;&Auml;&Ntilde;&deg;&ccedil;")},
        HtmlCase{"Pc850Capitals", R"({\rtf1\pca x\'9d\'b5\'d2\'9b})", page("x&Oslash;&Aacute;&Ecirc;&oslash;")},
        HtmlCase{"MacRoman", R"({\rtf1\mac x\'8e\'d4\'d5\'a5\'db})", page("x&eacute;&lsquo;&rsquo;&bull;&euro;")},
        HtmlCase{"SpecialCharacters", R"({\rtf1 a\lquote b\rquote c\ldblquote d\rdblquote\emdash\bullet\~e})",
                 page("a`b'c``d''e")}),
    caseName);

// Unicode escapes become numeric references and their fallback goes; the
// document's own ampersands stay "&amp;".
INSTANTIATE_TEST_SUITE_P(
    UnicodeEscapes, HtmlConversionTest,
    ::testing::Values(HtmlCase{"FallbackDropped", R"({\rtf1 caf\u233?s})", page("caf&#233;s")},
                      HtmlCase{"NegativeNumber", R"({\rtf1 x\u-3913?})", page("x&#61623;")},
                      HtmlCase{"FallbackCountOfUc", R"({\rtf1\uc2 a\u233\'e9\'e9b})", page("a&#233;b")},
                      HtmlCase{"NoFallback", R"({\rtf1\uc0 a\u233 b})", page("a&#233;b")},
                      HtmlCase{"UcHoldsForItsGroup", R"({\rtf1 {\uc2 a}b\u233??})", page("ab&#233;?")},
                      HtmlCase{"SurrogatePair", R"({\rtf1 x\u-10179 ?\u-8704 ?})", page("x&#128512;")},
                      HtmlCase{"LoneHighSurrogate", R"({\rtf1 x\u-10179?y})", page("x&#65533;y")},
                      HtmlCase{"DocumentAmpersandStaysText", R"({\rtf1 a & \u38?})", page("a &amp; &#38;")}),
    caseName);

// Pictures stored as binary data: the bytes after "\binN" are not RTF.
INSTANTIATE_TEST_SUITE_P(
    BinaryData, HtmlConversionTest,
    ::testing::Values(
        HtmlCase{"PictureOfBraces", R"({\rtf1\ansi Hello {\pict\pngblip\bin5 }}}}}} World.})", page("Hello  World.")},
        HtmlCase{"PictureOfRtfLookalikes", R"({\rtf1\ansi a{\*\shppict{\pict\bin14 \b x\par{\'41}}}b})", page("ab")},
        HtmlCase{"PictureCutByTheEnd", R"({\rtf1\ansi a{\pict\bin99 \par b})", page("a")}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Attributes, HtmlConversionTest,
    ::testing::Values(
        HtmlCase{"Toggles", R"({\rtf1 {\b B}{\i I}{\ul U}{\strike S}{\super p}{\sub b}})",
                 page("<b>B</b><i>I</i><u>U</u><s>S</s><sup>p</sup><sub>b</sub>")},
        HtmlCase{"FontSizeInPoints", R"({\rtf1\fs21 A})", page("<span style=\"font-size:10pt\">A</span>")},
        HtmlCase{"FontFamily", R"({\rtf1\fswiss A})", page("<font face=\"Helvetica,Arial\">A</font>")},
        // A face name comes from the document: it stays inside its attribute.
        HtmlCase{"FontNameEscaped", R"({\rtf1{\fonttbl{\f0 A"><b x;}}\f0 x})",
                 page("<font face=\"A&quot;&gt;&lt;b x\">x</font>")},
        HtmlCase{"Colours", R"({\rtf1{\colortbl;\red255\green0\blue0;}\cf1 r\highlight1 b\cf0 k})",
                 page("<font color=\"#ff0000\">r<span style=\"background:#ff0000\">b<font "
                      "color=\"#000000\">k</font></span></font>")},
        HtmlCase{"EmbossEngraveShadow", R"({\rtf1 {\embo e}{\impr i}{\shad s}})",
                 page("<span style=\"background:gray\"><font color=black>e</font></span><span "
                      "style=\"background:gray\"><font color=navyblue>i</font></span><span "
                      "style=\"background:gray\">s</span>")},
        HtmlCase{"LetterSpacing", R"({\rtf1\expnd8 w})", page("<span style=\"letter-spacing: 2\">w</span>")},
        HtmlCase{"CapsAndSmallCaps", R"({\rtf1 {\caps ab}{\scaps Abc}})", page("ABA<small>BC</small>")}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Paragraphs, HtmlConversionTest,
    ::testing::Values(HtmlCase{"Centred", R"({\rtf1\qc x\par})", page("<center>x<br>\n</center>\n")},
                      HtmlCase{"RightAndJustified", R"({\rtf1{\qr r}{\qj j}})",
                               page("<div align=right>\nr</div>\n<div align=justify>\nj</div>\n")},
                      HtmlCase{"TabAndPage", R"({\rtf1 abc\tab d\page e})",
                               page("abc&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;\nd<p><hr><p>\ne")},
                      // The table ends with the first group after its last row.
                      HtmlCase{"Table", R"({\rtf1\intbl{a\cell b\cell}\row{x}})",
                               page("<table border=2>\n<tr><td>a</td>\n<td>b</td>\n</tr>\n</table>\nx")}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Links, HtmlConversionTest,
    ::testing::Values(
        // The target is an attribute value: its own quotation marks go, and
        // what it holds is escaped.
        HtmlCase{"Hyperlink", R"({\rtf1 See {\field{\*\fldinst{HYPERLINK "http://e.com/?a=1&b=2"}}{\fldrslt{here}}}})",
                 page("See <a href=\"http://e.com/?a=1&amp;b=2\">hyperlink</a>")},
        HtmlCase{"HyperlinkTargetCannotLeaveItsAttribute",
                 R"({\rtf1 See {\field{\*\fldinst{HYPERLINK "x"><script>"}}{\fldrslt{here}}}})",
                 page("See <a href=\"x&quot;&gt;&lt;script&gt;\">hyperlink</a>")},
        HtmlCase{"FieldWithoutHyperlink", R"({\rtf1 p{\field{\*\fldinst{PAGE}}{\fldrslt{3}}}})", page("p")}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Information, HtmlConversionTest,
    ::testing::Values(
        HtmlCase{"Title", R"({\rtf1{\info{\title Report 2024}}x})", page("x", "<title>Report 2024</title>\n")},
        // Texts of the document are escaped: a title cannot end the head.
        HtmlCase{"TitleEscaped", R"({\rtf1{\info{\title a</title><script>}}x})",
                 page("x", "<title>a&lt;/title&gt;&lt;script&gt;</title>\n")},
        HtmlCase{"TitleLosesItsEscapes", R"({\rtf1{\info{\title caf\'e9}}x})", page("x", "<title>caf</title>\n")},
        HtmlCase{"KeywordsAuthorComment",
                 R"({\rtf1{\info{\keywords alpha beta}{\author Ann}{\comment hi -->}{\company X}}x})",
                 page("x", "alpha, ,beta,<!--author: Ann--->\n<!--- comments: hi --&gt; --->\n")},
        // Counts are items only in groups of their own.
        HtmlCase{"Counts", R"({\rtf1{\info\nofpages9{\nofpages12}{\nofwords3}{\nofchars45}{\nofcharsws}}x})",
                 page("x", "<!--- total pages: 12 --->\n<!--- total words: 3 --->\n<!--- total chars: 45 --->\n")},
        HtmlCase{"Dates",
                 R"({\rtf1{\info{\creatim\yr2004\mo1\dy5\hr10\min20}{\printim\yr2004\mo2\dy5\hr10\min0})"
                 R"({\buptim\yr2004\mo2\hr9\min5}{\revtim\yr2004\mo13\dy5\hr1\min1}}x})",
                 page("x", "<!--- creaton date: 5 January 2004 10:20  --->\n"
                           "<!--- last printed: 5 February 2004  --->\n"
                           "<!--- last backup: 09:05  --->\n"
                           "<!--- revision date: 01:01  --->\n")},
        HtmlCase{"HyperlinkBase", R"({\rtf1{\info{\hlinkbase http://e.com/<}{\hlinkbase}}x})",
                 page("x", "<!--- hyperlink base: http://e.com/&lt; --->\n<!--- hyperlink base: (none) --->\n")},
        HtmlCase{"SkippedInformationKeepsTheHyperlinkBase",
                 R"({\rtf1{\info{\title T}{\author A}{\hlinkbase b}{\nofpages2}}x})",
                 page("x", "<!--- hyperlink base: b --->\n"), true}),
    caseName);

TEST(HtmlConverterTest, UnparsableDocumentIsTheEmptyTextAndSaysWhy) {
    rtf::Converter2HTML converter;
    TextSource deep(std::string(2000, '{') + "x");
    EXPECT_EQ(converter.convertStream(deep, false), "");
    EXPECT_FALSE(converter.status().ok());
    // The same object converts the next document from a clean state.
    TextSource plain(R"({\rtf1 ok})");
    EXPECT_EQ(converter.convertStream(plain, false), page("ok"));
    EXPECT_TRUE(converter.status().ok());
}

// Every entry of the four upper-half tables, decoded as HTML, is the
// character of its code page in Python's codecs, and a null entry is a code
// the code page leaves undefined; the only exceptions are the kept
// quotation marks of Windows-1252. The ASCII table is checked the same way.
TEST(HtmlCharacterTablesTest, EntriesAreTheCodePagesCharacters) {
    const rtf::OutputPersonality &html = rtf::htmlPersonality();
    struct Table {
        const char *codec;
        const rtf::CharacterTable &table;
    };
    std::string listing;
    static const char kHexDigits[] = "0123456789abcdef";
    for (const Table &t : {Table{"ascii", html.ascii}, Table{"cp1252", html.ansi}, Table{"mac_roman", html.mac},
                           Table{"cp437", html.pc}, Table{"cp850", html.pc850}}) {
        int first = t.codec == std::string("ascii") ? 32 : 128;
        int last = t.codec == std::string("ascii") ? 127 : 255;
        for (int code = first; code <= last; ++code) {
            const char *entry = t.table.find(code);
            listing += std::string(t.codec) + " " + std::to_string(code) + " ";
            if (!entry) {
                listing += "-\n";
                continue;
            }
            listing += "=";
            for (const char *c = entry; *c; ++c) {
                listing += kHexDigits[static_cast<unsigned char>(*c) >> 4];
                listing += kHexDigits[static_cast<unsigned char>(*c) & 15];
            }
            listing += "\n";
        }
    }
    const char *script = R"(
import html, sys
for line in sys.stdin:
    codec, code, entry = line.split()
    code = int(code)
    try:
        want = bytes([code]).decode(codec)
    except UnicodeDecodeError:
        want = None
    if code == 127:
        want = ""
    got = None if entry == "-" else html.unescape(bytes.fromhex(entry[1:]).decode("ascii"))
    if got != want:
        print(codec, code, repr(got), repr(want))
)";
    qp::test::CommandResult python = qp::test::runCommand({qp::test::python3(), "-c", script}, listing);
    ASSERT_EQ(python.exitCode, 0) << python.errors;
    EXPECT_EQ(python.output, "cp1252 145 '`' '\u2018'\n"
                             "cp1252 146 \"'\" '\u2019'\n"
                             "cp1252 147 '``' '\u201c'\n"
                             "cp1252 148 \"''\" '\u201d'\n");
}

// The forms kept as browsers read them, entry by entry.
TEST(HtmlCharacterTablesTest, KeptForms) {
    const rtf::OutputPersonality &html = rtf::htmlPersonality();
    struct Kept {
        const rtf::CharacterTable &table;
        int code;
        const char *text;
    };
    for (const Kept &kept : {Kept{html.ansi, 145, "`"}, Kept{html.ansi, 146, "'"}, Kept{html.ansi, 147, "``"},
                             Kept{html.ansi, 148, "''"}, Kept{html.ansi, 185, "&sup1"}, Kept{html.ansi, 187, "&raquo"},
                             Kept{html.ansi, 188, "&frac14"}, Kept{html.pc, 158, "&#8359"}, Kept{html.pc, 159, "&#402"},
                             Kept{html.pc, 169, "&#8976"}, Kept{html.pc850, 159, "&#402;"}})
        EXPECT_STREQ(kept.table.find(kept.code), kept.text) << kept.code;
}

} // namespace
