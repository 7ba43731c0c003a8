// The calendar line reader: folded and soft-broken continuations, the
// physical and joined line limits, attachment lines, quoted-printable
// decoding, code-page conversion and the blanks after the colon; and the
// unescaping of property texts at the target's limit.
#include "toolkit/ical_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace qp::toolkit {
namespace {

struct LineCase {
    const char *name;
    std::string input;
    std::vector<std::string> lines; // the property lines read before the end
    bool sourceIsUtf8 = false;
    bool inputCp850 = false;
};

void PrintTo(const LineCase &row, std::ostream *os) { *os << row.name; }

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

class IcsLineTest : public ::testing::TestWithParam<LineCase> {
protected:
    void SetUp() override { resetToolkitState(); }
    void TearDown() override { resetToolkitState(); }
};

TEST_P(IcsLineTest, ReadsThePropertyLines) {
    const LineCase &row = GetParam();
    ToolkitState state;
    state.settings.SourceIsUtf8 = row.sourceIsUtf8;
    state.settings.IcsInputCp850 = row.inputCp850;
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(row.input.data(), 1, row.input.size(), file);
    std::rewind(file);
    std::vector<std::string> lines;
    while (ReadIcsLine(state, file, 0) == 0)
        lines.push_back(state.ScratchText);
    std::fclose(file);
    EXPECT_EQ(lines, row.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IcsLineTest,
    ::testing::Values(
        LineCase{"FoldedWithBlankAndTab",
                 "SUMMARY:Team\r\n meet\r\n\ting\r\nEND:VEVENT\r\n",
                 {"SUMMARY:Teammeeting", "END:VEVENT"}},
        LineCase{"TwoBlanksKeepTheSecond", "SUMMARY:a\r\n  b\r\n", {"SUMMARY:a b"}},
        LineCase{"LineEndsOfEveryKind", "A:1\nB:2\r\nC:3", {"A:1", "B:2", "C:3"}},
        // A soft break joins the next line whole, even without a blank.
        LineCase{"QuotedPrintableSoftBreak",
                 "DESCRIPTION;ENCODING=QUOTED-PRINTABLE:caf=E9 =\r\nand tea\r\nB:1\r\n",
                 {"DESCRIPTION;ENCODING=QUOTED-PRINTABLE:caf\xC3\xA9 and tea", "B:1"}},
        // A joined line ending in "==" keeps both signs and makes no soft
        // break; the decoder then drops the final "=".
        LineCase{"DoubleEqualsEndsTheJoin",
                 "NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb==\r\nC:2\r\n",
                 {"NOTE;ENCODING=QUOTED-PRINTABLE:ab=", "C:2"}},
        // Any joined line ending in "=" makes a soft break, quoted-printable
        // or not.
        LineCase{"PlainContinuationEndingInEquals", "X:a\r\n b=\r\nc\r\nD:4\r\n", {"X:abc", "D:4"}},
        LineCase{"AttachmentLineAlone",
                 "ATTACH;ENCODING=BASE64:QUJD\r\n REVG\r\nX:1\r\n",
                 {"ATTACH;ENCODING=BASE64:QUJD", " REVG", "X:1"}},
        LineCase{"BlanksAfterTheColon", "SUMMARY:   Lunch\r\nLOCATION;X=a: b\r\n", {"SUMMARY:Lunch", "LOCATION;X=a:b"}},
        LineCase{"Latin1ByDefault", "SUMMARY:Caf\xE9\r\n", {"SUMMARY:Caf\xC3\xA9"}},
        LineCase{"Utf8Source", "SUMMARY:Caf\xC3\xA9\r\n", {"SUMMARY:Caf\xC3\xA9"}, true},
        // Code page 850 alone, also when the source is flagged UTF-8: a line
        // converted twice would be garbled.
        LineCase{"Cp850Source", "SUMMARY:Caf\x82\r\n", {"SUMMARY:Caf\xC3\xA9"}, false, true},
        LineCase{"Cp850SourceWithUtf8Flag", "SUMMARY:Caf\x82\r\n", {"SUMMARY:Caf\xC3\xA9"}, true, true},
        // A first physical line is at most 499 characters; the rest is the
        // next line (joined only when it begins with a blank).
        LineCase{"LongFirstLine", "X:" + repeat('a', 497) + "bbb\r\nY:1\r\n", {"X:" + repeat('a', 497), "bbb", "Y:1"}},
        LineCase{"LongFirstLineFolded", "X:" + repeat('a', 497) + " bb\r\n", {"X:" + repeat('a', 497) + "bb"}}),
    [](const auto &info) { return std::string(info.param.name); });

// 30 folded continuations of 2,400 characters: the 27th would bring the
// line to 64,000 characters, so it ends the joining and is dropped; the
// next read starts at the 28th.
TEST(IcsLine, JoinedLineStaysBelowItsLimit) {
    auto letter = [](int i) { return static_cast<char>('b' + i % 20); };
    std::string input = "X:a\r\n";
    for (int i = 0; i < 30; ++i)
        input += " " + repeat(letter(i), 2399) + "\r\n";
    std::string expected = "X:a";
    for (int i = 0; i < 26; ++i)
        expected += repeat(letter(i), 2399);

    ToolkitState state;
    state.settings.SourceIsUtf8 = true;
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(input.data(), 1, input.size(), file);
    std::rewind(file);
    ASSERT_EQ(ReadIcsLine(state, file, 0), 0);
    EXPECT_EQ(state.ScratchText.size(), expected.size());
    EXPECT_TRUE(state.ScratchText == expected);
    ASSERT_EQ(ReadIcsLine(state, file, 0), 0);
    EXPECT_EQ(state.ScratchText.substr(0, 3), " " + repeat(letter(27), 2));
    std::fclose(file);
}

TEST(IcsLine, EndOfFileLeavesTheLine) {
    ToolkitState state;
    state.ScratchText = "kept";
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadIcsLine(state, file, 0), 1);
    EXPECT_EQ(state.ScratchText, "kept");
    std::fclose(file);
}

TEST(IcsLine, InheritedQuotedPrintable) {
    ToolkitState state;
    std::FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fputs("=41=42C=\r\nD\r\n", file);
    std::rewind(file);
    ASSERT_EQ(ReadIcsLine(state, file, 1), 0);
    EXPECT_EQ(state.ScratchText, "ABCD");
    std::fclose(file);
}

struct UnescapeCase {
    const char *name;
    std::string before; // the target's text before the call
    std::string value;
    int limit;
    std::string after;
};

void PrintTo(const UnescapeCase &row, std::ostream *os) { *os << row.name; }

class UnescapeTest : public ::testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeTest, AppendsTheValue) {
    const UnescapeCase &row = GetParam();
    std::vector<char> target(static_cast<std::size_t>(row.limit) + 8, '#');
    std::copy(row.before.begin(), row.before.end(), target.begin());
    target[row.before.size()] = '\0';
    int position = static_cast<int>(row.before.size());
    UnescapeIcsText(target.data(), row.value, position, row.limit);
    EXPECT_EQ(std::string(target.data()), row.after);
    EXPECT_EQ(position, static_cast<int>(row.after.size()));
    // Nothing is written past the limit.
    for (std::size_t i = static_cast<std::size_t>(row.limit); i < target.size(); ++i)
        EXPECT_EQ(target[i], '#');
}

INSTANTIATE_TEST_SUITE_P(Texts, UnescapeTest,
                         ::testing::Values(UnescapeCase{"LineBreaks", "", "a\\nb\\rc", 100, "a\nb\rc"},
                                           UnescapeCase{"OtherBackslashesStay", "", "a\\,b\\;c\\\\d\\N", 100,
                                                        "a\\,b\\;c\\\\d\\N"},
                                           UnescapeCase{"AppendsAtThePosition", "Note: ", "x\\ny", 100, "Note: x\ny"},
                                           UnescapeCase{"CutAtTheLimit", "", "abcdefgh", 6, "abcde"},
                                           // "é" would not fit whole: left out, never cut.
                                           UnescapeCase{"CharacterNotCut", "", "abcd\xC3\xA9", 6, "abcd"},
                                           UnescapeCase{"CharacterFits", "", "abc\xC3\xA9z", 6, "abc\xC3\xA9"},
                                           UnescapeCase{"FullTarget", "abcde", "xyz", 6, "abcde"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::toolkit
