// What the parser keeps of real-world messages, one table per concern, on
// small hand-made messages: attachment names in their RFC 2047 and RFC 2231
// forms, attachments byte for byte (only text bodies take CR LF), embedded
// messages sent transfer-encoded, raw UTF-8 header texts, the obsolete
// "Name :" syntax, a top-level attachment, digest parts, a folded
// Message-ID, and parts that cannot be decoded or nest too deep.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "toolkit/part_decoding.h"
#include "toolkit/part_files.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::toolkit::test {
namespace {

// A multipart/mixed message with boundary "B", its lines ending in
// `newline`; each part is its header lines, an empty line and its body, and
// the line break after a body belongs to the delimiter that follows.
std::string multipartWith(const std::string &newline, std::initializer_list<std::string> parts,
                          const std::string &type = "multipart/mixed") {
    // The empty line that ends the header block is the second `newline` here, so parts follow
    // directly. The Date and From lines are fixed; rows that care about other header fields write
    // their own message text instead of calling this.
    std::string text = "From: a@example.com" + newline + "Subject: parts" + newline +
                       "Date: Tue, 11 Jun 2002 10:30:40 +0000" + newline + "Content-Type: " + type +
                       "; boundary=\"B\"" + newline + newline;
    // A body that ends in its own line break keeps it, because this loop adds one more for the
    // delimiter: "line2\r\n" is followed by "\r\n--B", and only the last CR LF before "--B" is
    // taken off.
    for (const std::string &part : parts)
        text += "--B" + newline + part + newline;
    return text + "--B--" + newline;
}

// The CR LF form, for the cases where the line ending is not itself under test. Rows that need
// bare LF call multipartWith, and must then write LF inside their parts too, since only the lines
// around the parts use `newline`.
std::string multipart(std::initializer_list<std::string> parts) { return multipartWith("\r\n", parts); }

using FidelityTest = ClockedParserTest;

// ---- Attachment names ----

struct NameCase {
    const char *label;
    // It must not end in a line break: the test appends the CR LF of the last header line, the
    // empty line and the body.
    std::string headers; // the part's header lines, CR LF between them
    // Given in UTF-8 whatever charset the header uses, so byte E9 sent as iso-8859-1 is expected
    // as C3 A9.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing case would print the struct as raw bytes instead of its label.
void PrintTo(const NameCase &row, std::ostream *os) { *os << row.label; }

class AttachmentNameTest : public FidelityTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(AttachmentNameTest, IsReadAsMailProgramsShowIt) {
    const NameCase &row = GetParam();
    // The plain part in front takes the role of the message's text body, which leaves the part
    // under test at index 1 as an attachment, even in the row where its type is text/plain.
    ParsedMessage m = parseText(multipart({"Content-Type: text/plain\r\n\r\nbody", row.headers + "\r\n\r\ndata"}));
    ASSERT_EQ(m.result, 0);
    std::vector<ParsedPart> parts = m.contentParts();
    // An ASSERT, not an EXPECT: it leaves the test before parts[1] is read out of range when the
    // parser drops or merges a part.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].kind, PartAttachment);
    EXPECT_EQ(parts[1].name, row.expected);
}

// Rfc2231Continuations joins its pieces by number: *0* and *1* are percent-decoded in the charset
// named by the first, *2 has no closing star and is taken literally, giving "\xC3\xA9t" +
// "\xC3\xA9" + ".pdf". In the folded RFC 2047 row the line break and blank between two encoded
// words vanish, so "Qual=E9am" and "=FAsica.zip" meet without a gap. That expected literal is
// written in two pieces because "\xA9" followed directly by "a" would be read as one longer hex
// escape. Labels become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentNameTest,
    ::testing::Values(
        NameCase{
            "Rfc2231Utf8",
            "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*=UTF-8''%C3%A9t%C3%A9.pdf",
            "\xC3\xA9t\xC3\xA9.pdf"},
        NameCase{
            "Rfc2231Latin1WithLanguage",
            "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename*=iso-8859-1'fr'%E9t%E9.pdf",
            "\xC3\xA9t\xC3\xA9.pdf"},
        NameCase{"Rfc2231Continuations",
                 "Content-Type: application/pdf\r\nContent-Disposition: attachment;\r\n filename*0*=UTF-8''%C3%A9t;\r\n"
                 " filename*1*=%C3%A9;\r\n filename*2=\".pdf\"",
                 "\xC3\xA9t\xC3\xA9.pdf"},
        NameCase{"Rfc2231PlainContinuationsOfName",
                 "Content-Type: application/pdf;\r\n name*0=\"a long \";\r\n name*1=\"name.pdf\"", "a long name.pdf"},
        NameCase{"ExtendedBeforePlain",
                 "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"fallback.pdf\";\r\n"
                 " filename*=UTF-8''%C3%A9.pdf",
                 "\xC3\xA9.pdf"},
        NameCase{"Rfc2047InQuotedName", "Content-Type: application/octet-stream;\r\n name=\"=?UTF-8?B?w6l0w6kucGRm?=\"",
                 "\xC3\xA9t\xC3\xA9.pdf"},
        NameCase{"Rfc2047WordsFoldedInQuotedFilename",
                 "Content-Type: application/zip\r\nContent-Disposition: attachment;\r\n"
                 " filename=\"=?ISO-8859-1?Q?Qual=E9am?=\r\n =?ISO-8859-1?Q?=FAsica.zip?=\"",
                 "Qual\xC3\xA9"
                 "am\xC3\xBAsica.zip"},
        NameCase{"QuotedNameWithSemicolon",
                 "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                 "filename=\"a;b.pdf\"",
                 "a;b.pdf"},
        NameCase{"RawUtf8Name",
                 "Content-Type: application/pdf\r\nContent-Disposition: attachment; "
                 "filename=\"\xC3\xA9t\xC3\xA9.pdf\"",
                 "\xC3\xA9t\xC3\xA9.pdf"},
        NameCase{"RawLatin1NameInThePartCharset",
                 "Content-Type: text/plain; charset=iso-8859-1; name=\"\xE9t\xE9.txt\"\r\n"
                 "Content-Disposition: attachment",
                 "\xC3\xA9t\xC3\xA9.txt"}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return std::string(info.param.label); });

// ---- Attachments byte for byte ----

struct BytesCase {
    const char *label;
    // The whole message rather than one part, since the rows differ in line endings, in the number
    // of parts and in whether there is a multipart at all.
    std::string message;
    std::size_t part; // index among the content parts
    int kind;
    // Its length is checked against the part's size field as well, so one string covers both.
    std::string expected;
};

void PrintTo(const BytesCase &row, std::ostream *os) { *os << row.label; }

class PartBytesTest : public FidelityTest, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(PartBytesTest, ComeBackAsSent) {
    const BytesCase &row = GetParam();
    ParsedMessage m = parseText(row.message);
    ASSERT_EQ(m.result, 0);
    std::vector<ParsedPart> parts = m.contentParts();
    // Only the row's own index has to exist. The number of parts is not checked here, because some
    // rows look at the first part and one looks at the second.
    ASSERT_GT(parts.size(), row.part);
    EXPECT_EQ(parts[row.part].kind, row.kind);
    EXPECT_EQ(parts[row.part].data, row.expected);
    // The size has to count decoded bytes. In the QuotedPrintable row that is 13, the length of
    // "a=bc\r\nd \r\nend", not the length of the encoded text.
    EXPECT_EQ(parts[row.part].size, row.expected.size());
}

// There is no line break at the end, so a row can add a Content-Transfer-Encoding line or close
// the headers, in CR LF or LF as its message needs. The binary type keeps the part from being
// taken as the text body, whose line ends would be changed.
const std::string kAttachment = "Content-Type: application/octet-stream; name=\"a.bin\"";

// In the QuotedPrintable row =3D gives "=", the "=" at the line end joins "b" and "c", =0D=0A
// gives a line break and =20 keeps the blank before the hard break. In
// QuotedPrintableCrCrLfLineEndsStay a soft break swallows the whole CR CR LF, while the same bytes
// after "a" stay. TextBodyTakesCrLf is the contrast to the attachments: "a\nb" becomes
// "a\r\nb\r\n", with a line end added after the last line. SinglePartAttachmentToTheEnd has no
// delimiter to claim the last LF, so it belongs to the data.
INSTANTIATE_TEST_SUITE_P(
    Cases, PartBytesTest,
    ::testing::Values(
        BytesCase{"SevenBitCrLf", multipart({kAttachment + "\r\n\r\nline1\r\nline2\r\n"}), 0, PartAttachment,
                  "line1\r\nline2\r\n"},
        BytesCase{"SevenBitLf", multipartWith("\n", {kAttachment + "\n\nline1\nline2\n"}), 0, PartAttachment,
                  "line1\nline2\n"},
        BytesCase{"NoLineBreakAtTheEnd", multipart({kAttachment + "\r\n\r\nabc"}), 0, PartAttachment, "abc"},
        BytesCase{"EightBit", multipart({kAttachment + "\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\xE9\xE8\r\n\x01x"}),
                  0, PartAttachment, "\xE9\xE8\r\n\x01x"},
        BytesCase{"QuotedPrintable",
                  multipart({kAttachment + "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                           "a=3Db=\r\nc=0D=0Ad=20\r\nend"}),
                  0, PartAttachment, "a=bc\r\nd \r\nend"},
        // An encoded CR before a hard line break is a CR of its own, as
        // RFC 2045 section 6.7 and Python's email read it.
        BytesCase{"QuotedPrintableEncodedCrBeforeAHardBreak",
                  multipart({kAttachment + "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                           "a=0D\r\nb=0D\r\nc"}),
                  0, PartAttachment, "a\r\r\nb\r\r\nc"},
        BytesCase{"QuotedPrintableCrCrLfLineEndsStay",
                  multipart({kAttachment + "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
                                           "a\r\r\nb=\r\r\nc"}),
                  0, PartAttachment, "a\r\r\nbc"},
        BytesCase{"QuotedPrintableLf",
                  multipartWith("\n", {kAttachment + "\nContent-Transfer-Encoding: quoted-printable\n\n"
                                                     "x=\ny\nz\n"}),
                  0, PartAttachment, "xy\nz\n"},
        BytesCase{"SecondTextPartIsAnAttachment",
                  multipartWith("\n", {"Content-Type: text/plain\n\nbody", "Content-Type: text/plain\n\nnotes\nx"}), 1,
                  PartAttachment, "notes\nx"},
        BytesCase{"TextBodyTakesCrLf", multipartWith("\n", {"Content-Type: text/plain\n\na\nb"}), 0, PartText,
                  "a\r\nb\r\n"},
        BytesCase{"SinglePartAttachmentToTheEnd",
                  "Subject: s\nContent-Type: application/octet-stream\nContent-Disposition: attachment; "
                  "filename=x.bin\n\nx\ny\n",
                  0, PartAttachment, "x\ny\n"}),
    [](const ::testing::TestParamInfo<BytesCase> &info) { return std::string(info.param.label); });

// ---- Embedded messages sent transfer-encoded ----

const std::string kInner = "From: Cy <cy@example.com>\r\nSubject: inner\r\n\r\ninner text\r\n";
// kInner in base64 and in quoted-printable.
const std::string kInnerBase64 = "RnJvbTogQ3kgPGN5QGV4YW1wbGUuY29tPg0KU3ViamVjdDogaW5uZXINCg0KaW5uZXIgdGV4dA0K";
// The soft break falls inside the subject and =20 inside the text, so parsing this without
// decoding it first would fail both the subject check and the body check of the test below.
const std::string kInnerQuotedPrintable = "From: Cy <cy@example.com>\r\nSubject: inn=\r\ner\r\n\r\ninner=20text\r\n";

// There is no expected value here: each row carries the same inner message, so the test checks
// them all against the same texts.
struct EncodedMessageCase {
    const char *label;
    std::string message;
};

void PrintTo(const EncodedMessageCase &row, std::ostream *os) { *os << row.label; }

class EncodedEmbeddedMessageTest : public FidelityTest, public ::testing::WithParamInterface<EncodedMessageCase> {};

TEST_P(EncodedEmbeddedMessageTest, IsDecodedBeforeItIsParsed) {
    ParsedMessage m = parseText(GetParam().message);
    ASSERT_EQ(m.result, 0);
    const ParsedPart *embedded = m.firstOfKind(PartEmbedded);
    ASSERT_NE(embedded, nullptr);
    // Entry 0 of the record holds the headers. The record's part numbers therefore differ from the
    // indexes into contentParts(), which is why the loop below goes over the record itself.
    ASSERT_EQ(record().Parts[0]->Kind, PartHeaders);
    const MessageRecord *nested = nullptr;
    // The nested record hangs on the embedded part's SubMessage. The content list shows the nested
    // text but not the nested header fields, so subject and sender have to be read from here.
    for (int i = 0; i < record().Fields.PartCount; ++i)
        if (record().Parts[i]->Kind == PartEmbedded)
            nested = record().Parts[i]->SubMessage;
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(qp::record::text(nested->Fields.Subject), "inner");
    EXPECT_EQ(qp::record::text(nested->Fields.SenderAddress), "cy@example.com");
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_FALSE(parts.empty());
    // contentParts() gives one flat list in reading order, with the nesting kept in `depth`: the
    // text inside the embedded message is at 1, a part of the outer message at 0.
    EXPECT_EQ(parts[0].depth, 1);
    EXPECT_EQ(parts[0].data, "inner text\r\n");
    // The walk goes on after the embedded message.
    if (GetParam().message.find("after") != std::string::npos) {
        // This holds for the two multipart rows. The row with the encoded message as the whole
        // body has nothing behind it, so its list ends with the nested text.
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[1].depth, 0);
        EXPECT_EQ(parts[1].data, "after\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncodedEmbeddedMessageTest,
    ::testing::Values(
        EncodedMessageCase{
            "Base64InAMultipart",
            multipart({"Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n" + kInnerBase64,
                       "Content-Type: text/plain\r\n\r\nafter"})},
        EncodedMessageCase{
            "QuotedPrintableInAMultipart",
            multipart({"Content-Type: message/rfc822\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" +
                           kInnerQuotedPrintable,
                       "Content-Type: text/plain\r\n\r\nafter"})},
        EncodedMessageCase{"Base64AtTheTop", "Subject: fwd\r\nContent-Type: message/rfc822\r\n"
                                             "Content-Transfer-Encoding: base64\r\n\r\n" +
                                                 kInnerBase64 + "\r\n"}),
    [](const ::testing::TestParamInfo<EncodedMessageCase> &info) { return std::string(info.param.label); });

// The transfer encoding is valid, but what it decodes to has no header lines. The part must then
// survive as an attachment holding the decoded bytes, not the base64 text, under a name the parser
// supplies because the part gives none.
TEST_F(FidelityTest, AnEncodedMessagePartHoldingNoMessageIsKeptAsAnAttachment) {
    ParsedMessage m =
        parseText(multipart({"Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\nanVzdCBkYXRh"}));
    ASSERT_EQ(m.result, 0);
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].kind, PartAttachment);
    EXPECT_EQ(parts[0].name, "Message.eml");
    EXPECT_EQ(parts[0].data, "just data");
    // The fallback changes what the reader of the message sees, so it must also leave a warning
    // that names the attachment.
    EXPECT_TRUE(job().logHas("QP Warning: a message/rfc822 part holds no message; it is kept as the attachment "
                             "Message.eml"));
}

// ---- Header texts ----

struct HeaderCase {
    const char *label;
    std::string message;
    // Empty in the rows that give the parser no default to fall back on.
    std::string defaultCharset;
    // The three expected texts are UTF-8, and empty where the message has no such header.
    std::string subject;
    std::string senderName;
    std::string messageId;
};

void PrintTo(const HeaderCase &row, std::ostream *os) { *os << row.label; }

class HeaderTextTest : public FidelityTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderTextTest, AreReadAsSent) {
    const HeaderCase &row = GetParam();
    // This has to come before parseText, because the header texts are converted during the parse.
    // It is set for each row, the empty value included.
    settings().DefaultCharset = row.defaultCharset;
    ParsedMessage m = parseText(row.message);
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(m.subject, row.subject);
    EXPECT_EQ(m.senderName, row.senderName);
    EXPECT_EQ(m.messageId, row.messageId);
}

// The rows pin down an order of choice for raw bytes. Valid UTF-8 is kept even when the body names
// iso-8859-1; bytes that are not UTF-8 are read in the message's charset, in the default charset
// when the message names none, and as Latin-1 when there is neither, so "caf\xE9" gives
// "caf\xC3\xA9". Folding depends on the neighbours: between two encoded words it vanishes ("EXP" +
// "ERIMENTAL"), while between plain text and an encoded word it leaves one blank ("Plan
// f\xC3\xBCr"). Blanks and tabs around a Message-ID are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderTextTest,
    ::testing::Values(
        HeaderCase{"RawUtf8WithoutCharset",
                   "From: J\xC3\xB6rg <j@example.com>\r\nSubject: Gr\xC3\xBC\xC3\x9F"
                   "e\r\n\r\nx\r\n",
                   "",
                   "Gr\xC3\xBC\xC3\x9F"
                   "e",
                   "J\xC3\xB6rg", ""},
        HeaderCase{"RawUtf8BesideALatin1Body",
                   "Subject: Gr\xC3\xBC\xC3\x9F"
                   "e\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nx\r\n",
                   "",
                   "Gr\xC3\xBC\xC3\x9F"
                   "e",
                   "", ""},
        HeaderCase{"RawLatin1InTheMessageCharset",
                   "Subject: Gr\xFC\xDF"
                   "e\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nx\r\n",
                   "",
                   "Gr\xC3\xBC\xC3\x9F"
                   "e",
                   "", ""},
        HeaderCase{"RawBytesInTheDefaultCharset",
                   "From: \xCF\xE5\xF2\xF0 <p@example.com>\r\nSubject: \xCF\xF0\xE8\xE2\xE5\xF2\r\n\r\nx\r\n",
                   "windows-1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                   "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80", ""},
        HeaderCase{"RawLatin1WithoutAnyCharset", "Subject: caf\xE9\r\n\r\nx\r\n", "", "caf\xC3\xA9", "", ""},
        HeaderCase{"SplitSubjectWordsJoin",
                   "Subject: =?UTF-8?Q?F=C3=8DSICA_EXP?=\r\n =?UTF-8?Q?ERIMENTAL?=\r\n\r\nx\r\n", "",
                   "F\xC3\x8DSICA EXPERIMENTAL", "", ""},
        HeaderCase{"PlainTextFoldedBeforeAWord", "Subject: RE: Plan\r\n =?ISO-8859-1?Q?f=FCr?= morgen\r\n\r\nx\r\n", "",
                   "RE: Plan f\xC3\xBCr morgen", "", ""},
        HeaderCase{"BlanksBeforeTheColon", "From : Ann <ann@example.com>\r\nSubject\t: Hello\r\n\r\nx\r\n", "", "Hello",
                   "Ann", ""},
        HeaderCase{"MessageIdFoldedAfterABlank", "Subject: s\r\nMessage-ID: \r\n <abc.123@example.org>\r\n\r\nx\r\n",
                   "", "s", "", "<abc.123@example.org>"},
        HeaderCase{"MessageIdFoldedWithATab", "Subject: s\r\nMessage-ID:\r\n\t<abc.123@example.org> \r\n\r\nx\r\n", "",
                   "s", "", "<abc.123@example.org>"}),
    [](const ::testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.label); });

// ---- Body structure ----

TEST_F(FidelityTest, ATopLevelAttachmentKeepsItsName) {
    // The disposition outweighs the text type: the only part of the message becomes an attachment,
    // and there is no text body. The name stands in both headers, and the data runs to the end of
    // the message, so its last CR LF stays.
    ParsedMessage m = parseText("Subject: s\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n"
                                "Content-Type: text/plain; name=\"notes.txt\"\r\n\r\none\r\ntwo\r\n");
    ASSERT_EQ(m.result, 0);
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].kind, PartAttachment);
    EXPECT_EQ(parts[0].name, "notes.txt");
    EXPECT_EQ(parts[0].data, "one\r\ntwo\r\n");
}

TEST_F(FidelityTest, DigestPartsWithoutTypeAreMessages) {
    // The first two parts begin with the empty line that ends their header block, so they have no
    // Content-Type, and in a multipart/digest the default type is message/rfc822. "Subject: one"
    // is thus a header of the nested message, not of the part. The third part names its type and
    // must not be treated as a message.
    ParsedMessage m = parseText(multipartWith(
        "\r\n",
        {"\r\nSubject: one\r\n\r\nfirst", "\r\nSubject: two\r\n\r\nsecond", "Content-Type: text/plain\r\n\r\nnote"},
        "multipart/digest"));
    ASSERT_EQ(m.result, 0);
    std::vector<std::string> subjects;
    // The subjects are gathered in record order, so the comparison below also fails when the
    // messages are swapped or when the text/plain part is wrongly taken as a third message.
    for (int i = 0; i < record().Fields.PartCount; ++i)
        if (record().Parts[i]->Kind == PartEmbedded)
            subjects.emplace_back(qp::record::text(record().Parts[i]->SubMessage->Fields.Subject));
    EXPECT_EQ(subjects, (std::vector<std::string>{"one", "two"}));
    std::vector<ParsedPart> parts = m.contentParts();
    // Two nested text bodies and the note. The note is back at depth 0, and it ends in CR LF
    // because it is the outer message's own text body.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].data, "first\r\n");
    EXPECT_EQ(parts[2].depth, 0);
    EXPECT_EQ(parts[2].data, "note\r\n");
}

// A document that already starts with an html element gets the META line in front of it, a
// fragment gets "<html>" and the META line, and HTML that already starts with the line is left
// without a second one. All three gain a CR LF at the end, as text bodies do.
TEST_F(FidelityTest, TheMetaLineOpensNoSecondHtmlElementAndComesOnce) {
    const std::string meta = "<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
    struct Row {
        const char *label;
        std::string html;
        std::string expected;
    } rows[] = {
        {"Document", "<HTML><body>x</body></HTML>", meta + "\r\n<HTML><body>x</body></HTML>\r\n"},
        {"Fragment", "<p>x</p>", "<html>" + meta + "\r\n<p>x</p>\r\n"},
        {"ReadAgain", meta + "\r\n<html><body>x</body></html>", meta + "\r\n<html><body>x</body></html>\r\n"},
    };
    for (const Row &row : rows) {
        ParsedMessage m = parseText(multipart({"Content-Type: text/html; charset=utf-8\r\n\r\n" + row.html}));
        // An ASSERT because the next line dereferences the pointer. It ends the whole test, so
        // rows after a failing one are not run; the label tells which row it was.
        ASSERT_NE(m.firstOfKind(PartHtml), nullptr) << row.label;
        EXPECT_EQ(m.firstOfKind(PartHtml)->data, row.expected) << row.label;
    }
}

// ---- Parts that cannot be decoded, and messages nested too deep ----

TEST_F(FidelityTest, PaddingAloneDecodesToAnEmptyAttachment) {
    // "====" is padding without any data and decodes to zero bytes. The content list then holds
    // only the text body, and the case must not be reported as an error.
    ParsedMessage m = parseText(multipart(
        {"Content-Type: text/plain\r\n\r\nbody", kAttachment + "\r\nContent-Transfer-Encoding: base64\r\n\r\n===="}));
    ASSERT_EQ(m.result, 0);
    ASSERT_EQ(m.contentParts().size(), 1u);
    EXPECT_EQ(m.contentParts()[0].data, "body\r\n");
    EXPECT_EQ(job().logLineStarting("QP Error:"), "");
}

// The parser decodes a body while it reads it; the part-decoding pass
// decodes a part file that still holds Base64 (a host's own, or a file
// copied over a part's body) through a work file.
TEST_F(FidelityTest, APartThatCannotBeDecodedIsKeptAsStored) {
    // This parse only builds a valid record and its part files. The test then changes both by hand
    // to reach a state that the parser does not leave behind itself.
    ASSERT_EQ(parseText(multipart({"Content-Type: text/plain\r\n\r\nbody", "Content-Type: text/html\r\n\r\nx"})).result,
              0);
    MessageRecord &parsed = record();
    const int html = qp::record::get(parsed.Fields.PartCount) - 1;
    // Headers are entry 0, the text body 1 and the HTML part 2. The same number appears in the
    // warning expected at the end, so a change in the numbering should stop the test here.
    ASSERT_EQ(html, 2);
    parsed.Parts[html]->Kind = 10; // HTML still in Base64
    {
        // Truncating replaces the body the parser stored, and the kind set above must agree with
        // the new content. The inner block closes the stream, so the bytes are on disk before the
        // decoding pass opens the file.
        std::ofstream file(partFilePath(workDir(), parsed, html), std::ios::binary | std::ios::trunc);
        file << "PHA+aGk8L3A+\r\n";
    }
    // A directory that already has the work file's name makes opening it for writing fail, which
    // forces the failure without touching permissions.
    std::filesystem::create_directory(workDir() + "base64.tmp"); // the decoder's work file cannot be made
    // The pass still returns 0: one part that cannot be decoded is a warning and does not fail the
    // message.
    ASSERT_EQ(DecodePartFiles(&parsed, workDir().c_str()), 0);
    // The record is read again because the pass changes the part's kind, and the parse result
    // above was taken before that.
    ParsedMessage m = readRecord(parsed, 0, workDir());
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].kind, PartAttachment);
    // The stored bytes come back unchanged, with their line break, so nothing of the part is lost
    // when it can't be decoded.
    EXPECT_EQ(parts[1].data, "PHA+aGk8L3A+\r\n");
    EXPECT_TRUE(job().logHas("QP Warning: part 2 (Message Text) cannot be decoded from base64; it is kept as stored, "
                             "as an attachment"));
}

struct NestingCase {
    const char *label;
    bool inMultiparts; // each level a part of a multipart, else the whole body
};

void PrintTo(const NestingCase &row, std::ostream *os) { *os << row.label; }

class DeepNestingTest : public FidelityTest, public ::testing::WithParamInterface<NestingCase> {};

TEST_P(DeepNestingTest, KeepsTheDeepestLevelsAsAnAttachment) {
    // 60 levels of forwarded messages.
    std::string text = "Subject: level 60\r\n\r\nbottom text\r\n";
    // The text is built from the inside out: level 60 is the plain message at the bottom, and each
    // turn wraps what exists so far, so the last turn makes level 0 the outermost message.
    for (int level = 59; level >= 0; --level) {
        // The closing Z is what makes this hold: without it "L5" would be the start of "L59", and
        // a delimiter line of level 59 could be taken for one of level 5.
        const std::string boundary = "L" + std::to_string(level) + "Z"; // none a prefix of another
        // Both shapes must stop at the same depth, which shows that the multiparts between the
        // messages do not count as levels.
        if (GetParam().inMultiparts)
            text = "Subject: level " + std::to_string(level) + "\r\nContent-Type: multipart/mixed; boundary=\"" +
                   boundary + "\"\r\n\r\n--" + boundary + "\r\nContent-Type: message/rfc822\r\n\r\n" + text + "\r\n--" +
                   boundary + "--\r\n";
        else
            text = "Subject: level " + std::to_string(level) + "\r\nContent-Type: message/rfc822\r\n\r\n" + text;
    }
    ParsedMessage m = parseText(text);
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(m.subject, "level 0");
    EXPECT_TRUE(job().logHas("QP Warning: too many nested messages in RFC-822 data; a message below depth 30 is "
                             "kept as the attachment Message.eml"));
    std::vector<ParsedPart> parts = m.contentParts();
    // The levels in between hold nothing but the next message, so the attachment is the only
    // content part there is.
    ASSERT_EQ(parts.size(), 1u);
    // Level 30 is the deepest message still parsed. The one inside it, level 31, is kept whole as
    // its attachment, so the part is listed at depth 30.
    EXPECT_EQ(parts[0].depth, 30);
    EXPECT_EQ(parts[0].kind, PartAttachment);
    EXPECT_EQ(parts[0].name, "Message.eml");
    // The attachment holds the levels below, down to the last one's text.
    EXPECT_EQ(parts[0].data.rfind("Subject: level 31\r\n", 0), 0u) << parts[0].data.substr(0, 40);
    // Finding the innermost header and text shows that the levels below the limit were neither cut
    // off nor changed on the way down.
    EXPECT_NE(parts[0].data.find("Subject: level 60\r\n\r\nbottom text"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepNestingTest,
                         ::testing::Values(NestingCase{"InMultiparts", true}, NestingCase{"AsWholeBodies", false}),
                         [](const ::testing::TestParamInfo<NestingCase> &info) {
                             return std::string(info.param.label);
                         });

} // namespace
} // namespace qp::toolkit::test
