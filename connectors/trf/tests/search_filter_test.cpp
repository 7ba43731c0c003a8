// Reading the search report's filter files: 8-bit and UTF-16 lines, the
// comments and limits, what each line is, and its words.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "connectors/trf/search_fields.h"
#include "connectors/trf/search_filter.h"
#include "tests/support/test_support.h"

namespace qp::trf {
namespace {

// A UTF-16 filter file: the mark, then the units.
std::string utf16File(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        // Low byte first: U+4E0A goes out as 0A 4E, so a reader that looked for line ends byte by
        // byte would cut the line in the middle of that character.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// Collects the 8-bit text of the kept lines in file order, so that one comparison covers both
// which lines were kept and what each holds. For UTF-16 files the cases expect these texts in
// UTF-8.
std::vector<std::string> textsOf(const FilterFile &file) {
    std::vector<std::string> texts;
    for (const auto &line : file.lines)
        texts.push_back(line.text);
    return texts;
}

// `bytes` is a std::string and not a C string because some cases carry zero bytes inside the file.
struct ParseCase {
    const char *name;
    std::string bytes;
    bool utf16;
    std::vector<std::string> lines;
};

class FilterParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FilterParsing, KeepsTheLinesItShould) {
    // The lists are compared whole: a comment or blank line that is passed over must not leave an
    // empty entry behind.
    FilterFile file = parseFilterFile(GetParam().bytes);
    EXPECT_EQ(file.utf16, GetParam().utf16);
    EXPECT_EQ(textsOf(file), GetParam().lines);
}

// 17 characters of condition and 300 of value: 317 in one line.
const std::string kLongLine = "Subject contains " + std::string(300, 'x');

// Blanks, tabs and the CR before a line end go, while leading blanks and a CR inside a line stay.
// The two cases with a zero inside give the length by hand, since the literal would otherwise end
// at the zero: 18 + 1 + 5 + 4 = 28 bytes for the 8-bit file, and 3 + 1 + 5 + 4 = 13 units for the
// UTF-16 one. A change to either text needs its count changed too.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterParsing,
    ::testing::Values(
        ParseCase{"CommentsOnly", "; a comment\n;another\n\n   \n", false, {}},
        ParseCase{"TrailingBlanksTabsAndLineEnds",
                  "Subject contains budget \t\r\n  Any\r\nmsgbody contains a\rb\n",
                  false,
                  {"Subject contains budget", "  Any", "msgbody contains a\rb"}},
        ParseCase{"LastLineWithoutLineEnd", "All\nSubject = x", false, {"All", "Subject = x"}},
        // A long line stays one line: it never continues as a second one.
        ParseCase{"LongLineIsReadWhole", kLongLine + "\nAll\n", false, {kLongLine, "All"}},
        ParseCase{"NulEndsAn8BitLine",
                  std::string("Subject contains a\0junk\nAny\n", 28),
                  false,
                  {"Subject contains a", "Any"}},
        ParseCase{"Utf16",
                  utf16File(u"; note\r\nmsgbody contains Gr\u00FC\u00DFe\r\nAll\r\n"),
                  true,
                  {"msgbody contains Gr\xC3\xBC\xC3\x9F"
                   "e",
                   "All"}},
        // Units whose low byte is 0, CR or LF belong to the line: U+0100,
        // U+4E00 and U+4E0A (low byte 0x0A).
        ParseCase{"Utf16UnitsWithLowBytesOfLineEnds",
                  utf16File(u"msgbody contains \u0100\u4E00\u4E0A\u010D end\n"),
                  true,
                  {"msgbody contains \xC4\x80\xE4\xB8\x80\xE4\xB8\x8A\xC4\x8D end"}},
        // A zero unit ends the line; the rest up to its line end is passed over.
        ParseCase{"Utf16ZeroUnitEndsTheLine", utf16File(std::u16string(u"Any\0rest\nAll\n", 13)), true, {"Any", "All"}},
        ParseCase{"OddLastByteOfUtf16", utf16File(u"All") + "x", true, {"All"}},
        ParseCase{"OneByte", "A", false, {"A"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FilterFile, KeepsTheFirst3500LinesAndCutsVeryLongOnes) {
    std::string bytes;
    for (int i = 1; i <= 3501; ++i)
        bytes += "Subject contains word" + std::to_string(i) + "\n";
    FilterFile file = parseFilterFile(bytes);
    ASSERT_EQ(file.lines.size(), FilterLineCountLimit);
    EXPECT_EQ(file.lines.back().text, "Subject contains word3500");

    // The 500 characters past the limit are dropped up to the line end. Were they read as a
    // further line, "Any" would be the third line and not the second.
    FilterFile longLine = parseFilterFile(std::string(FilterLineLengthLimit + 500, 'y') + "\nAny\n");
    ASSERT_EQ(longLine.lines.size(), 2u);
    EXPECT_EQ(longLine.lines[0].text.size(), FilterLineLengthLimit);
}

TEST(FilterFile, ABinaryFileReadsAsHarmlessLines) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::string bytes(200000, '\0');
    for (auto &c : bytes)
        c = static_cast<char>(generator());
    bytes[0] = 'x'; // not the UTF-16 mark
    FilterFile file = parseFilterFile(bytes);
    EXPECT_FALSE(file.lines.empty());
    for (const auto &line : file.lines) {
        EXPECT_LE(line.text.size(), FilterLineLengthLimit);
        EXPECT_EQ(line.text.find('\0'), std::string::npos);
        EXPECT_EQ(line.text.find('\n'), std::string::npos);
    }
    // The same bytes behind the mark are read as 100,000 units. The check is on `units`, because
    // there a line feed is a whole unit, and a unit that merely has 0x0A as its low byte may stay.
    FilterFile asUtf16 = parseFilterFile("\xFF\xFE" + bytes);
    EXPECT_TRUE(asUtf16.utf16);
    for (const auto &line : asUtf16.lines)
        EXPECT_EQ(line.units.find(u'\n'), std::u16string::npos);
}

TEST(FilterFile, ReadsFromDiskAndFailsForAMissingFile) {
    qp::test::TempDir folder;
    qp::test::writeFile(folder.file("filter.txt"), "usecase\nAttachment contains x\n");
    auto file = readFilterFile(folder.file("filter.txt"));
    ASSERT_TRUE(file.ok()) << file.message();
    ASSERT_EQ(file->lines.size(), 2u);
    // The roles are set while the file is read, so the caller need not look at the words again to
    // tell a switch from a condition.
    EXPECT_EQ(file->lines[0].role, FilterLineRole::UseCase);
    EXPECT_EQ(file->lines[1].role, FilterLineRole::AttachmentSearch);
    EXPECT_FALSE(readFilterFile(folder.file("missing.txt")).ok());
}

struct RoleCase {
    const char *line;
    FilterLineRole role;
};

class FilterLineRoles : public ::testing::TestWithParam<RoleCase> {};

TEST_P(FilterLineRoles, AreRecognised) {
    FilterFile file = parseFilterFile(std::string(GetParam().line) + "\n");
    ASSERT_EQ(file.lines.size(), 1u);
    EXPECT_EQ(file.lines[0].role, GetParam().role);
}

// All, Any and UseCase count in either case and after leading blanks, but only when alone on their
// line: "Any more" is a condition. Body and attachment searches go by how the first word begins,
// so "msgbodyx" and "attachments" still count, while "msgbody" as the value of a Subject condition
// does not.
INSTANTIATE_TEST_SUITE_P(Cases, FilterLineRoles,
                         ::testing::Values(RoleCase{"all", FilterLineRole::All}, RoleCase{"  ANY", FilterLineRole::Any},
                                           RoleCase{"UseCase", FilterLineRole::UseCase},
                                           RoleCase{"Any more", FilterLineRole::Condition},
                                           RoleCase{"MSGBODY contains x", FilterLineRole::BodySearch},
                                           RoleCase{"anytext excludes y", FilterLineRole::BodySearch},
                                           RoleCase{"msgbodyx contains z", FilterLineRole::BodySearch},
                                           RoleCase{"attachments contains z", FilterLineRole::AttachmentSearch},
                                           RoleCase{"Subject contains msgbody", FilterLineRole::Condition}));

TEST(FilterWords, AreRunsBetweenBlanks) {
    const std::string line = "  MsgSize   between 100  200";
    auto words = filterWords(line);
    ASSERT_EQ(words.size(), 4u);
    // The rest of the line is taken as it stands: the two blanks between 100 and 200 are kept, so
    // a value with blanks in it is compared exactly.
    EXPECT_EQ(fromWord(line, words, 1), "between 100  200");
    EXPECT_EQ(fromWord(line, words, 2), "100  200");
    EXPECT_EQ(fromWord(line, words, 3), "200");
    // An index equal to the number of words gives an empty text, so a condition without a value
    // can be asked for one.
    EXPECT_EQ(fromWord(line, words, 4), "");
    const std::u16string units = u"msgbody contains \u5317\u4EAC x";
    auto unitWords = filterWords(units);
    EXPECT_EQ(fromWord(units, unitWords, 2), u"\u5317\u4EAC x");
}

// `b` matters to "between"; the cases for the other comparisons pass 0 there.
struct NumberCase {
    const char *op;
    long long number, a, b;
    bool holds;
};

class CompareNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CompareNumber, FollowsTheOperator) {
    const auto &c = GetParam();
    EXPECT_EQ(compareNumber(c.op, c.number, c.a, c.b), c.holds) << c.op << " " << c.number << " " << c.a;
}

// "between" takes in its lower bound (100 of 100 to 200 holds, 201 does not) and ignores case.
// ">=" on 5 and 5 and "<=" on 4 and 5 are expected not to hold, and neither does an unknown or
// empty operator, even with equal numbers.
INSTANTIATE_TEST_SUITE_P(Cases, CompareNumber,
                         ::testing::Values(NumberCase{"=", 5, 5, 0, true}, NumberCase{"==", 5, 5, 0, true},
                                           NumberCase{"=", 5, 4, 0, false}, NumberCase{">", 5, 4, 0, true},
                                           NumberCase{">=", 5, 5, 0, false}, NumberCase{"<>", 5, 4, 0, true},
                                           NumberCase{"<>", 5, 5, 0, false}, NumberCase{"<", 4, 5, 0, true},
                                           NumberCase{"<=", 4, 5, 0, false}, NumberCase{"BETWEEN", 150, 100, 200, true},
                                           NumberCase{"between", 100, 100, 200, true},
                                           NumberCase{"between", 201, 100, 200, false},
                                           NumberCase{"contains", 1, 1, 1, false}, NumberCase{"", 1, 1, 1, false}));

} // namespace
} // namespace qp::trf
