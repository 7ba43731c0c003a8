// The attachment reader's answers read from their stored form: a chunk
// answer and an attached item's answer give the same data and the same
// rendering however the answer was cut into received blocks, a chunk whose
// last Base64 group is broken says so, and lines longer than the readers'
// buffers are passed over without their rest being read as tags.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "connectors/groupwise-ws/attachment_fetch.h"
#include "connectors/groupwise-ws/embedded_item.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/kit/xml_line_layout.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {
namespace {

// `xml` laid out as if it arrived in two blocks split at `split`.
void writeSplitAnswer(const std::string &path, const std::string &xml, std::size_t split) {
    // One layout object takes both pieces, because it has to remember where the first one stopped.
    // A fresh object for the second piece would take the rest of a cut tag for text. Both calls
    // append to the same string.
    connector::XmlLineLayout layout;
    std::string out;
    layout.layOut(std::string_view(xml).substr(0, split), out);
    layout.layOut(std::string_view(xml).substr(split), out);
    qp::test::writeFile(path, out);
}

// The part says length 11 whatever `base64` holds. "Hi" and the empty part are still not broken,
// so a length that differs does not count as breakage.
std::string chunkAnswerXml(const std::string &base64, const std::string &before = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getAttachmentResponse>" +
           before + "<gwm:part length=\"11\" offset=\"0\">" + base64 +
           "</gwm:part><gwm:status><gwt:code>0</gwt:code></gwm:status></gwm:getAttachmentResponse></SOAP-ENV:Body>"
           "</SOAP-ENV:Envelope>";
}

struct ReadBack {
    ChunkAnswer answer;
    std::string bytes;
};

ReadBack readBack(const std::string &answerPath, const std::string &outPath) {
    ReadBack result;
    std::FILE *answer = std::fopen(answerPath.c_str(), "rb");
    std::FILE *out = std::fopen(outPath.c_str(), "wb");
    // The answer is read from its stored file and the decoded bytes go straight to `out`; the
    // result holds only what was learned about the answer.
    result.answer = readChunkAnswer(answer, out, false, nullptr);
    std::fclose(answer);
    // Closed before the file is read back, as bytes still in the stream's buffer would be missing.
    std::fclose(out);
    result.bytes = qp::test::readFile(outPath);
    return result;
}

TEST(GwsChunkAnswers, EveryBlockBoundaryGivesTheSameBytes) {
    qp::test::EngineJob job;
    const std::string xml = chunkAnswerXml("SGVsbG8gd29ybGQ=");
    // Runs from 0 to the full size inclusive. At both ends one piece is empty and the answer
    // arrives whole.
    for (std::size_t split = 0; split <= xml.size(); ++split) {
        writeSplitAnswer(job.workDir() + "base64.tmp", xml, split);
        const ReadBack back = readBack(job.workDir() + "base64.tmp", job.workDir() + "out.bin");
        // ASSERT stops at the first bad split, where EXPECT would repeat the same failure for
        // hundreds of others.
        ASSERT_EQ(back.bytes, "Hello world") << "split at " << split;
        ASSERT_TRUE(back.answer.hadPart);
        ASSERT_FALSE(back.answer.broken);
    }
}

TEST(GwsChunkAnswers, BadAnswers) {
    qp::test::EngineJob job;
    const std::string path = job.workDir() + "base64.tmp", out = job.workDir() + "out.bin";
    struct Case {
        const char *name;
        std::string xml;
        bool hadPart;
        int code;
        bool broken;
        const char *bytes;
    };
    // Far longer than a line buffer, so the value is read in several pieces. What follows it looks
    // like a part holding QUJD, which is "ABC": if a later piece were taken for a tag, those bytes
    // would appear in place of "Hi".
    const std::string longValue(30'000, 'Q');
    // The 14 characters of the broken case are three whole groups and two characters over. The
    // groups give 9 bytes, "Hello wor", which are kept; the code is still 0, so `broken` alone
    // tells that data is missing.
    const Case cases[] = {
        {"broken last group", chunkAnswerXml("SGVsbG8gd29ybG"), true, 0, true, "Hello wor"},
        {"no part",
         "<gwm:getAttachmentResponse><gwm:status><gwt:code>0</gwt:code></gwm:status>"
         "</gwm:getAttachmentResponse>",
         false, 0, false, ""},
        {"a code",
         "<gwm:getAttachmentResponse><gwm:status><gwt:code>53505</gwt:code></gwm:status>"
         "</gwm:getAttachmentResponse>",
         false, 53505, false, ""},
        // A value longer than the line buffer: its rest is no tag.
        {"a long line before the part",
         chunkAnswerXml("SGk=", "<gwt:description>" + longValue + "&lt;gwm:part&gt;QUJD</gwt:description>"), true, 0,
         false, "Hi"},
        {"an empty part", chunkAnswerXml(""), true, 0, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A split at the end means one block, as these cases are about content and not about
        // boundaries.
        writeSplitAnswer(path, c.xml, c.xml.size());
        const ReadBack back = readBack(path, out);
        EXPECT_EQ(back.answer.hadPart, c.hadPart);
        EXPECT_EQ(back.answer.code, c.code);
        EXPECT_EQ(back.answer.broken, c.broken);
        EXPECT_EQ(back.bytes, c.bytes);
    }
}

// Has an escaped subject, both kinds of recipient and a body with a bare line feed, so a split can
// fall inside each of them.
const char *const kItemAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope><SOAP-ENV:Body><gwm:getItemResponse>"
    "<gwm:item xsi:type=\"gwt:Appointment\"><gwt:id>R1</gwt:id><gwt:delivered>2021-07-04T08:30:00Z</gwt:delivered>"
    "<gwt:subject>Plan &amp; review</gwt:subject><gwt:distribution><gwt:from><gwt:displayName>Bob Stone"
    "</gwt:displayName><gwt:email>bob@example.org</gwt:email></gwt:from><gwt:recipients><gwt:recipient>"
    "<gwt:displayName>Ann</gwt:displayName><gwt:email>ann@example.org</gwt:email><gwt:distType>TO</gwt:distType>"
    "</gwt:recipient><gwt:recipient><gwt:displayName>Cy</gwt:displayName><gwt:email>cy@example.org</gwt:email>"
    "<gwt:distType>CC</gwt:distType></gwt:recipient></gwt:recipients></gwt:distribution><gwt:message>"
    "<gwt:part contentType=\"text/plain\" length=\"11\">bGluZSAxCmxpbmUgMg==</gwt:part></gwt:message>"
    "<gwt:startDate>2021-07-06T14:00:00Z</gwt:startDate></gwm:item><gwm:status><gwt:code>0</gwt:code>"
    "</gwm:status></gwm:getItemResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

TEST(GwsEmbeddedItems, EveryBlockBoundaryGivesTheSameRendering) {
    qp::test::EngineJob job;
    GwsState state;
    state.session.workDir = job.workDir();
    // The date comes from gwt:delivered and the appointment date from gwt:startDate. The reference
    // in the subject is resolved, and the body's single line feed becomes CR LF.
    const std::string expected = "Attached appointment:\r\n\r\nSubject: Plan & review\r\nFrom: Bob Stone "
                                 "<bob@example.org>\r\nTo: Ann <ann@example.org>\r\ncc: Cy <cy@example.org>\r\n"
                                 "Date: Sun, 04 Jul 2021 08:30:00\r\nAppointment Date: Tue, 06 Jul 2021 14:00:00\r\n"
                                 "\r\nline 1\r\nline 2\r\n";
    const std::string xml = kItemAnswer;
    for (std::size_t split = 0; split <= xml.size(); ++split) {
        writeSplitAnswer(job.workDir() + "base64.tmp", xml, split);
        // A new record for each split, so nothing read at one boundary can fill a gap left at the
        // next.
        auto nested = std::make_unique<MessageRecord>();
        std::memset(nested.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(nested.get());
        // The message number is part of the names of the record's part files.
        nested->Fields.MessageNumber = 1;
        ASSERT_TRUE(ParseEmbeddedMessage(state, *nested, job.workDir() + "base64.tmp"));
        std::FILE *out = std::fopen((job.workDir() + "rendered.txt").c_str(), "wb");
        renderEmbeddedItem(state, *nested, "Attached appointment:", false, out);
        std::fclose(out);
        EXPECT_EQ(record::get(nested->Fields.MsgUnRead), 1);
        (void)com_Deallocate(nested.get(), job.workDir().c_str());
        // Read after the stream is closed; before that the end of the text may still be in its
        // buffer.
        ASSERT_EQ(qp::test::readFile(job.workDir() + "rendered.txt"), expected) << "split at " << split;
    }
}

} // namespace
} // namespace qp::gws::test
