// ReadPartBody: where a part ends (delimiter, closing delimiter, the
// parent's delimiter, the end of the input), what its file receives
// (quoted-printable decoding, byte counts, whole lines of any length), and
// the charset change of QpUmlautLatin1.
#include "toolkit/part_body_reader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "toolkit/tests/parsed_message.h"

namespace qp::toolkit::test {
namespace {

// One body with the part's own boundary and the enclosing one, both without the leading "--"; an
// empty string means there is none.
struct BodyCase {
    const char *name;
    std::string body;
    const char *boundary;
    const char *parent;
    bool quotedPrintable;
    // 0 means no count: the part then ends at a delimiter or at the end of the input.
    std::int64_t byteCount;
    // In these rows 0 is the part's own delimiter, 2 the end of the input, and 3 its closing
    // delimiter or any delimiter of the parent.
    int result;
    std::string written;
};

void PrintTo(const BodyCase &row, std::ostream *os) { *os << row.name; }

struct BodyRead {
    int result;
    std::string written;
    std::int64_t size;
    std::string charset;
};

// Calls ReadPartBody on a body in memory and gathers its result, the file it wrote and both out
// values.
BodyRead readBody(const std::string &body, const char *boundary, const char *parent, bool qp,
                  std::int64_t byteCount = 0, const std::string &charset = "us-ascii") {
    qp::test::TempDir dir;
    MemoryFile input(body);
    std::FILE *output = std::fopen(dir.file("part").c_str(), "wb");
    char charsetBuffer[128] = {};
    // The copy stops at 127 characters, so the zeroed buffer keeps its terminating NUL. It has to
    // be writable, as the call may replace the charset.
    charset.copy(charsetBuffer, sizeof charsetBuffer - 1);
    // No body has this size, so a call that leaves the size unset fails the comparison.
    std::int64_t size = -1;
    int result =
        ReadPartBody(input.get(), output, boundary, parent, PartText, qp ? 1 : 0, charsetBuffer, &size, byteCount);
    std::fclose(output);
    return {result, qp::test::readFile(dir.file("part")), size, charsetBuffer};
}

// Also serves the TEST_F tests below, which have no row and so must not call GetParam.
class PartBodyTest : public ::testing::TestWithParam<BodyCase> {
protected:
    // The settings are shared by the whole process; resetting on both sides keeps QpUmlautLatin1
    // from leaking into other tests.
    void SetUp() override { resetToolkitState(); }
    void TearDown() override { resetToolkitState(); }
};

TEST_P(PartBodyTest, EndsThePartAndWritesItsData) {
    const BodyCase &row = GetParam();
    BodyRead read = readBody(row.body, row.boundary, row.parent, row.quotedPrintable, row.byteCount);
    EXPECT_EQ(read.result, row.result);
    EXPECT_EQ(read.written, row.written);
    EXPECT_EQ(read.size, static_cast<std::int64_t>(row.written.size()));
}

// With a count of 10, "0123--B456" is copied whole and the line end after it is not written.
// Without a count, a last line lacking its end gains CR LF: "two" becomes "two\r\n". In
// quoted-printable, "cd=3D=41" gives "cd=A", while "=4G" is no escape and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartBodyTest,
    ::testing::Values(
        BodyCase{"ClosingDelimiter", "one\r\ntwo\r\n--B--\r\nafter\r\n", "B", "", false, 0, 3, "one\r\ntwo\r\n"},
        BodyCase{"Delimiter", "one\r\n--B\r\nnext\r\n", "B", "", false, 0, 0, "one\r\n"},
        BodyCase{"DelimiterWithText", "one\r\n--B and more\r\n", "B", "", false, 0, 0, "one\r\n"},
        BodyCase{"DelimiterInOtherCase", "one\r\n--b\r\n", "B", "", false, 0, 0, "one\r\n"},
        BodyCase{"ClosingInOtherCaseIsADelimiter", "one\r\n--b--\r\n", "B", "", false, 0, 0, "one\r\n"},
        BodyCase{"ClosingWithTransportPadding", "one\r\n--B-- \t\r\n", "B", "", false, 0, 3, "one\r\n"},
        BodyCase{"ParentDelimiterWithoutOwnClosing", "one\r\n--P\r\n", "B", "P", false, 0, 3, "one\r\n"},
        BodyCase{"ParentClosingWithoutOwnClosing", "one\r\n--P--\r\n", "B", "P", false, 0, 3, "one\r\n"},
        BodyCase{"OwnDelimiterBeginningWithTheParentsIsOwn", "one\r\n--Pq\r\n", "Pq", "P", false, 0, 0, "one\r\n"},
        BodyCase{"EndOfInput", "one\r\ntwo", "B", "", false, 0, 2, "one\r\ntwo\r\n"},
        BodyCase{"NoBoundaryRunsToTheEnd", "one\r\n--B--\r\n", "", "", false, 0, 2, "one\r\n--B--\r\n"},
        BodyCase{"LineEndsBecomeCrLf", "a\nb\rc\r\n--B\r\n", "B", "", false, 0, 0, "a\r\nb\r\nc\r\n"},
        BodyCase{"TabsStay", "\ta\tb\r\n--B\r\n", "B", "", false, 0, 0, "\ta\tb\r\n"},
        BodyCase{"QuotedPrintableSoftBreak", "ab=\r\ncd=3D=41\r\n--B\r\n", "B", "", true, 0, 0, "abcd=A\r\n"},
        BodyCase{"QuotedPrintableKeepsWhatIsNoEscape", "a=4G=\r\n=\r\n--B\r\n", "B", "", true, 0, 0, "a=4G"},
        BodyCase{"ByteCountCopiesBoundaryTexts", "0123--B456\r\n--B\r\nx\r\n", "B", "", false, 10, 0, "0123--B456"},
        BodyCase{"ByteCountBeforeClosing", "0123456789\r\n--B--\r\n", "B", "", false, 10, 3, "0123456789"},
        BodyCase{"ByteCountPastTheEnd", "0123", "B", "", false, 10, 2, "0123"}),
    [](const ::testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.name); });

TEST_F(PartBodyTest, LinesOfAnyLengthArriveWhole) {
    std::string line = "<html>";
    // Builds a single line of at least 3 MiB, with tabs inside, so that a reader with a fixed line
    // buffer would split or cut it.
    while (line.size() < 3 * 1024 * 1024)
        line += "\t<p>a paragraph with a\ttab</p>";
    BodyRead read = readBody(line + "\r\n--B--\r\n", "B", "", false);
    EXPECT_EQ(read.result, 3);
    // EXPECT_TRUE on the comparison keeps megabytes of text out of the output when it fails.
    EXPECT_TRUE(read.written == line + "\r\n");
}

TEST_F(PartBodyTest, QuotedPrintableUmlautMakesTheCharsetLatin1) {
    // The setting is off after the reset, so even an umlaut leaves the charset alone.
    EXPECT_EQ(readBody("Gr=FC=DFe\r\n--B\r\n", "B", "", true).charset, "us-ascii");
    toolkitState().settings.QpUmlautLatin1 = true;
    // Lower-case hex digits count as well. In the next check =E9 is an accented e, not an umlaut,
    // and changes nothing.
    EXPECT_EQ(readBody("Gr=fc=DFe\r\n--B\r\n", "B", "", true).charset, "ISO-8859-1");
    EXPECT_EQ(readBody("Gr=E9\r\n--B\r\n", "B", "", true).charset, "us-ascii");
}

} // namespace
} // namespace qp::toolkit::test
