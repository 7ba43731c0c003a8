// ReadHeaderLine: line ends, unfolding and its joins, the line limit and
// the raw copy of the physical lines.
#include "toolkit/header_line_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "toolkit/tests/parsed_message.h"

namespace qp::toolkit::test {
namespace {

// Feeds small in-memory inputs to ReadHeaderLine and compares the logical lines it leaves in the
// toolkit state with the expected ones. The table rows go through readAll, which calls the reader
// until it returns nonzero; the tests after them cover over-long lines, the raw copy and empty
// input. The reader works on global state, so the fixture resets it before and after each test.
struct LineCase {
    const char *name;
    std::string input;
    bool unfold;
    std::vector<std::string> lines; // the logical lines read before the end
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of its bytes.
void PrintTo(const LineCase &row, std::ostream *os) { *os << row.name; }

// The continuations are numbered so that a lost or swapped one shows. For a count of 2 the lines
// are "X-List: a", " b0" and " b1", which unfolding must turn into "X-List: a;b0;b1".
std::string continued(int count) {
    std::string text = "X-List: a";
    for (int i = 0; i < count; ++i)
        text += "\r\n b" + std::to_string(i);
    return text + "\r\n";
}
std::string joinedWithSemicolons(int count) {
    std::string text = "X-List: a";
    for (int i = 0; i < count; ++i)
        text += ";b" + std::to_string(i);
    return text;
}

class HeaderLineTest : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override { resetToolkitState(); }
    void TearDown() override { resetToolkitState(); }

    std::vector<std::string> readAll(const std::string &input, bool unfold, std::FILE *copy = nullptr) {
        MemoryFile file(input);
        std::vector<std::string> lines;
        // The line is copied out of the shared state before the next call. An empty line also
        // returns 0, so the loop runs on past the end of the headers, as "body" in the last row
        // shows.
        while (ReadHeaderLine(file.get(), copy, unfold ? 1 : 0, 0) == 0)
            lines.push_back(toolkitState().HeaderLineBuffer);
        return lines;
    }
};

TEST_P(HeaderLineTest, ReadsTheLogicalLines) {
    const LineCase &row = GetParam();
    EXPECT_EQ(readAll(row.input, row.unfold), row.lines);
}

// CR CR LF counts as one line end, but CR CR before text as two, hence the empty line in
// CrCrAndText. The row names become test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLineTest,
    ::testing::Values(LineCase{"LineEnds", "a\nb\r\nc\r\r\nd\re\r\n", false, {"a", "b", "c", "d", "e"}},
                      LineCase{"CrCrAndText", "a\r\rb\n", false, {"a", "", "b"}},
                      LineCase{"LastLineWithoutLineEnd", "a\r\nb", false, {"a", "b"}},
                      LineCase{"TabIsStoredAsBlank", "X-A:\tone\ttwo\r\n", false, {"X-A: one two"}},
                      // The blank before an encoded word stays: the decoder drops it
                      // between two words and keeps it after plain text.
                      LineCase{"FoldBeforeAnEncodedWordKeepsItsBlank",
                               "Subject: =?utf-8?q?a?=\r\n =?utf-8?q?b?=\r\n",
                               true,
                               {"Subject: =?utf-8?q?a?= =?utf-8?q?b?="}},
                      LineCase{"PlainTextFoldedBeforeAnEncodedWord",
                               "Subject: Re:\r\n =?utf-8?q?b?=\r\n",
                               true,
                               {"Subject: Re: =?utf-8?q?b?="}},
                      LineCase{"TwoBlanksLeaveOne",
                               "Subject: =?utf-8?q?a?=\r\n  =?utf-8?q?b?=\r\n",
                               true,
                               {"Subject: =?utf-8?q?a?= =?utf-8?q?b?="}},
                      LineCase{"ParameterJoinsWithSemicolon",
                               "Content-Type: multipart/mixed;\r\n\tboundary=x\r\nX: y\r\n",
                               true,
                               {"Content-Type: multipart/mixed;;boundary=x", "X: y"}},
                      LineCase{"OddQuotesJoinWithBlank", "X-Name: \"a\r\n b\"\r\n", true, {"X-Name: \"a b\""}},
                      LineCase{"AddressHeadersJoinWithBlank", "To: a@b.c,\r\n\tc@d.e\r\n", true, {"To: a@b.c, c@d.e"}},
                      LineCase{"EveryContinuationIsJoined", continued(25), true, {joinedWithSemicolons(25)}},
                      LineCase{"WithoutUnfoldingContinuationsAreLines", "X: a\r\n b\r\n", false, {"X: a", " b"}},
                      LineCase{"EmptyLineEndsHeaders", "X: a\r\n\r\nbody\r\n", true, {"X: a", "", "body"}}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

TEST_F(HeaderLineTest, KeepsTheFirstCharactersOfALongLine) {
    std::vector<std::string> lines = readAll("X: " + std::string(250000, 'a') + "\r\nY: b\r\n", true);
    // Two lines, not three: what exceeds the limit is dropped and does not come back as a line of
    // its own.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), kHeaderLineLimit);
    EXPECT_EQ(lines[1], "Y: b");
}

TEST_F(HeaderLineTest, CopiesEachPhysicalLineAsReceived) {
    qp::test::TempDir dir;
    std::FILE *copy = std::fopen(dir.file("copy").c_str(), "wb");
    ASSERT_NE(copy, nullptr);
    readAll("Subject: a\r\n\tb\nX: " + std::string(5000, 'c') + "\r\n", true, copy);
    std::fclose(copy);
    // The fold and its tab are kept, but the line that came with a bare LF is written with CRLF.
    // The limit counts the characters before the CRLF; "X: " takes three of them, hence the - 3.
    EXPECT_EQ(qp::test::readFile(dir.file("copy")),
              "Subject: a\r\n\tb\r\nX: " + std::string(kHeaderCopyLineLimit - 3, 'c') + "\r\n");
}

TEST_F(HeaderLineTest, EndOfInputBeforeAnythingIsRead) {
    MemoryFile file("");
    EXPECT_EQ(ReadHeaderLine(file.get(), nullptr, 1, 0), 1);
}

} // namespace
} // namespace qp::toolkit::test
