// Parse_RFC822_Msg on small messages: header fields and flags, skipped
// messages, charsets, the date fallback, body kinds and part names, nested
// messages, mail-store conventions, and the parser's safe forms.
#include "toolkit/rfc822_parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "qp/migrated_marker.h"
#include "toolkit/tests/parsed_message.h"

namespace qp::toolkit::test {
namespace {

// A message: header lines, a blank line, the body; lines end in CR LF.
std::string message(std::initializer_list<std::string> headers, const std::string &body) {
    // The blank line goes in even when the body is empty, and the body is added as it stands, so a
    // caller gives its line ends itself: message({"Subject: s"}, "x\r\n") is "Subject:
    // s\r\n\r\nx\r\n".
    std::string text;
    for (const std::string &header : headers)
        text += header + "\r\n";
    return text + "\r\n" + body;
}

// A multipart/mixed message with boundary "B" around the given parts (each
// its header lines, a blank line and its body).
std::string multipart(std::initializer_list<std::string> headers, std::initializer_list<std::string> parts) {
    // Text before the first boundary belongs to no part. The part counts that the tests expect
    // leave no room for it, so a parser that delivered the preamble would fail them.
    std::string body = "preamble\r\n";
    // The CR LF after each part shows up in the expected data: a part given as "after" comes back
    // as "after\r\n". Base64 parts do not show it, because the decoded bytes end with the coded
    // text.
    for (const std::string &part : parts)
        body += "--B\r\n" + part + "\r\n";
    body += "--B--\r\n";
    // These three lines come before the caller's headers, so a caller that passes its own
    // "Subject:" makes a message with two. ContentIdsAndNames relies on the later one being taken.
    std::string text = "From: a@example.com\r\nSubject: parts\r\nDate: Tue, 11 Jun 2002 10:30:40 +0000\r\n";
    for (const std::string &header : headers)
        text += header + "\r\n";
    return text + "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n" + body;
}

using ParseTest = ClockedParserTest;

// ---- Header fields and flags ----

struct FieldCase {
    // Becomes the last piece of the test's name, so it must be unique in the list and hold just
    // letters, digits and underscores.
    const char *name;
    // One whole header line without its line end; message() adds that.
    std::string header;
    // Picks the field to compare, so rows about quite different fields can share one test body.
    int (*field)(const ParsedMessage &);
    int expected;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing row would be shown as raw bytes.
void PrintTo(const FieldCase &row, std::ostream *os) { *os << row.name; }

// These readers all return int, whatever the type of the member, so that each fits the one
// function pointer type in FieldCase.
int priority(const ParsedMessage &m) { return m.priority; }
int importance(const ParsedMessage &m) { return m.importance; }
int flagStatus(const ParsedMessage &m) { return m.flagStatus; }
int unread(const ParsedMessage &m) { return m.unread; }
int forwarded(const ParsedMessage &m) { return m.forwarded; }
int replied(const ParsedMessage &m) { return m.replied; }
int migrated(const ParsedMessage &m) { return m.alreadyMigrated; }

// Takes WithParamInterface and not TestWithParam, because ParseTest already brings the
// ::testing::Test base and a second one would make the class ambiguous.
class HeaderFieldTest : public ParseTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(HeaderFieldTest, SetsTheField) {
    const FieldCase &row = GetParam();
    // The row's header comes last, after a valid sender and subject. A row may therefore repeat
    // one of them, as the row with the marker in a second "From:" line does.
    ParsedMessage m = parseText(message({"From: a@example.com", "Subject: s", row.header}, "text\r\n"));
    // A skipped message would leave fields that say nothing about the header, so the row stops
    // here.
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(row.field(m), row.expected);
}

// Priority and importance share a scale of 0 for low, 1 for normal and 2 for high. The follow-up
// text must match exactly: one trailing blank leaves the flag at 0. The three X-PMFLAGS rows give
// the same value and read three different fields from it. MigratedMarkerBoundary is pasted between
// string literals, so it has to stay a macro that expands to a literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderFieldTest,
    ::testing::Values(
        FieldCase{"NormalPriorityStays", "X-Priority: 3", priority, 1},
        FieldCase{"HighPriority", "X-Priority: 1 (Highest)", priority, 2},
        FieldCase{"LowPriority", "X-Priority: 5", priority, 0},
        FieldCase{"UrgentPriority", "Priority: urgent", priority, 2},
        FieldCase{"HighImportance", "Importance: High", importance, 2},
        FieldCase{"LowImportance", "Importance: low", importance, 0},
        FieldCase{"FollowUpFlag", "X-Message-Flag: Follow Up", flagStatus, 2},
        FieldCase{"FollowUpFlagWithTrailingBlank", "X-Message-Flag: Follow Up ", flagStatus, 0},
        FieldCase{"FrenchFollowUpFlag", "X-Message-Flag: Assurer un suivi", flagStatus, 2},
        FieldCase{"MozillaRead", "X-Mozilla-Status: 0001", unread, 0},
        FieldCase{"MozillaUnread", "X-Mozilla-Status: 0000", unread, 1},
        FieldCase{"PmFlagsReadForwardedReplied", "X-PMFLAGS: 3145856", forwarded, 1},
        FieldCase{"PmFlagsReplied", "X-PMFLAGS: 3145856", replied, 1},
        FieldCase{"PmFlagsRead", "X-PMFLAGS: 3145856", unread, 0},
        FieldCase{"MarkerHeader", MigratedMarkerHeader, migrated, 1},
        FieldCase{"MarkerHeaderAnyCase", "x-quorvane-migrated: YES", migrated, 1},
        FieldCase{"MarkerBoundary", "Content-Type: multipart/mixed; boundary=\"" MigratedMarkerBoundary "/1\"",
                  migrated, 1},
        FieldCase{"MarkerInARecipientLine", "To: " MigratedMarkerBoundary "@example.com", migrated, 1},
        // The sender, subject and date lines are taken whatever they hold.
        FieldCase{"MarkerInTheSenderLineDoesNotCount", "From: " MigratedMarkerBoundary "@example.com", migrated, 0},
        FieldCase{"NoMarker", "X-Other: yes", migrated, 0}),
    [](const ::testing::TestParamInfo<FieldCase> &info) { return std::string(info.param.name); });

TEST_F(ParseTest, TakesSenderSubjectIdsAndRecipients) {
    ParsedMessage m = parseText(message({"From: \"Ann Lee\" <ann@example.com>", "To: Bob <bob@example.com>,",
                                         "  carl@example.com", "CC: dora@example.com; Eve <eve@example.com>",
                                         "BCC: fay@example.com", "Subject: Hello", "Message-ID: <id@example.com>",
                                         "Delivered-To: ann@example.com", "Date: Tue, 11 Jun 2002 10:30:40 +0200"},
                                        "text\r\n"));
    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(m.senderName, "Ann Lee");
    EXPECT_EQ(m.senderAddress, "ann@example.com");
    EXPECT_EQ(m.subject, "Hello");
    // The message ID keeps its angle brackets, unlike the content ID of a part, which loses them.
    EXPECT_EQ(m.messageId, "<id@example.com>");
    EXPECT_EQ(m.deliveredTo, "ann@example.com");
    // 10:30:40 at +0200 is 08:30:40 UTC, which is 7200 seconds before the 1023791440 that the same
    // clock time gives at +0000.
    EXPECT_EQ(platform::unixSecondsFromTicks(m.date), 1023784240);
    EXPECT_EQ(m.dateDefaulted, 0);
    // Comparing the whole list checks the order and the kind of each recipient as well as the
    // number of them.
    std::vector<ParsedRecipient> expected = {{RecipTo, "Bob", "bob@example.com"},
                                             {RecipTo, "carl", "carl@example.com"},
                                             {RecipCc, "dora", "dora@example.com"},
                                             {RecipCc, "Eve", "eve@example.com"},
                                             {RecipBcc, "fay", "fay@example.com"}};
    EXPECT_EQ(m.recipients, expected);
}

// The excluded address does not use up the limit: of skip, a, b and c, the first is dropped, a and
// b fill the two places, and c is left out. If skip were counted, b would be missing. The "#R"
// line adds its addresses as CC recipients.
TEST_F(ParseTest, RecipientLimitAndExclusionList) {
    settings().RecipientLimit = 2;
    settings().RecipientExclusionList = {true, {"skip@example.com"}};
    ParsedMessage m =
        parseText(message({"To: skip@example.com, a@example.com", "#R b@example.com, c@example.com"}, "text\r\n"));
    std::vector<ParsedRecipient> expected = {{RecipTo, "a", "a@example.com"}, {RecipCc, "b", "b@example.com"}};
    EXPECT_EQ(m.recipients, expected);
}

TEST_F(ParseTest, Utf8AddressesAreKept) {
    // The charset parameter says UTF-8, so the two bytes of each umlaut must come through
    // unchanged. Converting them from Latin-1 would turn each byte into two.
    ParsedMessage m = parseText(
        message({"From: J\xC3\xB6rg <j\xC3\xB6rg@example.com>",
                 "To: <m\xC3\xBCller@example.com>, <bad\xFC@example.com>", "Content-Type: text/plain; charset=utf-8"},
                "text\r\n"));
    EXPECT_EQ(m.senderName, "J\xC3\xB6rg");
    EXPECT_EQ(m.senderAddress, "j\xC3\xB6rg@example.com");
    ASSERT_EQ(m.recipients.size(), 2u);
    EXPECT_EQ(m.recipients[0].address, "m\xC3\xBCller@example.com");
    EXPECT_EQ(m.recipients[1].address, "bad@example.com"); // a Latin-1 byte is no UTF-8
}

TEST_F(ParseTest, HeaderCharsets) {
    // An encoded word sets the code page; nothing else is converted.
    ParsedMessage koi8 = parseText(message({"From: =?koi8-r?B?8NLJ18XU?= <a@example.com>", "Subject: plain"}, "x\r\n"));
    // 20866 is the Windows code page number of KOI8-R. The expected name is the UTF-8 form, two
    // bytes for each Cyrillic letter.
    EXPECT_EQ(koi8.codePage, 20866);
    EXPECT_EQ(koi8.senderName, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
    // A charset parameter alone: the header texts are converted from it.
    ParsedMessage cp1251 = parseText(message({"From: \xCF\xF0\xE8 <a@example.com>", "Subject: \xCF\xF0\xE8",
                                              "Content-Type: text/plain; charset=windows-1251"},
                                             "x\r\n"));
    // The raw header bytes are not UTF-8 and carry no charset of their own. They can be read just
    // because the later Content-Type line is applied to the sender and subject before it, so the
    // conversion has to wait until the headers are complete.
    EXPECT_EQ(cp1251.codePage, 1251);
    EXPECT_EQ(cp1251.charset, "windows-1251");
    EXPECT_EQ(cp1251.subject, "\xD0\x9F\xD1\x80\xD0\xB8");
    EXPECT_EQ(cp1251.senderName, "\xD0\x9F\xD1\x80\xD0\xB8");
    // Neither: Latin-1, or the host's default charset.
    ParsedMessage latin = parseText(message({"Subject: caf\xE9"}, "x\r\n"));
    EXPECT_EQ(latin.subject, "caf\xC3\xA9");
    EXPECT_EQ(latin.charset, "ISO-8859-1");
    // Byte 0x80 is the euro sign in windows-1252 and a control character in ISO-8859-1, so the
    // expected E2 82 AC proves that the setting replaced the Latin-1 default.
    settings().DefaultCharset = "windows-1252";
    EXPECT_EQ(parseText(message({"Subject: \x80"}, "x\r\n")).subject, "\xE2\x82\xAC");
}

TEST_F(ParseTest, DateFallback) {
    // The separator line's date (ctime form, no zone: local time).
    ParsedMessage separator =
        parseText("From ann@example.com Tue Jun 11 10:30:40 2002\r\n" + message({"Subject: s"}, "x\r\n"));
    EXPECT_EQ(separator.dateDefaulted, 0);
    // The separator line has no zone, so the result depends on the machine's local time. Zones lie
    // between UTC-12 and UTC+14, hence a tolerance of 14 hours around the UTC reading.
    EXPECT_NEAR(platform::unixSecondsFromTicks(separator.date), 1023791440, 14 * 3600);
    // Else the last Received date.
    ParsedMessage received =
        parseText(message({"Return-Path: <a@example.com>", "Received: by a; Mon, 10 Jun 2002 01:00:00 +0000",
                           "Received: by b; Tue, 11 Jun 2002 10:30:40 +0000", "Subject: s"},
                          "x\r\n"));
    // The two lines are a day apart, and the expected value is that of 11 June, the lower one.
    // Taking the first "Received:" line would give 10 June.
    EXPECT_EQ(platform::unixSecondsFromTicks(received.date), 1023791440);
    // Else the current time.
    ParsedMessage none = parseText(message({"Subject: s", "Date: no date here"}, "x\r\n"));
    EXPECT_EQ(none.dateDefaulted, 1);
    // The fixture's clock stands still at kClockTicks, which is why an exact comparison with the
    // current time works.
    EXPECT_EQ(none.date, kClockTicks);
}

// ---- Skipped messages and empty ones ----

TEST_F(ParseTest, SkipsWhatTheHostExcludes) {
    // A result of 1 means that the message was not taken. A read failure gives 1 as well, so the
    // log line is what tells the reasons apart.
    EXPECT_EQ(parseText(message({"X-Mozilla-Status: 0009"}, "x\r\n")).result, 1);
    EXPECT_TRUE(job().logHas("QP Warning: skipping deleted message"));
    // Settings stay in force for the rest of the test, so each pair of checks changes a setting
    // that the earlier ones do not depend on.
    settings().KeepDeletedMessages = true;
    EXPECT_EQ(parseText(message({"X-Mozilla-Status: 0009"}, "x\r\n")).result, 0);

    EXPECT_EQ(parseText(message({"X-Spam-Flag: YES"}, "x\r\n")).result, 0);
    settings().SkipSpamMessages = true;
    EXPECT_EQ(parseText(message({"X-Spam-Flag: YES"}, "x\r\n")).result, 1);
    EXPECT_TRUE(job().logHas("QP Warning: skipping spam message"));

    // The message has no subject, so the calendar body gets the fixed name "event.ics". In
    // ContentIdsAndNames, where there is a subject, the name is built from that. With the calendar
    // body dropped, the message as a whole gives result 1.
    const std::string calendar = message({"Content-Type: text/calendar"}, "BEGIN:VCALENDAR\r\n");
    ParsedMessage kept = parseText(calendar);
    ASSERT_NE(kept.firstOfKind(PartAttachment), nullptr);
    EXPECT_EQ(kept.firstOfKind(PartAttachment)->name, "event.ics");
    settings().DropCalendarParts = true;
    EXPECT_EQ(parseText(calendar).result, 1);
}

// Runs the parser in a job whose parameters name a list of subjects to skip. The list has one
// entry, "Newsletter".
class SkipSubjectsTest : public ParseTest {
protected:
    // The list file is written before its name is returned, so it exists by the time the parameter
    // can be read. A call from the base class's constructor would not reach this override, so the
    // base has to ask for the parameters later than that.
    std::string jobParameters() const override {
        qp::test::writeFile(list_.file("skipsubs.txt"), "Newsletter\r\n");
        return "/SKIPSUBS^" + list_.file("skipsubs.txt");
    }
    // A member, so that the folder lasts as long as the fixture and its job do.
    qp::test::TempDir list_;
};

// The listed text need not be the whole subject: "Newsletter" also catches "Newsletter 12". The
// subject is logged even though the message is then skipped.
TEST_F(SkipSubjectsTest, LogsSubjectsAndSkipsListedOnes) {
    settings().LogSubjects = true;
    settings().HostItemNumber = 7;
    EXPECT_EQ(parseText(message({"Subject: Newsletter 12", "Date: Tue, 11 Jun 2002 10:30:40 +0000"}, "x\r\n")).result,
              1);
    EXPECT_TRUE(job().logHas("(7) RFC Subject=Newsletter 12; Date=6/11/2002 10:30"));
    EXPECT_TRUE(job().logHas("QP Info: message skipped due to /SKIPSUBS"));
    // Without an item number the log line takes its other form, "RFC subject: ..." with no number
    // in front. This message also has its date before its subject, so the line cannot be written
    // as soon as the subject is read.
    settings().HostItemNumber = 0;
    EXPECT_EQ(parseText(message({"Date: Tue, 11 Jun 2002 10:30:40 +0000", "Subject: Hello"}, "x\r\n")).result, 0);
    EXPECT_TRUE(job().logHas("RFC subject: Hello; Date=6/11/2002 10:30"));
}

// The same message, list and item number as in the test before. SubjectLogOnly alone changes the
// outcome: the plain log form is used in spite of number 7, and the listed subject is not skipped.
TEST_F(SkipSubjectsTest, SubjectLogOnlyLogsWithoutNumberOrSkip) {
    settings().LogSubjects = true;
    settings().SubjectLogOnly = true;
    settings().HostItemNumber = 7;
    EXPECT_EQ(parseText(message({"Subject: Newsletter 12", "Date: Tue, 11 Jun 2002 10:30:40 +0000"}, "x\r\n")).result,
              0);
    EXPECT_TRUE(job().logHas("RFC subject: Newsletter 12; Date=6/11/2002 10:30"));
    EXPECT_FALSE(job().logHas("(7) RFC Subject=Newsletter 12; Date=6/11/2002 10:30"));
    EXPECT_FALSE(job().logHas("QP Info: message skipped due to /SKIPSUBS"));
}

TEST_F(ParseTest, MessagesWithoutBodyOrHeaders) {
    // The text ends in the middle of the last header line, with neither a line end nor a blank
    // line. The header part still comes out with the final CR LF added.
    ParsedMessage headersOnly = parseText("From: a@example.com\r\nSubject: s");
    EXPECT_EQ(headersOnly.result, 0);
    EXPECT_EQ(headersOnly.contentParts().size(), 0u);
    // at() throws when there are no parts, so the plain index on the next line is reached just
    // when part 0 exists. The headers are in parts but not in contentParts().
    EXPECT_EQ(headersOnly.parts.at(0).kind, PartHeaders);
    EXPECT_EQ(headersOnly.parts[0].data, "From: a@example.com\r\nSubject: s\r\n");

    // Blank lines alone, with mixed line ends, make no message: the result is 1, and not even a
    // header part is made.
    ParsedMessage empty = parseText("\r\n\n\r\n");
    EXPECT_EQ(empty.result, 1);
    EXPECT_TRUE(empty.parts.empty());

    // A body whose blank line is missing begins at the first line without
    // a ":".
    ParsedMessage noBlank = parseText("Subject: s\r\nThe text begins here.\r\n");
    ASSERT_EQ(noBlank.contentParts().size(), 1u);
    EXPECT_EQ(noBlank.contentParts()[0].data, "The text begins here.\r\n");
}

// ---- Bodies and parts ----

TEST_F(ParseTest, Base64BodiesAreDecodedWhateverTheHeaderOrder) {
    struct Case {
        std::vector<std::string> headers;
        int kind;
    } cases[] = {{{"Content-Type: text/plain", "Content-Transfer-Encoding: base64"}, PartText},
                 {{"Content-Type: application/pdf", "Content-Transfer-Encoding: base64"}, PartAttachment},
                 {{"Content-Transfer-Encoding: base64", "Content-Type: application/pdf"}, PartAttachment},
                 {{"Content-Transfer-Encoding: base64", "Content-Type: audio/basic"}, PartAttachment}};
    for (const Case &c : cases) {
        std::string text;
        for (const std::string &h : c.headers)
            text += h + "\r\n";
        ParsedMessage m = parseText(text + "\r\naGVs\r\nbG8=\r\n");
        ASSERT_EQ(m.contentParts().size(), 1u) << c.headers[0];
        EXPECT_EQ(m.contentParts()[0].kind, c.kind) << c.headers[0];
        EXPECT_EQ(m.contentParts()[0].data, "hello") << c.headers[0];
    }
}

TEST_F(ParseTest, TextAndHtmlBodies) {
    // The first plain text becomes the body and is converted, so its charset is reported as UTF-8
    // and E9 becomes C3 A9.
    ParsedMessage m = parseText(multipart(
        {}, {"Content-Type: text/plain; charset=iso-8859-1\r\n\r\ncaf\xE9", "Content-Type: text/plain\r\n\r\nsecond",
             "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\nPHA+aGk8L3A+"}));
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].kind, PartText);
    EXPECT_EQ(parts[0].data, "caf\xC3\xA9\r\n");
    EXPECT_EQ(parts[0].charset, "UTF-8");
    EXPECT_EQ(parts[1].kind, PartAttachment); // later text parts are attachments
    EXPECT_EQ(parts[2].kind, PartHtml);
    // HTML bytes are not converted. A META line naming the charset is put in front instead, which
    // leaves the browser to read them. No CR LF follows "</p>" here, since the body was Base64.
    EXPECT_EQ(parts[2].data,
              "<html><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n<p>hi</p>");
}

// What an untyped inline part becomes depends on what came before it. Alone it is a body still to
// be converted. After an HTML body it is made into HTML itself, with a rule above it, inside a pre
// element and with "<" escaped, so that it can be added to that body.
TEST_F(ParseTest, InlinePartWithoutType) {
    const std::string inlinePart = "Content-Disposition: inline\r\n\r\na < b";
    ParsedMessage alone = parseText(multipart({}, {inlinePart}));
    ASSERT_EQ(alone.contentParts().size(), 1u);
    EXPECT_EQ(alone.contentParts()[0].kind, PartConvertBody);
    EXPECT_EQ(alone.contentParts()[0].name, "Inline.txt");

    ParsedMessage withHtml = parseText(multipart({}, {"Content-Type: text/html\r\n\r\n<p>x</p>", inlinePart}));
    std::vector<ParsedPart> parts = withHtml.contentParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].kind, PartHtml);
    EXPECT_EQ(parts[1].data, "<HR><pre>\r\na &lt; b\r\n</pre>\r\n");
}

// The parts show the sources of a name in turn. An inline image without one is named after its
// subtype. A name or filename parameter wins where there is one. Otherwise the subject serves:
// "Report.pdf" already ends in the extension for a PDF and stays as it is, while the calendar part
// adds ".ics". The pieces name*0 to name*2 are joined in order.
TEST_F(ParseTest, ContentIdsAndNames) {
    ParsedMessage m = parseText(multipart(
        {"Subject: Report.pdf"},
        {"Content-Type: image/png\r\nContent-ID: <img1@example.com>\r\nContent-Disposition: inline\r\n\r\nx",
         "Content-Type: application/octet-stream; name=a.bin\r\nContent-ID: <id2@example.com>\r\n"
         "Content-Disposition: attachment\r\n\r\nx",
         "Content-Type: application/octet-stream\r\nContent-ID: <id3@zimbra>\r\n"
         "Content-Disposition: attachment; filename=\"b c.bin\"\r\n\r\nx",
         "Content-Type: application/pdf\r\n\r\nx", "Content-Type: text/calendar\r\n\r\nx",
         "Content-Type: application/octet-stream;\r\n name*0=\"long\"; name*1=\"name\"; name*2=\".txt\"\r\n\r\nx"}));
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0].name, "embedded image.png");
    EXPECT_EQ(parts[0].contentId, "img1@example.com");
    EXPECT_EQ(parts[1].name, "a.bin");
    // An attachment loses its content ID, so it is not taken for an embedded image. The next part,
    // also an attachment, keeps an ID that ends in "@zimbra".
    EXPECT_EQ(parts[1].contentId, "");
    EXPECT_EQ(parts[2].name, "b c.bin");
    EXPECT_EQ(parts[2].contentId, "id3@zimbra");
    EXPECT_EQ(parts[3].name, "Report.pdf");
    EXPECT_EQ(parts[4].name, "Report.pdf.ics");
    EXPECT_EQ(parts[5].name, "longname.txt");
}

// With no boundary line to split at, the whole body is kept as one text part, and the
// "Content-Type:" line at its start stays in it as plain text. The subject of 300 characters does
// not push the body out.
TEST_F(ParseTest, MultipartWhoseBoundaryNeverAppearsKeepsItsText) {
    std::string body = "Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n";
    ParsedMessage m = parseText(
        message({"Subject: " + std::string(300, 'x'), "Content-Type: multipart/mixed; boundary=\"nowhere\""}, body));
    ASSERT_EQ(m.result, 0);
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].kind, PartText);
    EXPECT_EQ(parts[0].data, body);
}

// The subject is 400 characters long: 200 in the thirty words with their blanks, then 200 times
// "y". The body is empty, so the subject is delivered as the text, broken into lines.
TEST_F(ParseTest, LongSubjectBecomesTheBody) {
    std::string subject;
    for (int i = 0; i < 30; ++i)
        subject += "word" + std::to_string(i) + " ";
    subject += std::string(200, 'y');
    ParsedMessage m = parseText(message({"Subject: " + subject}, ""));
    const ParsedPart *text = m.firstOfKind(PartText);
    ASSERT_NE(text, nullptr);
    std::string expected = subject;
    std::size_t column = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // A blank becomes a line break once 66 or more characters stand before it on the line. The
        // first line ends after "word10", at column 66, and the second after "word20", at column
        // 69. The blank after "word29" is at column 62 and stays, so the run of "y" follows on
        // that line and is not broken.
        if (expected[i] == ' ' && column > 65) {
            expected.replace(i, 1, "\r\n");
            column = 0;
            // Steps from the CR to the LF, and the loop's own step then passes the LF, so neither
            // counts towards the next line's column.
            ++i;
        } else {
            ++column;
        }
    }
    EXPECT_EQ(text->data, expected + "\r\n");
}

TEST_F(ParseTest, EmbeddedMessages) {
    const std::string inner = "Subject: inner\r\n\r\ninner text";
    // The disposition decides: marked as an attachment, the inner message is kept whole as a file
    // and is not parsed.
    ParsedMessage attached =
        parseText(multipart({}, {"Content-Type: message/rfc822\r\nContent-Disposition: attachment\r\n\r\n" + inner}));
    ASSERT_EQ(attached.contentParts().size(), 1u);
    EXPECT_EQ(attached.contentParts()[0].kind, PartAttachment);
    EXPECT_EQ(attached.contentParts()[0].name, "Message.eml");

    // Without a disposition the inner message is parsed in place. The list is then the outer
    // headers, the embedded record, the inner headers and text, and the next outer part. That last
    // part, "after", has no headers and no blank line, so its first line already starts the body.
    ParsedMessage embedded = parseText(multipart({}, {"Content-Type: message/rfc822\r\n\r\n" + inner, "after"}));
    std::vector<ParsedPart> parts = embedded.parts;
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[1].kind, PartEmbedded);
    EXPECT_EQ(parts[2].depth, 1);
    EXPECT_EQ(parts[2].kind, PartHeaders);
    EXPECT_EQ(parts[3].data, "inner text\r\n");
    EXPECT_EQ(parts[4].depth, 0);
    EXPECT_EQ(parts[4].data, "after\r\n");
    EXPECT_TRUE(std::filesystem::exists(workDir() + "PRT00101.TMP")); // the nested record's part 1
}

TEST_F(ParseTest, RawCopyOfTheMessage) {
    settings().RawMessageCopy = 1;
    settings().RawCopyAddCR = true;
    // The line ends are mixed on purpose: a bare LF gains a CR, and the CR LF after "line" must
    // not become CR CR LF. The copy stands right after the header part.
    ParsedMessage m = parseText("Subject: s\n\nline\r\nlast\n");
    ASSERT_GE(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[1].name, "RAWRFC.dat");
    EXPECT_EQ(m.parts[1].data, "Subject: s\r\n\r\nline\r\nlast\r\n");
}

// ---- Mail-store conventions, and files named by a message ----

TEST_F(ParseTest, AttachmentListsComeOnlyFromTheAttachmentFolder) {
    // The two header lines are matched by position: "First" names one.txt and "Second" names the
    // other file.
    const std::string list =
        message({"Subject: s", "Attachment: one.txt; ../../secret.txt", "Attachment-name: First, Second"}, "x\r\n");
    EXPECT_EQ(parseText(list).contentParts().size(), 1u); // without the folder: plain headers

    qp::test::TempDir folder;
    qp::test::writeFile(folder.file("one.txt"), "first file");
    settings().AttachmentFolder = folder.path();
    std::vector<ParsedPart> parts = parseText(list).contentParts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].name, "First");
    EXPECT_EQ(parts[0].data, "first file");
    EXPECT_EQ(parts[1].name, "Second");
    // The path in the header is cut down to its last piece, so "../../secret.txt" is looked for
    // inside the folder. A file that is not there still gives a part, whose text says so.
    EXPECT_EQ(parts[1].data, "File not found (" + folder.file("secret.txt") + ")\r\n");
}

TEST_F(ParseTest, IncludedAttachmentsComeOnlyFromTheAttachFolder) {
    qp::test::TempDir store;
    std::filesystem::create_directories(store.file("#Attach"));
    qp::test::writeFile(store.file("#Attach/pic.png"), "picture");
    qp::test::writeFile(store.file("secret.txt"), "secret");
    // secret.txt lies next to "#Attach", so following the ".." would really find it. The backslash
    // has to count as a path separator even where the system uses "/".
    const std::string mail = multipart({}, {"Content-Type: image/png\r\nX-Becky-Include: pic.png\r\n\r\n",
                                            "Content-Type: text/plain\r\nX-Becky-Include: ..\\secret.txt\r\n\r\n"});
    // Looks through all parts for exactly this data, since neither the place nor the name of the
    // part matters here.
    auto holds = [](const ParsedMessage &m, const std::string &data) {
        for (const ParsedPart &part : m.parts)
            if (part.data == data)
                return true;
        return false;
    };
    ParsedMessage withoutMailFile = parseText(mail);
    EXPECT_FALSE(holds(withoutMailFile, "picture")); // no mail file: nothing is read

    // The test never creates box.bmf; its path just tells the parser which folder holds "#Attach".
    settings().MailFilePath = store.file("box.bmf");
    ParsedMessage m = parseText(mail);
    EXPECT_TRUE(holds(m, "picture"));
    EXPECT_FALSE(holds(m, "secret")); // only the file name counts, inside "#Attach"
    EXPECT_TRUE(job().logHas("QP Error: Error - unable to open attachment"));
}

TEST_F(ParseTest, StickyNote) {
    // The first two lines are dropped, then the first five characters of the third. What follows
    // holds a backslash and an "n" as two characters, and they become a real line break.
    ParsedMessage m = parseText(
        message({"Content-Type: text/x-stickynote"}, "BEGIN:NOTE\r\nskip this line\r\nXXXXXfirst\\nsecond\r\nEND\r\n"));
    ASSERT_NE(m.firstOfKind(PartText), nullptr);
    EXPECT_EQ(m.firstOfKind(PartText)->data, "first\r\nsecond");
    // The message has no sender line, so the note's own name is filled in.
    EXPECT_EQ(m.senderName, "Sticky Note");
}

TEST_F(ParseTest, UuencodedFileInTheText) {
    settings().FindUuencodedText = true;
    // "#" gives a length of three bytes, which the four characters after it encode as "cat"; the
    // line with the single backquote has length zero and ends the data. The sentence before
    // "begin" gives no part of its own.
    ParsedMessage m = parseText(message({"Subject: s"}, "see the file\r\nbegin 644 cat.txt\r\n#8V%T\r\n`\r\nend\r\n"));
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].kind, PartAttachment);
    EXPECT_EQ(parts[0].name, "cat.txt");
    EXPECT_EQ(parts[0].data, "cat");
}

TEST_F(ParseTest, BrokenHtmlAndMetaCharset) {
    const std::string mail =
        multipart({}, {"Content-Type: text/plain\r\n\r\ntext",
                       "Content-Type: text/html\r\n\r\n<meta charset=\"koi8-r\">\r\n<p>\?\?\?\?</p>"});
    ParsedMessage m = parseText(mail);
    ASSERT_NE(m.firstOfKind(PartHtml), nullptr);
    EXPECT_EQ(m.firstOfKind(PartHtml)->charset, "koi8-r");
    settings().DropBrokenHtml = true;
    EXPECT_EQ(parseText(mail).firstOfKind(PartHtml), nullptr);
}

// When the work file cannot be made, every part is still finished: a text
// part keeps its own charset unconverted, base64 parts are decoded. (With
// the search for uuencoded text, a text body too long to hold while it is
// read is converted by the pass, through the work file.)
TEST_F(ParseTest, PartsAreFinishedWhenTheWorkFileCannotBeMade) {
    settings().FindUuencodedText = true;
    // A folder under the work file's name makes opening it for writing fail. workDir() ends in a
    // separator, so names are joined to it directly.
    std::filesystem::create_directory(workDir() + "TEMPFILE.TMP");
    // 1,100,001 bytes, too long to be held in memory while it is read. The leading 0x80 would turn
    // into three bytes if it were converted from windows-1252, so finding it unchanged shows that
    // the conversion was left out.
    const std::string longText = "\x80" + std::string(1100000, 'x');
    ParsedMessage m = parseText(
        multipart({}, {"Content-Type: text/plain; charset=windows-1252\r\n\r\n" + longText,
                       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8="}));
    ASSERT_EQ(m.result, 0);
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].kind, PartText);
    EXPECT_EQ(parts[0].charset, "windows-1252");
    EXPECT_EQ(parts[0].data, longText + "\r\n");
    EXPECT_EQ(parts[1].kind, PartAttachment);
    EXPECT_EQ(parts[1].data, "hello");
    // 21 is EISDIR on Linux, the error for opening a folder as a file to write.
    EXPECT_TRUE(job().logHas("debug: cannot open " + workDir() + "TEMPFILE.TMP, errno=21"));
}

// Bodies are decoded, converted and given their META line while they are
// read: each part file is written once, and no work file is needed (both
// work files are folders here, so any use of one would fail and log).
TEST_F(ParseTest, PartsAreFinishedWhileTheyAreRead) {
    settings().QpUmlautLatin1 = true;
    std::filesystem::create_directory(workDir() + "TEMPFILE.TMP");
    std::filesystem::create_directory(workDir() + "base64.tmp");
    // In windows-1251 the byte DF is a Cyrillic letter. With QpUmlautLatin1 on, it is read as
    // Latin-1 instead and gives the German sharp s, in spite of the charset that the part
    // declares.
    ParsedMessage m = parseText(multipart(
        {}, {"Content-Type: text/plain; charset=windows-1251\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
             "Stra=DFe",
             "Content-Type: text/html; charset=windows-1252\r\n\r\n<p>\x80</p>",
             "Content-Type: text/plain; charset=shift_jis\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment\r\n\r\nk/qWe4zq",
             "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\naGVsbG8="}));
    ASSERT_EQ(m.result, 0);
    std::vector<ParsedPart> parts = m.contentParts();
    ASSERT_EQ(parts.size(), 4u);
    // The umlaut made the text Latin-1 while it was read.
    EXPECT_EQ(parts[0].kind, PartText);
    EXPECT_EQ(parts[0].charset, "UTF-8");
    // The literal is split because "e" is a hex digit: written in one piece, the escape would run
    // on as \x9Fe.
    EXPECT_EQ(parts[0].data, "Stra\xC3\x9F"
                             "e\r\n");
    // The size must be that of the finished data. A count of the bytes as read would be wrong,
    // since decoding and conversion change the length.
    EXPECT_EQ(parts[0].size, parts[0].data.size());
    EXPECT_EQ(parts[1].kind, PartHtml);
    EXPECT_EQ(
        parts[1].data,
        "<html><META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\r\n<p>\x80</p>\r\n");
    EXPECT_EQ(parts[1].size, parts[1].data.size());
    EXPECT_EQ(parts[2].kind, PartAttachment); // decoded, not converted
    EXPECT_EQ(parts[2].data, "\x93\xFA\x96\x7B\x8C\xEA");
    EXPECT_EQ(parts[3].data, "hello");
    EXPECT_EQ(parts[3].size, 5u);
    // An empty string means that no line starts this way, so an attempt to open either folder
    // would show up here.
    EXPECT_EQ(job().logLineStarting("debug: cannot open"), "");
    EXPECT_EQ(job().logLineStarting("QP Warning:"), "");
}

// The same for a uuencoded file in the text, an "Inline.txt" part after the
// HTML body and a Base64 embedded message: no work file either.
TEST_F(ParseTest, UuencodedInlineAndEmbeddedPartsAreFinishedWhileTheyAreRead) {
    settings().FindUuencodedText = true;
    // The work file for uuencoded data is blocked as well, so all three kinds of rework must
    // happen in the first pass.
    for (const char *work : {"TEMPFILE.TMP", "base64.tmp", "uutemp$.tmp"})
        std::filesystem::create_directory(workDir() + work);
    const std::string inner = "From: a@example.com\r\nSubject: inner\r\n\r\nhello\r\n";
    ParsedMessage m = parseText(multipart(
        {},
        {"Content-Type: text/plain; charset=iso-8859-1\r\n\r\nsee the file\r\nbegin 644 cat.txt\r\n#8V%T\r\n`\r\nend",
         "Content-Type: text/html; charset=iso-8859-1\r\n\r\n<p>caf\xE9</p>",
         "Content-Disposition: inline\r\n\r\na < b & caf\xE9",
         "Content-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "RnJvbTogYUBleGFtcGxlLmNvbQ0KU3ViamVjdDogaW5uZXINCg0KaGVsbG8NCg=="}));
    ASSERT_EQ(m.result, 0);
    std::vector<ParsedPart> parts = m.contentParts();
    // The fourth content part is the text of the nested message. The record for the embedded
    // message and its headers are not in this list.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].kind, PartAttachment);
    EXPECT_EQ(parts[0].name, "cat.txt");
    EXPECT_EQ(parts[0].data, "cat");
    EXPECT_EQ(parts[0].size, 3u);
    EXPECT_EQ(parts[1].kind, PartHtml);
    EXPECT_EQ(parts[2].kind, PartHtml);
    EXPECT_EQ(parts[2].name, "Inline.txt");
    EXPECT_EQ(parts[2].charset, "UTF-8");
    // "&" must be escaped along with "<". The part names no charset, and its E9 is still converted
    // to UTF-8.
    EXPECT_EQ(parts[2].data, "<HR><pre>\r\na &lt; b &amp; caf\xC3\xA9\r\n</pre>\r\n");
    EXPECT_EQ(parts[2].size, parts[2].data.size());
    EXPECT_EQ(parts[3].depth, 1);
    EXPECT_EQ(parts[3].data, "hello\r\n");
    EXPECT_EQ(job().logLineStarting("debug: cannot open"), "");
    EXPECT_EQ(job().logLineStarting("QP Warning:"), "");
}

// The body is 100000 characters long, far more than the 5000 passed as the limit, so the failure
// comes in the middle of a part. What was read by then does not make the item a success.
TEST_F(ParseTest, AReadFailureFailsTheItem) {
    const std::string mail = multipart({}, {"Content-Type: text/plain\r\n\r\n" + std::string(100000, 'x')});
    EXPECT_EQ(parseText(mail, SIZE_MAX, 5000).result, 1);
    EXPECT_TRUE(job().logHas("QP Error: the message file could not be read to its end"));
}

} // namespace
} // namespace qp::toolkit::test
