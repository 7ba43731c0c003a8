// Tests of line reading: pieces of long lines, every kind of line end, and
// the bound on what one line keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "base/text_lines.h"

namespace qp {
namespace {

struct LinesCase {
    const char *name;
    std::string input;
    std::size_t bound;
    std::vector<std::string> pieces; // what readLinePiece gives with `bound`
    std::vector<std::string> lines;  // what readLine gives with `bound`
};

// Test names show the row's name, not its bytes.
void PrintTo(const LinesCase &row, std::ostream *out) { *out << row.name; }

class TextLines : public testing::TestWithParam<LinesCase> {};

TEST_P(TextLines, FileAndStreamReadTheSameLines) {
    const LinesCase &c = GetParam();
    FileHandle file(std::tmpfile());
    ASSERT_TRUE(file);
    ASSERT_EQ(std::fwrite(c.input.data(), 1, c.input.size(), file.get()), c.input.size());
    std::rewind(file.get());
    std::vector<std::string> pieces;
    std::string line = "left over";
    while (readLinePiece(file.get(), c.bound, line))
        pieces.push_back(line);
    EXPECT_EQ(pieces, c.pieces);

    std::istringstream in(c.input);
    std::vector<std::string> lines;
    while (readLine(in, line, c.bound))
        lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextLines,
    testing::Values(LinesCase{"Empty", "", 10, {}, {}},
                    LinesCase{"LineEnds", "a\nb\r\nc\r\r\nd", 10, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
                    LinesCase{"EmptyLines", "\n\nx\n", 10, {"", "", "x"}, {"", "", "x"}},
                    // A long line comes in pieces from a file and cut from a stream.
                    LinesCase{"LongLine", "abcdefg\nhi\n", 3, {"abc", "def", "g", "hi"}, {"abc", "hi"}},
                    LinesCase{"PieceEndsAtTheLineEnd", "abc\nd", 3, {"abc", "", "d"}, {"abc", "d"}}),
    [](const testing::TestParamInfo<LinesCase> &info) { return std::string(info.param.name); });

TEST(FileHandle, ClosesWrittenFilesAndReportsFailures) {
    FileHandle none;
    EXPECT_FALSE(closeWritten(none)) << "no file is no success";
    FileHandle file(std::tmpfile());
    ASSERT_TRUE(file);
    EXPECT_EQ(std::fputs("x", file.get()), 1);
    EXPECT_TRUE(closeWritten(file));
    EXPECT_EQ(file.get(), nullptr);
    EXPECT_FALSE(openFile("/nonexistent-folder/x", "rb"));
}

} // namespace
} // namespace qp
