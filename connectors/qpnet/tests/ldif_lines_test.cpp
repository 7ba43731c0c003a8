// LDIF logical lines and entry counts: folded lines, both line-end kinds,
// a last line without a line end, over-long lines, /D201; the counts of
// Thunderbird's own LDIF files against python-ldap's reading of them.
#include "connectors/qpnet/ldif_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/file_handle.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpnet {
namespace {

// One row of the line-reading table: the bytes to write to a file, the switch passed to the
// reader, the logical lines it must hand back in order, and whether the log must hold the
// over-long line warning.
struct LinesCase {
    const char *name;
    std::string text;
    bool d201;
    std::vector<std::string> lines;
    bool warns; // "maximum line length reached"
};

class LdifLines : public ::testing::TestWithParam<LinesCase> {};

// The text goes through a real file because the reader works on an open file handle. The lines are
// collected until next returns false, so a surplus empty line at the end would fail the comparison
// as surely as a missing one.
TEST_P(LdifLines, ReadAsLogicalLines) {
    test::EngineJob job;
    test::TempDir dir;
    test::writeFile(dir.file("book.ldif"), GetParam().text);
    // Binary mode hands the carriage returns and line feeds of the case to the reader as they were
    // written.
    FileHandle file = openFile(dir.file("book.ldif"), "rb");
    // The reader is given the raw handle, so the test must stop here if the open failed. The
    // handle is declared before the reader and therefore outlives it.
    ASSERT_TRUE(file);
    LdifLineReader reader(file.get(), GetParam().d201);
    std::vector<std::string> lines;
    for (std::string line; reader.next(line);)
        lines.push_back(line);
    EXPECT_EQ(lines, GetParam().lines);
    // This is compared in both directions: a case that expects no warning fails when one is
    // logged.
    EXPECT_EQ(job.logHas("QP Warning: maximum line length reached in LDIF parse"), GetParam().warns);
}

// With the prefix "a: " this makes a line of kLdifLineLimit - 7 characters, which still fits
// whole. A fold of 20 more characters then goes past the limit.
const std::string kLong(kLdifLineLimit - 10, 'x');

// A fold loses exactly one leading space: "one", "  two" and " three" join to "one twothree". A
// fold that would pass the limit is dropped whole, while a single physical line of limit + 5
// characters is cut to limit - 1; both warn, and the line after them is still read correctly. With
// the switch on, "=" turns into ": " even inside a value, so "sn: Lee=x" becomes "sn: Lee: x", and
// "mail= " does not get a second space.
INSTANTIATE_TEST_SUITE_P(
    Qpnet, LdifLines,
    ::testing::Values(
        LinesCase{"FoldedLines",
                  "dn: cn=Ann\ndescription: one\n  two\n three\ncn: Ann\n",
                  false,
                  {"dn: cn=Ann", "description: one twothree", "cn: Ann"},
                  false},
        LinesCase{
            "CrLfAndLastLineWithoutEnd", "dn: cn=Ann\r\n\r\ncn: A\r\n nn", false, {"dn: cn=Ann", "", "cn: Ann"}, false},
        LinesCase{"CarriageReturnsOnly", "dn: cn=Ann\rcn: A\r nn\r", false, {"dn: cn=Ann", "cn: Ann"}, false},
        LinesCase{"LongUnfoldedLineReadWhole",
                  "jpegPhoto:: " + std::string(3000, 'Q') + "\ncn: Ann\n",
                  false,
                  {"jpegPhoto:: " + std::string(3000, 'Q'), "cn: Ann"},
                  false},
        LinesCase{"FoldPastTheLimitDropped",
                  "a: " + kLong + "\n " + std::string(20, 'y') + "\ncn: Ann\n",
                  false,
                  {"a: " + kLong, "cn: Ann"},
                  true},
        LinesCase{"PhysicalLinePastTheLimitCut",
                  std::string(kLdifLineLimit + 5, 'z') + "\ncn: Ann\n",
                  false,
                  {std::string(kLdifLineLimit - 1, 'z'), "cn: Ann"},
                  true},
        LinesCase{"NameValueLines",
                  "cn=Ann\nmail= ann@example.com\nsn: Lee=x\n",
                  true,
                  {"cn: Ann", "mail: ann@example.com", "sn: Lee: x"},
                  false},
        LinesCase{"EmptyFile", "", false, {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

struct CountCase {
    const char *name;
    std::string text;
    int count;
};

class LdifCounts : public ::testing::TestWithParam<CountCase> {};

TEST_P(LdifCounts, CountEntries) {
    test::EngineJob job;
    test::TempDir dir;
    test::writeFile(dir.file("book.ldif"), GetParam().text);
    EXPECT_EQ(CountLdifEntries(dir.file("book.ldif"), false), GetParam().count);
}

// Person classes count once for an entry however many of them it lists, and without regard to
// case, so the first case gives 1 + 1 = 2. The other listed classes count by the line: 1 for
// groupOfNames, 2 for the pitype pair and 2 for the last entry make 5. Without a dn line the whole
// text acts as one entry, so two person lines give 1.
INSTANTIATE_TEST_SUITE_P(
    Qpnet, LdifCounts,
    ::testing::Values(
        CountCase{"PersonCountsOncePerEntry",
                  "dn: cn=A\nobjectclass: top\nobjectclass: person\nobjectclass: inetOrgPerson\n\n"
                  "dn: cn=B\nobjectClass: inetorgperson\n",
                  2},
        CountCase{"GroupClassesCountEachLine",
                  "dn: cn=L\nobjectclass: groupOfNames\n\ndn: cn=P\nobjectclass: pitypegroup\n"
                  "objectclass: pitypeperson\n\ndn: cn=O\nobjectclass: orclAddressBookContact\nobjectclass: ldif\n",
                  5},
        CountCase{"OtherClassesAndNoDn", "objectclass: person\nobjectclass: top\nobjectclass: person\n", 1},
        CountCase{"Empty", "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A path that cannot be opened gives 0, the same result as an empty file, so a caller cannot tell
// the two apart by the count.
TEST(LdifCountsFiles, MissingFileCountsNothing) {
    test::TempDir dir;
    EXPECT_EQ(CountLdifEntries(dir.file("missing.ldif"), false), 0);
}

// Thunderbird's LDIF exports: the count is the number of entries that
// python-ldap reads with a person or groupOfNames class.
TEST(LdifCountsFiles, ThunderbirdExportsCountWhatPythonReads) {
    QP_REQUIRE_FIXTURES();
    // The import is tried in the same interpreter that runs the script below, so a machine without
    // the module skips the test and does not fail it.
    if (test::runCommand({test::python3(), "-c", "import ldif"}).exitCode != 0)
        GTEST_SKIP() << "python3-ldap is not installed (scripts/setup installs it)";
    test::EngineJob job;
    // The script replaces the module's DN check with one that accepts everything, so unusual DNs
    // in the exports do not stop the parse. Class values are lowered before the comparison, and
    // the set intersection counts an entry once even when it has both person and inetOrgPerson.
    constexpr const char *kCount = R"(
import ldif, sys
ldif.is_dn = lambda s: True
class Reader(ldif.LDIFParser):
    count = 0
    def handle(self, dn, entry):
        classes = {v.decode().lower() for v in entry.get('objectclass', [])}
        if classes & {'person', 'inetorgperson', 'groupofnames'}:
            Reader.count += 1
Reader(open(sys.argv[1], 'rb')).parse()
print(Reader.count)
)";
    for (const char *path :
         {"contacts-csv-ldif/thunderbird-import/basic_ldif_addressbook.ldif",
          "contacts-csv-ldif/thunderbird-import/bug_263304.ldif", "thunderbird/addrbook/mail-components-import.ldif",
          "thunderbird/addrbook/mailnews-addrbook-export.ldif"}) {
        SCOPED_TRACE(path);
        const std::string file = test::fixturesDir() + "/" + path;
        const test::CommandResult python = test::runCommand({test::python3(), "-c", kCount, file});
        // A failed script may print nothing, and std::stoi throws on empty text, so the test stops
        // here with the script's own error output.
        ASSERT_EQ(python.exitCode, 0) << python.errors;
        EXPECT_EQ(CountLdifEntries(file, false), std::stoi(python.output));
    }
}

} // namespace
} // namespace qp::qpnet
