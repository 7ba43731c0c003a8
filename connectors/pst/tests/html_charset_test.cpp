// The charset line of an HTML body part.
#include "connectors/pst/html_charset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace qp::pst {
namespace {

// Runs each case twice, once through AddHtmlCharset on a file and once through WithHtmlCharset on
// the same text in memory, and expects the same outcome from both. This constant is the line they
// insert for code page 65001, with its line feed, so the expected texts are built around it. A
// last test covers a missing file.
const std::string kMeta = "<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n";

struct CharsetCase {
    const char *name;
    std::string html;
    std::string expected; // the file afterwards
    // True also when the text comes out unchanged because it has no html element; false when a
    // content type is declared already.
    bool replaced;
};

std::ostream &operator<<(std::ostream &out, const CharsetCase &c) { return out << c.name; }

class HtmlCharset : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(HtmlCharset, FollowsEveryHtmlLine) {
    const CharsetCase &c = GetParam();
    qp::test::TempDir work;
    const std::string path = work.file("PRT00002.TMP");
    qp::test::writeFile(path, c.html);
    EXPECT_EQ(AddHtmlCharset(path, work.path(), 65001), c.replaced);
    EXPECT_EQ(qp::test::readFile(path), c.expected);
    // The working file in the work folder must be gone afterwards, whether or not the text was
    // replaced.
    EXPECT_FALSE(std::filesystem::exists(work.file("newhtm2.tmp")));
    // The same text in memory, as the reader writes PR_HTML's part file.
    const std::optional<std::string> text = WithHtmlCharset(c.html, 65001);
    // An empty optional is the in-memory counterpart of the false result.
    EXPECT_EQ(text.has_value(), c.replaced);
    if (text) {
        EXPECT_EQ(*text, c.expected);
    }
}

// Far longer than a usual line buffer, so reading in fixed pieces that mistook a piece for a line
// would show.
const std::string kLongLine(200000, 'x');

INSTANTIATE_TEST_SUITE_P(
    Pst, HtmlCharset,
    ::testing::Values(CharsetCase{"AfterTheHtmlLine", "<p>\n<HTML lang=en>\n<body>b</body></html>",
                                  "<p>\n<HTML lang=en>\n" + kMeta + "<body>b</body></html>", true},
                      CharsetCase{"AfterALastLineWithoutLineFeed", "<html><body>b</body></html>",
                                  "<html><body>b</body></html>" + kMeta, true},
                      CharsetCase{"DeclaredAlreadyIsLeftAlone",
                                  "<html>\n<head><meta HTTP-EQUIV=\"Content-Type\" content=\"text/html\"></head>\n",
                                  "<html>\n<head><meta HTTP-EQUIV=\"Content-Type\" content=\"text/html\"></head>\n",
                                  false},
                      CharsetCase{"NoHtmlElementIsCopied", "<p>text</p>\r\n", "<p>text</p>\r\n", true},
                      CharsetCase{"LinesOfAnyLength", kLongLine + "\n<html>\n" + kLongLine,
                                  kLongLine + "\n<html>\n" + kMeta + kLongLine, true}),
    [](const ::testing::TestParamInfo<CharsetCase> &info) { return std::string(info.param.name); });

TEST(HtmlCharsetFile, MissingFileIsLeftMissing) {
    qp::test::TempDir work;
    // The call reports false and creates neither the target nor the working file.
    EXPECT_FALSE(AddHtmlCharset(work.file("none.htm"), work.path(), 65001));
    EXPECT_FALSE(std::filesystem::exists(work.file("none.htm")));
    EXPECT_FALSE(std::filesystem::exists(work.file("newhtm2.tmp")));
}

} // namespace
} // namespace qp::pst
