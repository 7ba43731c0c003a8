// Long lines of a body that goes out unencoded are broken only where a line
// break changes nothing a reader sees: before a blank, else before a "<",
// else at a UTF-8 character boundary.
#include <gtest/gtest.h>

#include <ostream>

#include "toolkit/body_line_breaker.h"

namespace qp::toolkit {
namespace {

std::string broken(const std::string &text, std::size_t limit, std::size_t pieceSize = SIZE_MAX) {
    std::string out;
    BodyLineBreaker breaker([&out](std::string_view bytes) { out.append(bytes); }, limit);
    for (std::size_t i = 0; i < text.size(); i += pieceSize)
        breaker.feed(std::string_view(text).substr(i, pieceSize));
    breaker.finish();
    return out;
}

struct BreakCase {
    const char *label;
    std::size_t limit;
    std::string text;
    std::string expected;
};

void PrintTo(const BreakCase &row, std::ostream *os) { *os << row.label; }

class BodyLineBreakerTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BodyLineBreakerTest, BreaksOnlyWhereSafe) {
    const BreakCase &row = GetParam();
    EXPECT_EQ(broken(row.text, row.limit), row.expected);
    // However the text comes in pieces.
    EXPECT_EQ(broken(row.text, row.limit, 1), row.expected);
    EXPECT_EQ(broken(row.text, row.limit, 3), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyLineBreakerTest,
    ::testing::Values(BreakCase{"ShortLinesPassAsTheyAre", 10, "one\r\ntwo\nthree\rfour", "one\r\ntwo\nthree\rfour"},
                      BreakCase{"ALineOfTheLimitStaysWhole", 10, "0123456789\r\n0123456789",
                                "0123456789\r\n0123456789"},
                      BreakCase{"BeforeTheLastBlank", 10, "ab cd efgh ijk\r\n", "ab cd efgh\r\n ijk\r\n"},
                      BreakCase{"BeforeATagNotInsideItsName", 10, "abcdef<o:p>x</o:p>", "abcdef\r\n<o:p>x\r\n</o:p>"},
                      BreakCase{"ABlankWinsOverATag", 10, "ab cd<efghijk", "ab\r\n cd\r\n<efghijk"},
                      BreakCase{"AtACharacterBoundary", 10, "abcdefgh\xE1\xBB\x91yz", "abcdefgh\r\n\xE1\xBB\x91yz"},
                      BreakCase{"NeverInsideASequence", 4, "\xC3\xA9\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9\r\n\xC3\xA9"},
                      BreakCase{"NotUtf8AtAll", 4, "\x80\x80\x80\x80\x80\x80", "\x80\x80\x80\x80\r\n\x80\x80"},
                      BreakCase{"LineEndsPassThrough", 5, "abcdefg\nab\n", "abcde\r\nfg\nab\n"}),
    [](const ::testing::TestParamInfo<BreakCase> &info) { return std::string(info.param.label); });

// A 20 KB HTML line without blanks, with UTF-8 text: every line of at most
// 998 bytes, each valid UTF-8 on its own, no tag name cut, and the text
// whole again when the inserted line breaks are taken out.
TEST(BodyLineBreakerLongLineTest, RealHtmlLine) {
    std::string line;
    while (line.size() < 20000)
        line += "<o:p>ti\xE1\xBA\xBFng_Vi\xE1\xBB\x87t</o:p><span\tclass=x>caf\xC3\xA9</span>";
    const std::string out = broken(line, kUnencodedBodyLineLimit, 4096);
    std::string joined;
    std::size_t start = 0;
    while (start <= out.size()) {
        std::size_t end = out.find("\r\n", start);
        std::string piece = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        EXPECT_LE(piece.size(), kUnencodedBodyLineLimit);
        ASSERT_FALSE(piece.empty());
        EXPECT_NE(static_cast<unsigned char>(piece[0]) & 0xC0, 0x80) << "a line begins inside a sequence";
        EXPECT_TRUE(piece[0] == '<' || piece[0] == '\t' || start == 0) << piece.substr(0, 20);
        joined += piece;
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    EXPECT_EQ(joined, line);
}

} // namespace
} // namespace qp::toolkit
