// Messages that used to come back wrong after a trip through the parser and
// the builder, one row each: a message is parsed, built again and read
// back by the parser and by Python's email package, which must find a
// valid structure (no defect) and the same content.
//  - a forwarded message without an Importance header gets none (a nested
//    record starts as a reset record, Importance normal);
//  - no multipart without a part: an empty multipart becomes one empty
//    text part, a message of attachments alone is multipart/mixed with
//    them alone;
//  - a body with a line too long for 7-bit data goes out encoded with its
//    lines as they are;
//  - no From or Sender line for a message without a sender;
//  - attachments take their media type from the file-name extension;
//  - a message forwarded as an attachment goes out as message/rfc822,
//    unencoded.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "toolkit/tests/built_message.h"
#include "toolkit/tests/email_oracle.h"

namespace qp::toolkit::test {
namespace {

std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

const std::string kHeaders = "From: Ann <ann@example.org>\nTo: bob@example.org\nSubject: trip\n"
                             "Date: Tue, 05 Mar 2024 09:00:00 +0000\nMessage-ID: <outer@example.org>\n"
                             "MIME-Version: 1.0\n";

std::string mixed(const std::string &parts) {
    return crlf(kHeaders + "Content-Type: multipart/mixed; boundary=\"B\"\n\n" + parts + "--B--\n");
}

const std::string kInner = "From: Cy <cy@example.org>\nTo: ann@example.org\nSubject: inner one\n"
                           "Date: Mon, 04 Mar 2024 08:00:00 +0000\nMessage-ID: <inner.1@example.org>\n"
                           "Content-Type: text/plain; charset=utf-8\n\ninner text\n";
const std::string kUrgentInner = "From: Dee <dee@example.org>\nSubject: inner two\nImportance: High\n"
                                 "Message-ID: <inner.2@example.org>\n\nurgent text\n";

// A 20 KB line: HTML without a line break, with UTF-8 text and tags.
std::string longHtmlLine() {
    std::string line = "<html><body>";
    while (line.size() < 20000)
        line += "<p class=\"c\">caf\xC3\xA9 ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t</p><o:p></o:p>";
    return line + "</body></html>";
}

// Attachments sent as application/octet-stream, as a record without a
// media type writes them.
std::string octetAttachment(const std::string &name, const std::string &data) {
    return "--B\nContent-Type: application/octet-stream; name=\"" + name +
           "\"\nContent-Disposition: attachment; filename=\"" + name + "\"\n\n" + data + "\n";
}

struct Built {
    ParsedMessage source;
    std::vector<int> sourceNestedImportance, backNestedImportance;
    std::string text; // the built message
    ParsedMessage back;
    OracleMessage oracle;
};

struct FidelityCase {
    const char *label;
    std::string message;
    std::function<void(const Built &)> check;
};

void PrintTo(const FidelityCase &row, std::ostream *os) { *os << row.label; }

// The Importance of each nested record, depth first.
void collectNestedImportance(const MessageRecord &record, std::vector<int> &out) {
    for (int i = 0; i < record.Fields.PartCount && i < RecordPartSlots; ++i) {
        const PartRecord *part = record.Parts[i];
        if (part && part->Kind == PartEmbedded && part->SubMessage) {
            out.push_back(record::get(part->SubMessage->Fields.Importance));
            collectNestedImportance(*part->SubMessage, out);
        }
    }
}

class BuilderFidelityTest : public BuilderTest, public ::testing::WithParamInterface<FidelityCase> {};

TEST_P(BuilderFidelityTest, ComesBackAsSentAndValid) {
    const FidelityCase &row = GetParam();
    settings().TextWithHtml = true;
    Built b;
    b.source = parseText(row.message);
    ASSERT_EQ(b.source.result, 0);
    collectNestedImportance(record(), b.sourceNestedImportance);
    b.text = build();
    b.back = parsePath(builtPath());
    ASSERT_EQ(b.back.result, 0);
    collectNestedImportance(record(), b.backNestedImportance);
    b.oracle = runOracle("message", {builtPath()})[builtPath()];
    EXPECT_EQ(b.oracle.defects, std::vector<std::string>{}) << b.text.substr(0, 3000);
    // Python and the parser read the same content from the built message.
    EXPECT_EQ(leafDifferences(b.oracle.leaves, b.back.contentParts()), std::vector<std::string>{});
    row.check(b);
}

std::vector<std::string> leafTypes(const OracleMessage &m) {
    std::vector<std::string> out;
    for (const OracleLeaf &leaf : m.leaves)
        out.push_back(leaf.type);
    return out;
}

const std::string kSeedBoundary = std::string(MigratedMarkerBoundary) + "/1";

INSTANTIATE_TEST_SUITE_P(
    Cases, BuilderFidelityTest,
    ::testing::Values(
        FidelityCase{"ForwardedMessagesKeepTheirImportance",
                     mixed("--B\nContent-Type: text/plain\n\nsee below\n--B\nContent-Type: message/rfc822\n\n" +
                           kInner + "--B\nContent-Type: message/rfc822\n\n" + kUrgentInner),
                     [](const Built &b) {
                         // Normal, and high where the message said so.
                         EXPECT_EQ(b.sourceNestedImportance, (std::vector<int>{1, 2}));
                         EXPECT_EQ(b.backNestedImportance, (std::vector<int>{1, 2}));
                         // Only the message that had one carries an Importance line.
                         EXPECT_EQ(occurrences(b.text, "Importance:"), 1) << b.text;
                         EXPECT_EQ(occurrences(b.text, "Importance: High\r\n"), 1);
                         ASSERT_EQ(b.oracle.messages.size(), 2u);
                         EXPECT_EQ(b.oracle.messages[0].messageId, "<inner.1@example.org>");
                         EXPECT_EQ(b.oracle.messages[1].messageId, "<inner.2@example.org>");
                     }},
        FidelityCase{"EmptyMultipartBecomesOneEmptyTextPart",
                     crlf(kHeaders + "Content-Type: multipart/mixed; boundary=\"B\"\n\n--B--\n"),
                     [](const Built &b) {
                         EXPECT_EQ(b.back.contentParts().size(), 0u);
                         EXPECT_EQ(leafTypes(b.oracle), std::vector<std::string>{"text/plain"});
                         ASSERT_EQ(b.oracle.leaves.size(), 1u);
                         EXPECT_EQ(b.oracle.leaves[0].bytes, "");
                     }},
        FidelityCase{"ForwardedMessageAloneIsMixedWithItAlone", mixed("--B\nContent-Type: message/rfc822\n\n" + kInner),
                     [](const Built &b) {
                         EXPECT_EQ(b.text.find("multipart/related"), std::string::npos);
                         // The forwarded message's own alternative part only.
                         EXPECT_EQ(occurrences(b.text, "multipart/alternative"), 1);
                         EXPECT_NE(b.text.find("Content-Type: multipart/mixed;"), std::string::npos);
                         ASSERT_EQ(b.oracle.messages.size(), 1u);
                         EXPECT_EQ(b.oracle.messages[0].subject, "inner one");
                         EXPECT_EQ(leafTypes(b.oracle), std::vector<std::string>{"text/plain"});
                     }},
        FidelityCase{"LongLinesOfEncodedBodiesAreKept",
                     mixed("--B\nContent-Type: text/plain; charset=utf-8\n\n" + std::string(1200, 'x') +
                           " caf\xC3\xA9 " + std::string(12000, 'y') +
                           "\n--B\nContent-Type: text/html; charset=utf-8\n\n" + longHtmlLine() + "\n"),
                     [](const Built &b) {
                         ASSERT_EQ(b.oracle.leaves.size(), 2u);
                         EXPECT_EQ(b.oracle.leaves[0].encoding, "base64");
                         EXPECT_EQ(normalizedText(b.oracle.leaves[0].bytes),
                                   std::string(1200, 'x') + " caf\xC3\xA9 " + std::string(12000, 'y'));
                         EXPECT_EQ(b.oracle.leaves[1].encoding, "base64");
                         // The line arrives whole: no line break inside it.
                         EXPECT_EQ(normalizedText(withoutMetaLine(b.oracle.leaves[1].bytes)), longHtmlLine());
                     }},
        FidelityCase{"NoSenderWritesNoFromLine",
                     crlf("To: bob@example.org\nSubject: nobody\nDate: Tue, 05 Mar 2024 09:00:00 +0000\n\ntext\n"),
                     [](const Built &b) {
                         for (const std::string &line : headerLines(b.text)) {
                             EXPECT_FALSE(line.starts_with("From:")) << line;
                             EXPECT_FALSE(line.starts_with("Sender:")) << line;
                         }
                         EXPECT_FALSE(b.oracle.field("From").has_value());
                         EXPECT_FALSE(b.oracle.field("Sender").has_value());
                         EXPECT_EQ(b.back.senderAddress, "");
                         EXPECT_EQ(b.back.senderName, "");
                         EXPECT_EQ(b.back.subject, "nobody");
                     }},
        FidelityCase{"AttachmentsTakeTheTypeOfTheirExtension",
                     mixed("--B\nContent-Type: text/plain\n\nfiles\n" + octetAttachment("report.pdf", "%PDF-1.4") +
                           octetAttachment("logo.png", "PNGDATA") + octetAttachment("letter.docx", "PK\x03\x04") +
                           octetAttachment("invite.ics", "BEGIN:VCALENDAR") + octetAttachment("README", "plain") +
                           octetAttachment("SCAN.PDF", "%PDF-1.7") + octetAttachment("smime.p7s", "signature") +
                           octetAttachment("notes.eml", "not a message")),
                     [](const Built &b) {
                         EXPECT_EQ(leafTypes(b.oracle),
                                   (std::vector<std::string>{
                                       "text/plain", "application/pdf", "image/png",
                                       "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                                       "text/calendar", "application/octet-stream", "application/pdf",
                                       "application/x-pkcs7-signature", "application/octet-stream"}));
                         std::vector<std::string> names;
                         for (const ParsedPart &p : b.back.contentParts())
                             names.push_back(p.name);
                         EXPECT_EQ(names, (std::vector<std::string>{"Message Text", "report.pdf", "logo.png",
                                                                    "letter.docx", "invite.ics", "README", "SCAN.PDF",
                                                                    "smime.p7s", "notes.eml"}));
                         EXPECT_EQ(b.back.contentParts()[4].data, "BEGIN:VCALENDAR");
                     }},
        FidelityCase{"MessageForwardedAsAttachmentIsAMessageAgain",
                     mixed("--B\nContent-Type: text/plain\n\nforwarded\n--B\nContent-Type: message/rfc822\n"
                           "Content-Disposition: attachment; filename=\"fwd.eml\"\n\n" +
                           kInner +
                           "--B\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\n"
                           "Subject: Gr\xC3\xBC\xC3\x9F"
                           "e\nMessage-ID: <inner.3@example.org>\n\nraw UTF-8\n" +
                           "--B\nContent-Type: message/rfc822\nContent-Disposition: attachment\n\n"
                           "Subject: built here before\n"
                           "Content-Type: multipart/mixed; boundary=\"" +
                           kSeedBoundary + "\"\n\n--" + kSeedBoundary + "\nContent-Type: text/plain\n\nold\n--" +
                           kSeedBoundary + "--\n"),
                     [](const Built &b) {
                         // The first two go out as messages, unencoded; the
                         // third holds the builder's own delimiter line and
                         // stays an attachment in base64.
                         EXPECT_NE(b.text.find("Content-type: message/rfc822;\r\n  name=\"Message.eml\"\r\n"
                                               "Content-Transfer-Encoding: 7bit\r\n"),
                                   std::string::npos);
                         EXPECT_NE(b.text.find("Content-Transfer-Encoding: 8bit\r\n"), std::string::npos);
                         EXPECT_EQ(occurrences(b.text, "message/rfc822"), 2);
                         ASSERT_EQ(b.oracle.messages.size(), 2u);
                         EXPECT_EQ(b.oracle.messages[0].subject, "inner one");
                         EXPECT_EQ(b.oracle.messages[0].from, "Cy <cy@example.org>");
                         EXPECT_EQ(b.oracle.messages[0].messageId, "<inner.1@example.org>");
                         EXPECT_EQ(b.oracle.messages[1].messageId, "<inner.3@example.org>");
                         // The parser keeps each as the attachment it was,
                         // byte for byte.
                         std::vector<ParsedPart> was = b.source.contentParts(), is = b.back.contentParts();
                         ASSERT_EQ(was.size(), 4u);
                         ASSERT_EQ(is.size(), 4u);
                         for (std::size_t i = 1; i < 4; ++i) {
                             EXPECT_EQ(is[i].name, "Message.eml");
                             EXPECT_EQ(is[i].data, was[i].data) << i;
                         }
                     }}),
    [](const ::testing::TestParamInfo<FidelityCase> &info) { return std::string(info.param.label); });

} // namespace
} // namespace qp::toolkit::test
