// The RTF to plain text converter: documents in, exact UTF-8 text out
// (paragraphs and breaks, tabs and table cells, special characters,
// Unicode escapes with their fallback skipped, 8-bit text in the declared
// code page, destinations and wrapped HTML left out), the same text one
// byte at a time, and the documents that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "platform/rtf/converter2text.h"
#include "platform/rtf/rtf_file_conversion.h"
#include "platform/rtf/tests/test_sources.h"

namespace {

struct TextCase {
    const char *name;
    std::string rtf;
    std::string text;
};

class TextConversionTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextConversionTest, WritesTheText) {
    const TextCase &row = GetParam();
    auto text = rtf::plainTextOfRtf(row.rtf);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, row.text);
    rtf::Converter2Text converter(rtf::declaredCodePage(row.rtf));
    rtf::test::TextSource source(row.rtf, 1);
    EXPECT_EQ(converter.convertStream(source, true), row.text) << "one byte at a time";
}

std::string caseName(const ::testing::TestParamInfo<TextCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Documents, TextConversionTest,
    ::testing::Values(
        TextCase{"Paragraphs", R"({\rtf1\ansi{\fonttbl{\f0\fswiss Arial;}}\f0\fs20 Hello\par World\par})",
                 "Hello\r\nWorld\r\n"},
        TextCase{"AttributesWriteNothing", R"({\rtf1 {\b bold} and {\i <i>} & more\line end})",
                 "bold and <i> & more\r\nend"},
        TextCase{"TabsAndCells", R"({\rtf1 a\tab b\par\trowd\cellx100\cellx200\intbl one\cell two\cell\row after})",
                 "a\tb\r\none\ttwo\t\r\nafter"},
        TextCase{"SpecialCharacters", R"({\rtf1 \lquote x\rquote  \ldblquote y\rdblquote  a\emdash b\endash c\bullet})",
                 "\u2018x\u2019 \u201Cy\u201D a\u2014b\u2013c\u2022"},
        TextCase{"UnicodeEscapesSkipTheirFallback", R"({\rtf1\uc1 caf\u233?, \u8364? {\uc2\u20320\'c4\'e3}!})",
                 "caf\u00E9, \u20AC \u4F60!"},
        TextCase{"WindowsAnsiByDefault", R"({\rtf1\ansi na\'efve \'80})", "na\u00EFve \u20AC"},
        TextCase{"DeclaredCodePage", R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})",
                 "\u041F\u0440\u0438\u0432\u0435\u0442"},
        TextCase{"DestinationsLeftOut",
                 R"({\rtf1{\*\generator Riched20;}{\info{\title T}{\author A}}{\stylesheet{\s0 Normal;}}Body})",
                 "Body"},
        // HTML wrapped in RTF: the tags are destinations; the text the RTF
        // shows (inside \htmlrtf too) is kept.
        TextCase{"WrappedHtml",
                 "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag19 <html>}{\\*\\htmltag64 <p>}\\htmlrtf {\\htmlrtf0 "
                 "Hi there\\htmlrtf\\par\\htmlrtf0}{\\*\\htmltag72 </p>}}",
                 "Hi there\r\n"}),
    caseName);

TEST(TextConversion, UnreadableDocumentsGiveNothing) {
    EXPECT_FALSE(rtf::plainTextOfRtf("").has_value());
    EXPECT_FALSE(rtf::plainTextOfRtf(std::string(1200, '{') + "x").has_value()) << "nested too deep";
}

} // namespace
