// The streaming matcher against Python's `in` on random streams cut into
// random pieces (stream_find_cases.py), and the cases a fall-back must get
// right.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "connectors/trf/stream_find.h"
#include "tests/support/test_support.h"

namespace qp::trf {
namespace {

// Each pair of digits makes one byte, so "6162" gives "ab". The loop needs a full pair: an empty
// string gives an empty result and an odd last digit is dropped.
std::string fromHex(const std::string &hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The one state lives across the loop, so a match begun in one piece can end in a later one. The
// search stops at the first piece that completes a match, and no pieces at all means not found.
bool findInPieces(const std::vector<std::string> &pieces, const std::string &text, bool caseSensitive) {
    StreamPattern pattern(text, caseSensitive);
    StreamMatch state;
    for (const auto &piece : pieces)
        if (streamFind(std::span(reinterpret_cast<const std::uint8_t *>(piece.data()), piece.size()), pattern, state))
            return true;
    return false;
}

TEST(StreamFind, AgreesWithPythonOnRandomStreamsInRandomPieces) {
    auto run = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/stream_find_cases.py", "40"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::istringstream lines(run.output);
    std::string piecesHex, textHex;
    int caseSensitive = 0, expected = 0, cases = 0;
    while (lines >> piecesHex >> textHex >> caseSensitive >> expected) {
        std::vector<std::string> pieces;
        // The leading letter keeps the column from being empty: `>>` skips blanks, so without it a
        // row with no pieces would have its text read as the pieces.
        std::istringstream split(piecesHex.substr(1)); // after its "p"
        for (std::string piece; std::getline(split, piece, ',');)
            pieces.push_back(fromHex(piece));
        ++cases;
        EXPECT_EQ(findInPieces(pieces, fromHex(textHex), caseSensitive != 0), expected != 0)
            << "pieces " << piecesHex << " text " << textHex << " case " << caseSensitive;
    }
    // The loop also ends at the first row that does not parse, so without this count a short or
    // empty table would pass unnoticed.
    EXPECT_GT(cases, 1000) << "the generator gave its table";
}

struct FindCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    std::vector<std::string> pieces;
    std::string text;
    bool caseSensitive;
    bool found;
};

class StreamFindCases : public ::testing::TestWithParam<FindCase> {};

TEST_P(StreamFindCases, Finds) {
    const FindCase &c = GetParam();
    EXPECT_EQ(findInPieces(c.pieces, c.text, c.caseSensitive), c.found);
}

// In "aaab" the third 'a' is not the 'b' that "aab" wants there; the matcher must keep the last
// two as a new start, since beginning again from nothing would miss the match. The boundary case
// puts 7997 + 3 = 8000 bytes in its first piece and the rest of the word in the second.
INSTANTIATE_TEST_SUITE_P(
    Table, StreamFindCases,
    ::testing::Values(FindCase{"FallBackFindsAabInAaab", {"aaab"}, "aab", true, true},
                      FindCase{"FallBackAcrossPieces", {"aa", "a", "b"}, "aab", true, true},
                      FindCase{
                          "AcrossChunkBoundary", {std::string(7997, 'x') + "cro", "ssing"}, "crossing", true, true},
                      FindCase{"CaseFoldedWithoutTheFlag", {"Hello World"}, "WORLD", false, true},
                      FindCase{"CaseKeptWithTheFlag", {"Hello World"}, "WORLD", true, false},
                      FindCase{"LineEndReadAsOneBlank", {"two\r\n", "lines"}, "two lines", true, true},
                      FindCase{"LineEndAfterBlankIsNothing", {"two \n\nlines"}, "two lines", true, true},
                      FindCase{"NotThere", {"abcabd"}, "abcabc", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::trf
