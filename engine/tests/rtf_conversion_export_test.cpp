// com_Convert_RTF: an RTF body file turned into HTML in place, by the
// extraction of wrapped HTML (GlobalRtfConverter clear) or by the RTF
// converter (set), with its code page; files that cannot be converted are
// kept whole and no temporary file is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/tests/engine_test_environment.h"
#include "qp/com_job.h"
#include "qp/com_rtf.h"
#include "tests/support/test_support.h"

namespace qp::engine {
namespace {

using qp::test::readFile;
using qp::test::writeFile;

class RtfConversionExport : public test::EngineTest {
protected:
    qp::test::TempDir work;
    // Built from work, so it has to be declared after it: members are initialized in the order of
    // their declaration.
    std::string body = work.file("PRT00101.TMP");
    // A value no test expects, so that a call which leaves the code page unset is noticed.
    int codePage = -1;

    // Writes rtf as the body file, chooses the way of conversion through global 12 and converts.
    // The outcome is spread over three places: the return value, the file itself and codePage.
    int convert(const std::string &rtf, bool converter) {
        EXPECT_EQ(com_SetGlobal(12, converter ? 1 : 0, ""), 0);
        writeFile(body, rtf);
        return com_Convert_RTF(body.c_str(), work.path().c_str(), &codePage);
    }
    void expectNoTemporary() { EXPECT_FALSE(std::filesystem::exists(work.file("newhtml.tmp"))); }
};

struct ExtractionCase {
    const char *name;
    std::string rtf;
    int result;
    // The whole content expected afterwards, also where result is 0.
    std::string file;
};

// Found by gtest through the argument's namespace, so it must stay beside ExtractionCase. Failures
// then show the row's name.
void PrintTo(const ExtractionCase &row, std::ostream *out) { *out << row.name; }

class RtfExtractionExport : public RtfConversionExport, public ::testing::WithParamInterface<ExtractionCase> {};

// The code page is 0 for each row, even for those that declare 1252 or 1251: extraction reports
// none.
TEST_P(RtfExtractionExport, LeavesTheFileAsTheRowSays) {
    const ExtractionCase &row = GetParam();
    EXPECT_EQ(convert(row.rtf, false), row.result);
    EXPECT_EQ(readFile(body), row.file);
    EXPECT_EQ(codePage, 0);
    expectNoTemporary();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RtfExtractionExport,
    ::testing::Values(
        ExtractionCase{"WrappedHtml",
                       "{\\rtf1\\ansi\\ansicpg1252\\fromhtml1 {\\*\\htmltag19 <p>}caf\\u233?\\par\r\n{\\*\\htmltag27 "
                       "</p>}}",
                       1, "<p>caf&#233;\r\n</p>"},
        // Not wrapped HTML: the file keeps the text as the pre-pass left it.
        ExtractionCase{"NotWrappedKeepsThePrePassedRtf", "{\\rtf1\\ansicpg1251 caf\\u233? \\ul Yes?}", 0,
                       "{\\rtf1\\ansicpg1251 caf&#233; \\ul Yes?}"},
        ExtractionCase{"WrappedWithoutTagsIsEmpty", "{\\rtf1\\fromhtml1 text only}", 1, ""},
        ExtractionCase{"EscapeOfAHighAndALowSurrogate", "{\\rtf1\\fromhtml1 {\\*\\htmltag0 \\u-10179 ?\\u-8704 ?}}", 1,
                       "&#128512;"}),
    [](const ::testing::TestParamInfo<ExtractionCase> &info) { return std::string(info.param.name); });

TEST_F(RtfConversionExport, ConverterWritesHtmlWithCrLfAndTheCodePage) {
    EXPECT_EQ(convert("{\\rtf1\\ansi\\ANSICPG1251 caf\\u233?\\par x & y}", true), 1);
    const std::string html = readFile(body);
    EXPECT_NE(html.find("caf&#233;<br>\r\nx"), std::string::npos) << html;
    EXPECT_NE(html.find("&amp;"), std::string::npos) << html;
    EXPECT_TRUE(html.starts_with("<html>\r\n<head>\r\n")) << html;
    // Visits each LF in turn, so a single bare one anywhere in the page fails the test.
    for (std::size_t at = html.find('\n'); at != std::string::npos; at = html.find('\n', at + 1))
        EXPECT_EQ(html[at - 1], '\r') << "line end at " << at;
    EXPECT_EQ(codePage, 1251);
    expectNoTemporary();
}

TEST_F(RtfConversionExport, CodePageComesFromTheFirstTwoThousandBytes) {
    EXPECT_EQ(convert("{\\rtf1\\ansicpg1252{\\fonttbl{\\f0\\fcharset128 MS Mincho;}} x}", true), 1);
    // The font's character set 128 wins over the declared 1252.
    EXPECT_EQ(codePage, 932);
    EXPECT_EQ(convert("{\\rtf1 x}", true), 1);
    // Back to 0: the 932 of the previous call does not linger.
    EXPECT_EQ(codePage, 0);
    // "{\rtf1 " is 7 bytes long, so with 1,993 blanks the declaration begins right after byte
    // 2,000. Taking off 12 blanks, the length of "\ansicpg1252", makes it the last thing inside: 7
    // + 1,981 + 12 = 2,000.
    const std::string padding(2000 - 7, ' ');
    EXPECT_EQ(convert("{\\rtf1 " + padding + "\\ansicpg1252 x}", true), 1);
    EXPECT_EQ(codePage, 0) << "a declaration after the first 2,000 bytes is not seen";
    // "\ansicpg1252" ending at byte 2,000.
    EXPECT_EQ(convert("{\\rtf1 " + padding.substr(12) + "\\ansicpg1252 x}", true), 1);
    EXPECT_EQ(codePage, 1252);
}

// Groups nested 1,100 deep and an empty file both give 0, and the body stays byte for byte the
// same.
TEST_F(RtfConversionExport, ADocumentTheConverterCannotReadIsKept) {
    const std::string tooDeep = std::string(1100, '{') + "x" + std::string(1100, '}');
    EXPECT_EQ(convert(tooDeep, true), 0);
    EXPECT_EQ(readFile(body), tooDeep);
    EXPECT_EQ(convert("", true), 0);
    EXPECT_EQ(readFile(body), "");
    expectNoTemporary();
}

TEST_F(RtfConversionExport, NothingIsHalfWrittenWhenTheWorkFolderIsMissing) {
    const std::string rtf = "{\\rtf1\\fromhtml1 {\\*\\htmltag0 caf\\u233?}}";
    writeFile(body, rtf);
    EXPECT_EQ(com_SetGlobal(12, 0, ""), 0);
    EXPECT_EQ(com_Convert_RTF(body.c_str(), work.file("gone/").c_str(), &codePage), 0);
    EXPECT_EQ(readFile(body), rtf);
    EXPECT_EQ(com_SetGlobal(12, 1, ""), 0);
    EXPECT_EQ(com_Convert_RTF(body.c_str(), work.file("gone/").c_str(), &codePage), 0);
    EXPECT_EQ(readFile(body), rtf);
}

TEST_F(RtfConversionExport, MissingFileOrArguments) {
    for (int converter : {0, 1}) {
        EXPECT_EQ(com_SetGlobal(12, converter, ""), 0);
        // Set again before each call, so that the 0 is proved to come from the call, even when it
        // fails.
        codePage = -1;
        EXPECT_EQ(com_Convert_RTF(work.file("missing.rtf").c_str(), work.path().c_str(), &codePage), 0);
        EXPECT_EQ(codePage, 0);
        codePage = -1;
        EXPECT_EQ(com_Convert_RTF(nullptr, work.path().c_str(), &codePage), 0);
        EXPECT_EQ(codePage, 0);
    }
    writeFile(body, "{\\rtf1\\fromhtml1 {\\*\\htmltag0 x}}");
    EXPECT_EQ(com_SetGlobal(12, 0, ""), 0);
    // The code page pointer is optional; the body is converted all the same.
    EXPECT_EQ(com_Convert_RTF(body.c_str(), work.path().c_str(), nullptr), 1);
    EXPECT_EQ(readFile(body), "x");
}

} // namespace
} // namespace qp::engine
