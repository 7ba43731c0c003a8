// The toolkit parser with the Google connector's settings: the four that
// follow job switches (/D81 raw copy, /D253 meta charset off, /LSUB
// subject line and skip-subjects test, /ATTACHDIR) and the optional
// behaviours that are off in every job, one message per case.
#include <gtest/gtest.h>

#include <functional>

#include "connectors/google/gmail_reader.h"
#include "connectors/google/switches.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::google {
namespace {

using toolkit::test::ParsedMessage;
using toolkit::test::ParsedPart;

// The headers shared by the cases, without a Subject, which each case adds itself. It ends in a
// line break, so further headers can be appended directly.
const char *const kHead = "From: Bob <bob@example.org>\r\nTo: ann@example.org\r\n"
                          "Date: Mon, 01 Jun 2020 10:00:00 +0000\r\n";

// `headers` must end with its own line break; the one added here is the empty line that separates
// headers from body.
std::string message(const std::string &headers, const std::string &body) {
    return std::string(kHead) + headers + "\r\n" + body;
}

// Embedded messages nested `depth` levels deep inside multipart bodies.
std::string nested(int depth) {
    std::string text = "Subject: innermost\r\n\r\nbottom\r\n";
    // Builds from the inside out, so the last pass produces level 1, the outermost. With depth 2,
    // level 2 wraps the innermost message and level 1 wraps that. Each level has its own boundary,
    // so that a closing line ends only its own multipart.
    for (int level = depth; level > 0; --level) {
        const std::string boundary = "b" + std::to_string(level);
        text = "Subject: level " + std::to_string(level) +
               "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
               "boundary=\"" +
               boundary + "\"\r\n\r\n--" + boundary + "\r\nContent-Type: message/rfc822\r\n\r\n" + text + "\r\n--" +
               boundary + "--\r\n";
    }
    // Only the outermost message gets the sender, recipient and date; the embedded ones carry
    // little more than a subject.
    return std::string(kHead) + text;
}

// The pointer refers into the message's own list, so it is valid only as long as that message
// lives and its parts are not changed. Callers must check for null.
const ParsedPart *partNamed(const ParsedMessage &m, const std::string &name) {
    for (const ParsedPart &p : m.parts)
        if (p.name == name)
            return &p;
    return nullptr;
}
// Only parts at depth 0 count, so a body inside an embedded message is not mistaken for the
// message's own. In the cases below kind 1 is the plain text body and kind 9 the HTML one.
const ParsedPart *partOfKind(const ParsedMessage &m, int kind) {
    for (const ParsedPart &p : m.parts)
        if (p.kind == kind && p.depth == 0)
            return &p;
    return nullptr;
}

struct ParserCase {
    const char *name;
    const char *switches; // the job's parameters
    std::string text;
    int result;
    std::function<void(const ParsedMessage &, const qp::test::EngineJob &)> check;
};

// Supplies the case's switches to the base fixture's job and keeps the skip-subjects file. The
// file lies in a temporary folder whose path is known only at run time, so the table holds a
// placeholder that jobParameters replaces.
class GoogleParserSettings : public toolkit::test::ParserTest, public ::testing::WithParamInterface<ParserCase> {
protected:
    GoogleParserSettings() { qp::test::writeFile(skipList_.file("skipsubs.txt"), "Secret\r\n"); }
    // "SKIPLIST" in a case's switches names the skip-subjects file.
    std::string jobParameters() const override {
        std::string parameters = GetParam().switches;
        const std::size_t at = parameters.find("SKIPLIST");
        // The 8 is the length of the placeholder. Cases without it pass their switches on
        // unchanged.
        if (at != std::string::npos)
            parameters.replace(at, 8, skipList_.file("skipsubs.txt"));
        return parameters;
    }
    qp::test::TempDir skipList_;
};

TEST_P(GoogleParserSettings, ParseAsTheConnectorSetsThem) {
    const ParserCase &c = GetParam();
    // The order matters: defaults first, then the job's switches over them, and only then the
    // parser settings derived from the result. The parse must come after that, or it would run
    // with other settings.
    GoogleSwitches switches = defaultSwitches();
    ReadSwitches(switches);
    toolkit::toolkitState().settings.RecipientLimit = 0;
    applyParserSettings(switches);
    const ParsedMessage m = parseText(c.text);
    EXPECT_EQ(m.result, c.result);
    if (c.check)
        c.check(m, job());
}

// The header says UTF-8 and the meta tag windows-1252, so the charset that the parser reports
// tells which one it followed. These strings are built at start-up in the order they are defined,
// so they must stay above kCases, which copies them.
const std::string kHtmlMeta =
    message("Subject: meta\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=UTF-8\r\n",
            "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
            "</head><body>x</body></html>\r\n");
// The subject contains the fixture's only skip entry, "Secret". Both /LSUB cases use this message,
// so the switch alone decides whether it is skipped.
const std::string kSecret = message("Subject: Secret plans\r\n", "text\r\n");

const ParserCase kCases[] = {
    {"SpamStatusIsConverted", "", message("Subject: offer\r\nX-Spam-Status: Yes\r\nX-Spam-Flag: YES\r\n", "x\r\n"), 0,
     [](const ParsedMessage &m, const qp::test::EngineJob &) { EXPECT_EQ(m.recipients.size(), 1u); }},
    {"CalendarMessageIsConverted", "",
     message("Subject: meeting\r\nMIME-Version: 1.0\r\nContent-Type: text/calendar; method=REQUEST\r\n",
             "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"),
     0, [](const ParsedMessage &m, const qp::test::EngineJob &) { EXPECT_NE(partNamed(m, "event.ics"), nullptr); }},
    {"MozillaDeletedIsSkipped", "", message("Subject: gone\r\nX-Mozilla-Status: 0009\r\n", "x\r\n"), 1,
     [](const ParsedMessage &, const qp::test::EngineJob &job) {
         EXPECT_TRUE(job.logHas("QP Warning: skipping deleted message"));
     }},
    {"UuencodedBlockStaysText", "", message("Subject: uu\r\n", "see\r\nbegin 644 a.txt\r\n#86)C\r\n`\r\nend\r\n"), 0,
     [](const ParsedMessage &m, const qp::test::EngineJob &) {
         const ParsedPart *body = partOfKind(m, 1);
         ASSERT_NE(body, nullptr);
         // The block's opening line is still in the body, so it was not taken out as an
         // attachment.
         EXPECT_NE(body->data.find("begin 644"), std::string::npos);
     }},
    {"HtmlWithQuestionMarksStays", "",
     message("Subject: q\r\nMIME-Version: 1.0\r\nContent-Type: text/html\r\n", "<p>\?\?\?\?</p>\r\n"), 0,
     [](const ParsedMessage &m, const qp::test::EngineJob &) { EXPECT_NE(partOfKind(m, 9), nullptr); }},
    {"QuotedPrintableUmlautKeepsItsCharset", "",
     message("Subject: qp\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-8859-15\r\n"
             "Content-Transfer-Encoding: quoted-printable\r\n",
             "K=E4se\r\n"),
     0,
     [](const ParsedMessage &m, const qp::test::EngineJob &) {
         const ParsedPart *body = partOfKind(m, 1);
         ASSERT_NE(body, nullptr);
         // The byte E4 is "ä" in ISO-8859-15 and arrives as the UTF-8 pair C3 A4, so the text has
         // been converted by the time it is handed over.
         EXPECT_NE(body->data.find("K\xC3\xA4se"), std::string::npos) << body->charset;
         EXPECT_NE(body->charset, "ISO-8859-1");
     }},
    {"RawCopyUnderD81", "/D81", message("Subject: raw\r\n", "body\r\n"), 0,
     [](const ParsedMessage &m, const qp::test::EngineJob &) {
         ASSERT_GE(m.parts.size(), 2u);
         EXPECT_EQ(m.parts[0].name, "Internet Headers.txt");
         EXPECT_EQ(m.parts[1].name, "RAWRFC.dat");
         // The copy must equal the whole input byte for byte, headers included.
         EXPECT_EQ(m.parts[1].data, message("Subject: raw\r\n", "body\r\n"));
     }},
    {"NoRawCopyWithoutD81", "", message("Subject: raw\r\n", "body\r\n"), 0,
     [](const ParsedMessage &m, const qp::test::EngineJob &) {
         // ASSERT rather than EXPECT, since the next lines index the second part.
         ASSERT_GE(m.parts.size(), 2u);
         EXPECT_NE(m.parts[1].name, "RAWRFC.dat");
         EXPECT_EQ(m.parts[1].kind, 1);
     }},
    {"MetaCharsetTakenWithoutD253", "", kHtmlMeta, 0,
     [](const ParsedMessage &m, const qp::test::EngineJob &) {
         const ParsedPart *html = partOfKind(m, 9);
         ASSERT_NE(html, nullptr);
         EXPECT_TRUE(equalsNoCase(html->charset, "windows-1252")) << html->charset;
     }},
    {"MetaCharsetIgnoredUnderD253", "/D253", kHtmlMeta, 0,
     [](const ParsedMessage &m, const qp::test::EngineJob &) {
         const ParsedPart *html = partOfKind(m, 9);
         ASSERT_NE(html, nullptr);
         EXPECT_TRUE(equalsNoCase(html->charset, "UTF-8")) << html->charset;
     }},
    {"NoSubjectLineOrSkipWithoutLsub", "/SKIPSUBS^SKIPLIST", kSecret, 0,
     [](const ParsedMessage &, const qp::test::EngineJob &job) { EXPECT_EQ(job.logLineStarting("RFC subject:"), ""); }},
    {"SubjectLineAndSkipUnderLsub", "/LSUB^/SKIPSUBS^SKIPLIST", kSecret, 1,
     [](const ParsedMessage &, const qp::test::EngineJob &job) {
         // The date is taken from the message's Date header and written month first: 01 Jun 2020
         // becomes 6/1/2020.
         EXPECT_EQ(job.logLineStarting("RFC subject:"), "RFC subject: Secret plans; Date=6/1/2020 10:00");
         EXPECT_TRUE(job.logHas("QP Info: message skipped due to /SKIPSUBS"));
     }},
    {"ThirtyNestedLevelsParse", "", nested(30), 0,
     [](const ParsedMessage &, const qp::test::EngineJob &job) {
         // An empty answer means that no log line starts so. Together with the next case this
         // fixes the limit: 30 levels pass without the warning, while 31 give it and still return
         // 0.
         EXPECT_EQ(job.logLineStarting("QP Warning: too many nested"), "");
     }},
    // The toolkit keeps a message nested deeper than its limit whole rather
    // than failing the item.
    {"ThirtyOneNestedLevelsAreKept", "", nested(31), 0,
     [](const ParsedMessage &, const qp::test::EngineJob &job) {
         EXPECT_NE(job.logLineStarting("QP Warning: too many nested"), "");
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, GoogleParserSettings, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::google
