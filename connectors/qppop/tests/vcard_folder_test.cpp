// Counting the vCard entries of a contacts file: the lines that begin an
// entry, and the byte-order mark that makes the job's cards UTF-8.
#include "connectors/qppop/vcard_folder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/test_support.h"

namespace qp::qppop {
namespace {

struct CountCase {
    const char *name;
    std::string text;
    int entries;
    bool marksUtf8;
};

void PrintTo(const CountCase &c, std::ostream *out) { *out << c.name; }

class CountVCardEntriesTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountVCardEntriesTest, CountsTheLinesThatBeginAnEntry) {
    const CountCase &c = GetParam();
    test::TempDir dir;
    test::writeFile(dir.path() + "cards.eml", c.text);
    StoreState state;
    EXPECT_EQ(CountVCardEntries(state, dir.path(), "cards.eml"), c.entries);
    EXPECT_EQ(state.CardsUtf8, c.marksUtf8);
}

const std::string kLongLine(1023, 'x');

INSTANTIATE_TEST_SUITE_P(
    Files, CountVCardEntriesTest,
    ::testing::Values(
        CountCase{"ThreeCardsAfterHeaders",
                  "Subject: x\r\n\r\nBEGIN:VCARD\r\nEND:VCARD\r\nbegin:vcard\r\nEND:VCARD\r\nBegin:VCard\r\n", 3,
                  false},
        CountCase{"GroupsAndTheFirstTenOrElevenCharacters",
                  "BEGIN:VGROUP\nbegin:vgrou\nBEGIN:VCARX\nBEGIN:VCAR\nBEGIN:VCA\nBEGIN:VGRO\n", 4, false},
        CountCase{"OnlyAtTheStartOfALine", " BEGIN:VCARD\nX-BEGIN:VCARD\nNOTE:BEGIN:VCARD\n", 0, false},
        CountCase{"AByteOrderMarkIsDroppedAndMarksTheJob",
                  "\xEF\xBB\xBF"
                  "BEGIN:VCARD\nEND:VCARD\n",
                  1, true},
        CountCase{"AnyLineBeginningWithEfMarks", "BEGIN:VCARD\n\xEF\xBF\xBDx\nEND:VCARD\n", 1, true},
        // Lines come in pieces of 1023 bytes: the piece after a long line's
        // first 1023 bytes is looked at as a line of its own.
        CountCase{"PiecesOfLongLines", kLongLine + "BEGIN:VCARD\n", 1, false}, CountCase{"Empty", "", 0, false},
        CountCase{"Binary", std::string("\0\x01\xFF\xEE\0BEGIN:VCARD", 16), 0, false}),
    [](const ::testing::TestParamInfo<CountCase> &info) { return std::string(info.param.name); });

TEST(CountVCardEntries, AFileThatCannotBeOpenedCountsNothing) {
    test::TempDir dir;
    StoreState state;
    EXPECT_EQ(CountVCardEntries(state, dir.path(), "absent.eml"), 0);
    EXPECT_FALSE(state.CardsUtf8);
}

} // namespace
} // namespace qp::qppop
