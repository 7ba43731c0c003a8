// Whether an attachment's bytes are a message, and how it may be sent
// unencoded; the media types of attachment names.
#include <gtest/gtest.h>

#include <ostream>

#include "tests/support/test_support.h"
#include "toolkit/attached_message.h"
#include "toolkit/media_types.h"

namespace qp::toolkit {
namespace {

// Checks how attachment bytes are classed as a message and which media type an attachment name
// gets. Each table row is written to a temporary file, examined against the same two boundaries
// and compared with the expected verdict, encoding and delimiter flag. The media type tests look
// names up in a small table built from text and in the system's table. They also cover the
// fallback of attachmentMediaType to application/octet-stream.
struct MessageCase {
    // Also becomes the test's name, so it must be unique and made of letters and digits.
    const char *label;
    std::string bytes;
    bool isMessage;
    // Compared only when `isMessage` is true; the other rows leave it empty.
    std::string encoding;
    bool holdsDelimiter;
};

// GoogleTest finds this by its name and prints the label in place of the raw bytes, which may hold
// a NUL or long runs of one letter.
void PrintTo(const MessageCase &row, std::ostream *os) { *os << row.label; }

class AttachedMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(AttachedMessageTest, IsExamined) {
    const MessageCase &row = GetParam();
    qp::test::TempDir dir;
    qp::test::writeFile(dir.file("a.eml"), row.bytes);
    // The delimiter rows are written for these two boundaries, so changing one here means changing
    // the rows as well.
    AttachedMessage m = examineAttachedMessage(dir.file("a.eml"), {"=_Q/1", "ABCDEFG/2"});
    EXPECT_EQ(m.isMessage, row.isMessage);
    if (row.isMessage) {
        EXPECT_EQ(m.encoding, row.encoding);
    }
    // Checked for every row, so a file that is no message must also report no delimiter.
    EXPECT_EQ(m.holdsDelimiter, row.holdsDelimiter);
}

// The rows come in pairs around a limit: a line of 998 characters is still "7bit", one of 999 is
// "binary". A delimiter counts by its beginning, so "--=_Q/10" matches the boundary "=_Q/1" while
// "--=_Q/" does not. The NUL is added as a std::string of length 1, because a plain literal would
// end at it. The literal in EightBit is split before "e", which is a hex digit and would otherwise
// join the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachedMessageTest,
    ::testing::Values(
        MessageCase{"SevenBitCrLf", "From: a@b\r\nSubject: x\r\n\r\nbody\r\n", true, "7bit", false},
        MessageCase{"SevenBitLf", "Subject: x\n folded\n\nbody\n", true, "7bit", false},
        MessageCase{"HeadersOnly", "Subject: x\r\n", true, "7bit", false},
        MessageCase{"EightBit",
                    "Subject: Gr\xC3\xBC\xC3\x9F"
                    "e\r\n\r\nb\xC3\xA9\r\n",
                    true, "8bit", false},
        MessageCase{"NulIsBinary", "Subject: x\r\n\r\na" + std::string(1, '\0') + "b\r\n", true, "binary", false},
        MessageCase{"LoneCrIsBinary", "Subject: x\r\n\r\na\rb\r\n", true, "binary", false},
        MessageCase{"LongLineIsBinary", "Subject: x\r\n\r\n" + std::string(999, 'a') + "\r\n", true, "binary", false},
        MessageCase{"LineOf998Is7bit", "Subject: x\r\n\r\n" + std::string(998, 'a') + "\r\n", true, "7bit", false},
        MessageCase{"PlainText", "hello world\r\n", false, "", false}, MessageCase{"EmptyFile", "", false, "", false},
        MessageCase{"StartsWithAnEmptyLine", "\r\nSubject: x\r\n", false, "", false},
        MessageCase{"ContinuationFirst", " Subject: x\r\n\r\n", false, "", false},
        MessageCase{"BlankInTheFieldName", "Sub ject: x\r\n\r\n", false, "", false},
        MessageCase{"MailboxSeparatorLine", "From a@b Mon Mar  4 08:00:00 2024\nSubject: x\n\n", false, "", false},
        MessageCase{"OwnDelimiterLine", "Subject: x\r\n\r\n--=_Q/1\r\n", true, "7bit", true},
        MessageCase{"ClosingDelimiterOfAnOuterOne", "Subject: x\r\n\r\n--ABCDEFG/2--\r\n", true, "7bit", true},
        MessageCase{"LongerBoundaryStartsTheSame", "Subject: x\r\n\r\n--=_Q/10\r\n", true, "7bit", true},
        MessageCase{"OtherBoundary", "Subject: x\r\n\r\n--=_Q/\r\n---\r\n", true, "7bit", false}),
    [](const ::testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.label); });

TEST(AttachedMessageFileTest, AMissingFileIsNoMessage) {
    // A file that cannot be opened gives a plain false, and the list of boundaries may be empty.
    EXPECT_FALSE(examineAttachedMessage("/nonexistent/a.eml", {}).isMessage);
}

TEST(MediaTypeTableTest, ReadsTheMimeTypesForm) {
    // The text mixes good lines with ones that must add nothing: a comment line, a type without
    // extensions and a name without a slash. "pdf" appears twice, to show which line counts.
    const MediaTypeTable table = MediaTypeTable::fromText("# comment pdf\n"
                                                          "application/pdf\t\t\tpdf\n"
                                                          "image/jpeg  jpeg jpg jpe # trailing\n"
                                                          "application/x-other pdf\n"
                                                          "text/x-nothing\n"
                                                          "notatype ext\n"
                                                          "application/vnd.eln+zip ELN\n"
                                                          "message/rfc822 eml\n");
    EXPECT_EQ(table.typeOfName("a.pdf"), "application/pdf"); // the first line wins
    // Upper case in the name matches "jpg" in the table; the next line shows the reverse, with
    // "ELN" in the table.
    EXPECT_EQ(table.typeOfName("A.JPG"), "image/jpeg");
    EXPECT_EQ(table.typeOfName("x.eln"), "application/vnd.eln+zip");
    // Its only line has "notatype" as the type, which has no slash, so "ext" stays unknown.
    EXPECT_EQ(table.typeOfName("x.ext"), "");
    // A name needs a dot before its extension; "pdf" alone has none, and "x." has nothing after
    // it.
    EXPECT_EQ(table.typeOfName("pdf"), "");
    EXPECT_EQ(table.typeOfName("x."), "");
    // "trailing" stands behind the "#" on the jpeg line, so it is no extension.
    EXPECT_EQ(attachmentMediaType(table, "x.trailing"), "application/octet-stream");
    EXPECT_EQ(attachmentMediaType(table, "x.jpe"), "image/jpeg");
    // A message type may not go out base64-encoded.
    EXPECT_EQ(attachmentMediaType(table, "a.eml"), "application/octet-stream");
}

// Debian's media-types table, as scripts/setup installs it.
TEST(MediaTypeTableTest, SystemTable) {
    const MediaTypeTable &table = systemMediaTypes();
    // Comparing addresses proves that both calls return the same table object, not an equal copy.
    EXPECT_EQ(&table, &systemMediaTypes()); // read once
    EXPECT_EQ(attachmentMediaType(table, "report.pdf"), "application/pdf");
    EXPECT_EQ(attachmentMediaType(table, "Photo.PNG"), "image/png");
    EXPECT_EQ(attachmentMediaType(table, "letter.docx"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(attachmentMediaType(table, "invite.ics"), "text/calendar");
    // A name without a dot and an unknown extension both end at the general type, not at an empty
    // one.
    EXPECT_EQ(attachmentMediaType(table, "README"), "application/octet-stream");
    EXPECT_EQ(attachmentMediaType(table, "data.unknownextension"), "application/octet-stream");
}

} // namespace
} // namespace qp::toolkit
