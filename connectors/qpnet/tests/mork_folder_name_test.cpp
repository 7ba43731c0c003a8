// Folder names read from Mork summaries: the summaries of the shared
// fixtures (Thunderbird's own test data), and small summaries written here
// for each construct of the value syntax.
#include "connectors/qpnet/mork_folder_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

// Each test hands a summary's path to FindFoldername and compares the name it returns. Two tables
// drive the parameterized tests: one names files kept in the shared fixtures folder, the other
// carries the summary text itself, which the test writes to a temporary folder first. The plain
// tests at the end cover a summary that can't be read and an overlong line. Where no folder name
// can be had, the expected answer is the file name without its extension.
struct FixtureCase {
    const char *name;
    const char *file;
    const char *folderName;
};

// GoogleTest prints the parameter through this operator when a case fails; without it the struct
// would show as raw bytes.
std::ostream &operator<<(std::ostream &out, const FixtureCase &c) { return out << c.name; }

class SummaryFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(SummaryFixtures, GiveTheFolderName) {
    const std::string fixtures = test::fixturesDir();
    // Without the fixtures each case is skipped, not failed; the tests on generated text need no
    // fixtures and still run.
    if (fixtures.empty())
        GTEST_SKIP() << "the shared fixtures are not here";
    EXPECT_EQ(FindFoldername(fixtures + "/thunderbird/msf/" + GetParam().file, false), GetParam().folderName);
}

const FixtureCase kFixtureCases[] = {
    {"FrenchInbox", "data_frenchInbox.msf", "Courrier entrant"},
    {"FrenchDrafts", "data_frenchDrafts.msf", "Brouillons"},
    {"HexEscapedUtf8", "data_hashedFolder.msf", "test \xCF\x84"},
    // A folder-name column without a cell in the folder row.
    {"NoCellGivesTheFileName", "data_love.msf", "data_love"},
    {"NoCellWithCarriageReturnLines", "data_bugmail-1.msf", "data_bugmail-1"},
    {"NoCellInALargerSummary", "data_withjson.msf", "data_withjson"},
};

// The case name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Qpnet, SummaryFixtures, ::testing::ValuesIn(kFixtureCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A summary with the folder-name column B1 and `rows` after it.
std::string summaryText(const std::string &rows) {
    // The (a=c) dictionary defines column names, so a row's (^B1^C7) reads as column B1,
    // folderName, holding value atom C7 from a dictionary in `rows`.
    return "// <!-- <mdb:mork:z v=\"1.4\"/> -->\n< <(a=c)> // (f=iso-8859-1)\n"
           "  (A0=ns:msg:db:table:kind:dbfolderinfo)(B1=folderName)(B2=MRUTime)>\n" +
           rows;
}

struct SyntaxCase {
    const char *name;
    const char *file; // the summary's file name
    // Owned here because summaryText returns a temporary; a pointer into it would dangle once the
    // table is built.
    std::string text;
    const char *folderName;
};

std::ostream &operator<<(std::ostream &out, const SyntaxCase &c) { return out << c.name; }

class SummarySyntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SummarySyntax, GivesTheFolderName) {
    // Many cases share the name Inbox.msf, so each gets its own folder.
    test::TempDir dir;
    const SyntaxCase &c = GetParam();
    test::writeFile(dir.file(c.file), c.text);
    EXPECT_EQ(FindFoldername(dir.file(c.file), false), c.folderName);
}

// Worked values: $C3$A4 becomes the two UTF-8 bytes of one letter; a backslash at a line's end
// drops the break but keeps the next line's two spaces; "^" inside a value comes back as "<". The
// Sent.snm text does define a name, "Other", yet the file name is expected, while .MSF is read
// like .msf.
const SyntaxCase kSyntaxCases[] = {
    {"AtomReference", "Inbox.msf", summaryText("<(C7=Posteingang)>\n{1:^9F [1(^B1^C7)]}\n"), "Posteingang"},
    {"HexBytes", "Inbox.msf", summaryText("<(C7=K$C3$A4se)>\n[1(^B1^C7)]\n"), "K\xC3\xA4se"},
    {"Utf8PassesThrough", "Inbox.msf", summaryText("<(C7=K\xC3\xA4se)>\n[1(^B1^C7)]\n"), "K\xC3\xA4se"},
    {"ContinuedLine", "Inbox.msf", summaryText("<(C7=Post\\\n  eingang)>\n[1(^B1^C7)]\n"), "Post  eingang"},
    {"EscapedCharacters", "Inbox.msf", summaryText("<(C7=a\\)b\\\\c\\$d)>\n[1(^B1^C7)]\n"), "a)b\\c$d"},
    {"IdAndValueOnTwoLines", "Inbox.msf", summaryText("<(C6=x)(C7\n    =Archiv)>\n[1(^B1^C7)]\n"), "Archiv"},
    {"LastCellWins", "Inbox.msf", summaryText("<(C7=Old)(C8=New)>\n[1(^B1^C7)]\n[1(^B1^C8)]\n"), "New"},
    {"InlineCell", "Inbox.msf", summaryText("{1:^9F [1(^B1=Eingang $C3$A4)]}\n"), "Eingang \xC3\xA4"},
    {"LevelSeparatorInTheName", "Inbox.msf", summaryText("<(C7=a^b)>\n[1(^B1^C7)]\n"), "a<b"},
    {"CarriageReturnLines", "Inbox.msf", "< <(a=c)>\r  (B1=folderName)>\r<(C7=Eingang)>\r[1(^B1^C7)]\r", "Eingang"},
    {"EmptyValueGivesTheFileName", "Sent.msf", summaryText("<(C7=)>\n[1(^B1^C7)]\n"), "Sent"},
    {"NoFolderNameColumn", "Sent.msf", "< <(a=c)>\n  (B2=MRUTime)>\n", "Sent"},
    {"NetscapeSummaryIsNotRead", "Sent.snm", summaryText("<(C7=Other)>\n[1(^B1^C7)]\n"), "Sent"},
    {"UpperCaseExtension", "Trash.MSF", summaryText("<(C7=Papierkorb)>\n[1(^B1^C7)]\n"), "Papierkorb"},
};

INSTANTIATE_TEST_SUITE_P(Qpnet, SummarySyntax, ::testing::ValuesIn(kSyntaxCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SummaryFiles, UnreadableSummaryGivesTheFileName) {
    test::TempDir dir;
    // Drafts.msf is never created, so this is the missing-file case.
    EXPECT_EQ(FindFoldername(dir.file("Drafts.msf"), false), "Drafts");
    // A directory where the summary should be.
    std::filesystem::create_directory(dir.file("Junk.msf"));
    EXPECT_EQ(FindFoldername(dir.file("Junk.msf"), false), "Junk");
}

TEST(SummaryFiles, LongLinesContinueAsTheNextLine) {
    test::TempDir dir;
    // The atom's definition begins 600 characters into its line: the reader
    // splits the line, and the definition stands whole on the second part.
    const std::string filler = "(" + std::string(520, 'x') + ")";
    // The filler is 522 characters, so after "<" the definition of C7 starts at offset 523 of its
    // line; changing the length moves it relative to the split.
    test::writeFile(dir.file("Inbox.msf"), summaryText("<" + filler + "(C7=Lang)>\n[1(^B1^C7)]\n"));
    EXPECT_EQ(FindFoldername(dir.file("Inbox.msf"), false), "Lang");
}

} // namespace
} // namespace qp::qpnet
