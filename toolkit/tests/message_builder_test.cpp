// The message builder on records made by hand: the message structure, the
// header lines, body copies and base64, the host's settings, and what the
// parser reads back from the result.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "platform/clock.h"
#include "qp/com_encoding.h"
#include "toolkit/base64_encoder.h"
#include "toolkit/body_writer.h"
#include "toolkit/header_writer.h"
#include "toolkit/tests/built_message.h"
#include "toolkit/tests/email_oracle.h"

namespace qp::toolkit::test {
namespace {

namespace fs = std::filesystem;

// Each test fills a record by hand, has build() turn it into a message, and checks the result.
// build() returns the text and the same message is read again from builtPath(), by the project's
// own parser through parsePath() or by Python's email package through runOracle(), so writer and
// reader cannot agree on a shared mistake. startMessage() leaves the settings as they are, so a
// table test that changes several of them calls resetToolkitState() first, then sets them, then
// fills the record. Expected boundaries are the marker text, a slash and a number that counts up
// through the message.
const std::string kBoundary = std::string(MigratedMarkerBoundary) + "/";

// Both rounds expect the same multipart/alternative wrapper; TextWithHtml decides only whether the
// plain text is written beside the HTML.
TEST_F(BuilderTest, TextAndHtmlWithoutAttachmentsIsAlternativeWithTheHtmlOnly) {
    for (bool textWithHtml : {false, true}) {
        startMessage();
        settings().TextWithHtml = textWithHtml;
        addPart(PartText, "Comments", "plain words\r\n");
        // An emptied Charset means the part declares none, and the header expected below then
        // names utf-8.
        addPart(PartHtml, "HTML Part", "<p>html words</p>\r\n").Charset[0] = '\0';
        std::string message = build();
        EXPECT_NE(message.find("Content-Type: multipart/alternative;boundary=\"" + kBoundary + "1\""),
                  std::string::npos);
        // Comparing two booleans covers both rounds: the text must be present when the setting is
        // on and absent when it is off.
        EXPECT_EQ(message.find("plain words") != std::string::npos, textWithHtml);
        EXPECT_NE(message.find("Content-type: text/html; charset=\"utf-8\"\r\n\r\n<p>html words</p>\r\n"),
                  std::string::npos);
        // The alternative's closing delimiter ends the message, so with no attachments there is no
        // outer multipart left to close after it.
        EXPECT_TRUE(message.ends_with("--" + kBoundary + "1--\r\n"));
    }
}

TEST_F(BuilderTest, InlineImageNestsMixedRelatedAlternative) {
    startMessage();
    addPart(PartHtml, "HTML Part", "<img src=\"cid:logo1\">");
    // The content id logo1 matches the cid: link in the HTML, which is what makes this an inline
    // image and not a plain attachment. Its 8 bytes give 12 base64 characters: two full groups,
    // then two bytes padded with one "=".
    addPart(PartAttachment, "logo.png", std::string("\x89PNG\r\n\x1a\n", 8), "logo1");
    std::string message = build();
    // The outermost header is spelled "Content-Type" with no blank before boundary=, the nested
    // ones "Content-type" with a blank. The searches are case-sensitive, so each can match only
    // its own level.
    std::size_t mixed = message.find("Content-Type: multipart/mixed;boundary=\"" + kBoundary + "1\"");
    std::size_t related = message.find("Content-type: multipart/related; boundary=\"" + kBoundary + "2\"");
    std::size_t alternative = message.find("Content-type: multipart/alternative; boundary=\"" + kBoundary + "3\"");
    std::size_t image = message.find("Content-type: image/png;\r\n  name=\"logo.png\"\r\nContent-ID: <logo1>\r\n"
                                     "Content-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n");
    ASSERT_NE(mixed, std::string::npos);
    ASSERT_NE(related, std::string::npos);
    ASSERT_NE(alternative, std::string::npos);
    ASSERT_NE(image, std::string::npos);
    EXPECT_LT(mixed, related);
    EXPECT_LT(related, alternative);
    EXPECT_LT(alternative, image);
    // The order of the headers alone does not show where the image belongs. Boundary 3 closes
    // before the image and boundary 2 after it, so the image is in the related part, beside the
    // alternative and not inside it.
    EXPECT_LT(message.find("--" + kBoundary + "3--"), image);
    EXPECT_GT(message.find("--" + kBoundary + "2--"), image);
}

TEST_F(BuilderTest, EmbeddedMessageIsWrittenByItselfAndItsFilesRemoved) {
    startMessage();
    addPart(PartText, "Comments", "outer text");
    // The embedded part gets no content of its own; what it holds comes from the sub-message
    // record allocated on the next line.
    addPart(record(), PartEmbedded, "Forwarded.eml", nullptr);
    // Index 1 is the embedded part, since the text was added as part 0. The result 1 means success
    // and must be checked before SubMessage is followed.
    ASSERT_EQ(com_AllocSubMsg(&record(), 1), 1);
    MessageRecord &inner = *record().Parts[1]->SubMessage;
    inner.Fields.CodePage = 65001;
    record::setText(inner.Fields.Subject, "Inner subject");
    record::setText(inner.Fields.SenderAddress, "bob@example.com");
    std::string innerText = "inner text";
    addPart(inner, PartText, "Comments", &innerText);
    // Part files are named by message number and part index. The name is taken and the file seen
    // to exist before build(), because otherwise its absence afterwards would prove nothing.
    const std::string innerFile = record::partFileName(workDir(), inner.Fields.MessageNumber, 0);
    ASSERT_TRUE(fs::exists(innerFile));

    std::string message = build();
    EXPECT_NE(message.find("Content-type: message/rfc822\r\n\r\nFrom: "), std::string::npos);
    // The outer message uses boundary 1, and the embedded one carries on with 2 instead of
    // starting again.
    EXPECT_NE(message.find("boundary=\"ABCDEFG/2\""), std::string::npos);
    EXPECT_FALSE(fs::exists(innerFile));
    // The outer record is message number 0, so this is the file of its own text part; building
    // consumes the files of both levels.
    EXPECT_FALSE(fs::exists(record::partFileName(workDir(), 0, 0)));

    ParsedMessage back = parsePath(builtPath());
    ASSERT_EQ(back.result, 0);
    // The parser recognises the migration marker in a message the builder wrote.
    EXPECT_EQ(back.alreadyMigrated, 1);
    std::vector<std::string> texts;
    for (const ParsedPart &p : back.parts)
        if (p.kind == PartText)
            texts.push_back(normalizedText(p.data) + "@" + std::to_string(p.depth));
    // Each text carries the depth it was found at, so inner text that slipped out to the outer
    // level would fail even though its words are right.
    EXPECT_EQ(texts, (std::vector<std::string>{"outer text@0", "inner text@1"}));
}

// Three messages nested in each other. If an inner message reused the boundary of an outer one, a
// reader would take the inner delimiter for the outer one and end the outer part early.
TEST_F(BuilderTest, MessageInsideAnEmbeddedMessageHasBoundariesOfItsOwn) {
    startMessage();
    MessageRecord *level = &record();
    for (int depth = 0; depth < 3; ++depth) {
        std::string text = "text at depth " + std::to_string(depth);
        addPart(*level, PartText, "Comments", &text);
        // The innermost message gets only a text. Without this stop the last level would also hold
        // an embedded part whose sub-message is never filled.
        if (depth == 2)
            break;
        addPart(*level, PartEmbedded, "Message.eml", nullptr);
        // The part just added is the last one, so its index is the count less one. It has to be
        // read after addPart(), which raises the count.
        int index = level->Fields.PartCount - 1;
        ASSERT_EQ(com_AllocSubMsg(level, index), 1);
        // The pointer moves down into the new record, so the next round adds its text and embedded
        // part one level deeper.
        level = level->Parts[index]->SubMessage;
        level->Fields.CodePage = 65001;
        record::setText(level->Fields.SenderAddress, "inner@example.com");
    }
    std::string message = build();
    EXPECT_NE(message.find("boundary=\"ABCDEFG/2\""), std::string::npos);
    EXPECT_NE(message.find("boundary=\"ABCDEFG/3\""), std::string::npos);
    std::map<std::string, OracleMessage> oracle = runOracle("message", {builtPath()});
    std::vector<std::string> texts;
    for (const OracleLeaf &leaf : oracle[builtPath()].leaves)
        texts.push_back(normalizedText(leaf.text.value_or("")));
    // One leaf for each depth, in order from the outside in, shows that Python could enter and
    // leave the nested messages without losing any.
    EXPECT_EQ(texts, (std::vector<std::string>{"text at depth 0", "text at depth 1", "text at depth 2"}));
}

TEST_F(BuilderTest, RecipientLines) {
    struct Row {
        const char *name;
        bool group;
        std::string pattern;
        std::vector<std::string> expected;
    } rows[] = {
        // One field for each type, whatever order the recipients come in.
        {"OneFieldPerType",
         false,
         "",
         {"To: \"Smith, Jane\",", "\t\"Bob\" <bob@example.com>", "cc: \"Cy\" <cy@example.com>"}},
        {"Grouped", true, "", {"To: \"Smith, Jane\",", "\t\"Bob\" <bob@example.com>", "cc: \"Cy\" <cy@example.com>"}},
        {"Pattern",
         false,
         "/fn./ln@example.org",
         {"To: \"Jane.Smith@example.org\",", "\t\"Bob\" <bob@example.com>", "cc: \"Cy\" <cy@example.com>"}},
    };
    for (const Row &row : rows) {
        startMessage();
        settings().GroupRecipients = row.group;
        // The Cc recipient is added between the two To recipients on purpose: the expected lines
        // still have Jane and Bob together in one To field, with Cy after them.
        addRecipient(RecipTo, "Smith, Jane", "");
        addRecipient(RecipCc, "Cy", "cy@example.com");
        addRecipient(RecipTo, "Bob", "bob@example.com");
        std::vector<std::string> lines = headerLines(build(builtPath(), row.pattern));
        std::vector<std::string> recipients;
        // Continuation lines begin with a tab and are collected too, since the second recipient of
        // a field stands on one. A tab line of another folded header would also be picked up here.
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].starts_with("To: ") || lines[i].starts_with("cc: ") || lines[i].starts_with("\t"))
                recipients.push_back(lines[i]);
        EXPECT_EQ(recipients, row.expected) << row.name;
    }
}

TEST_F(BuilderTest, BodyCopyLines) {
    // The separator is matched at the start of a line without regard to case, and as a whole: with
    // "From " the line "from you" gets a ">" but "Fromage" does not, as no blank follows. A line
    // of 1000 bytes is cut at 998, leaving 2. With 997 bytes before a blank the cut comes at the
    // blank, which opens the next line, so its " From" is not at the line start and is not
    // escaped.
    struct Row {
        const char *name;
        std::string separator;
        std::string body;
        std::string copied;
    } rows[] = {
        {"CrLfAndLf", "From ", "one\r\ntwo\nthree", "one\r\ntwo\r\nthree\r\n"},
        {"TrailingLineEndGivesAnEmptyLine", "From ", "one\r\n", "one\r\n\r\n"},
        {"LoneCrKeepsTheNextCharacter", "From ", "a\rb\r\rc", "a\r\nb\r\n\r\nc\r\n"},
        {"FromLineEscaped", "From ", "From me\nfrom you\nFromage", ">From me\r\n>from you\r\nFromage\r\n"},
        {"DashSeparator", "From -", "From me\nFROM - x", "From me\r\n>FROM - x\r\n"},
        {"LongLineBrokenForUnencodedOutput", "From ", std::string(1000, 'x'), std::string(998, 'x') + "\r\nxx\r\n"},
        {"LongLineBrokenBeforeABlank", "From ", std::string(997, 'x') + " From yy",
         std::string(997, 'x') + "\r\n From yy\r\n"},
    };
    for (const Row &row : rows) {
        settings().MessageSeparator = row.separator;
        // The body is written as raw bytes, so the mixed line ends of the row reach
        // copyBodyLines() unchanged.
        qp::test::writeFile(output_.file("body.txt"), row.body);
        std::FILE *out = std::fopen(output_.file("copy.txt").c_str(), "wb");
        ASSERT_TRUE(copyBodyLines(settings(), output_.file("body.txt"), out));
        // Closing flushes the stream; reading copy.txt back before that could miss the end of the
        // text.
        std::fclose(out);
        EXPECT_EQ(qp::test::readFile(output_.file("copy.txt")), row.copied) << row.name;
    }
    // Opening with "wb" empties what the last row left, so the empty file below shows that a
    // missing source writes nothing at all before false is returned.
    std::FILE *out = std::fopen(output_.file("copy.txt").c_str(), "wb");
    EXPECT_FALSE(copyBodyLines(settings(), output_.file("missing.txt"), out));
    std::fclose(out);
    EXPECT_EQ(qp::test::readFile(output_.file("copy.txt")), "");
}

TEST_F(BuilderTest, PartsThatMakeNoMimePart) {
    // Three of these attachments are skipped for different reasons: no bytes, the kind
    // PartRemoved, and the reserved name rawrfc, which is recognised in either case. The good one
    // comes last, to show that skipping a part does not end the loop over the parts.
    startMessage();
    addPart(PartText, "Comments", "text");
    addPart(PartAttachment, "empty.bin", "");
    addPart(PartRemoved, "removed.bin", "gone");
    addPart(PartAttachment, "rawrfc.DAT", "raw");
    addPart(PartAttachment, "kept.bin", "kept");
    std::string message = build();
    EXPECT_EQ(message.find("empty.bin"), std::string::npos);
    EXPECT_EQ(message.find("removed.bin"), std::string::npos);
    EXPECT_EQ(message.find("rawrfc"), std::string::npos);
    // The 4 bytes of "kept" make one full group and one byte over, which gives 8 base64 characters
    // ending in "==".
    EXPECT_NE(message.find("Content-Disposition: attachment;\r\n  filename=\"kept.bin\"\r\n\r\na2VwdA==\r\n"),
              std::string::npos);
}

TEST_F(BuilderTest, EveryAttachmentIsWrittenHoweverManyImagesCameBefore) {
    startMessage();
    addPart(PartText, "Comments", "photos");
    for (int i = 1; i <= 61; ++i)
        addPart(PartAttachment, "photo" + std::to_string(i) + ".jpg", "jpeg " + std::to_string(i));
    // This part comes after 61 images, so it would be the first to go missing if the number of
    // images limited what is written.
    addPart(PartAttachment, "notes.txt", "after the photos");
    std::string message = build();
    // 61 photos and the text file make 62. The photos have no content id, so they count as
    // attachments and not as inline images.
    EXPECT_EQ(occurrences(message, "Content-Disposition: attachment;"), 62);
    EXPECT_NE(message.find("filename=\"photo61.jpg\""), std::string::npos);
    EXPECT_NE(message.find("filename=\"notes.txt\""), std::string::npos);
}

TEST_F(BuilderTest, TextAttachmentsNameTheCharsetTheirBytesAreIn) {
    startMessage();
    addPart(PartText, "Comments", "body\r\n");
    // "報告" in Big5, a line of Latin-1, a PDF, and a charset that is no token.
    record::setText(addPart(PartAttachment, "big5.txt", "\xB3\xF8\xA7i\r\n").Charset, "big5");
    record::setText(addPart(PartAttachment, "latin.csv", "caf\xE9\r\n").Charset, "ISO-8859-1");
    // A charset has no meaning for a type that is not text, so the PDF's header is expected to go
    // straight from the type to the name even though the record names big5.
    record::setText(addPart(PartAttachment, "doc.pdf", "%PDF-1.4\n").Charset, "big5");
    // A quote inside the value would end the quoted charset parameter early, so the parameter is
    // expected to be left out while the type and name stay.
    record::setText(addPart(PartAttachment, "odd.txt", "odd\r\n").Charset, "a\"b");
    const std::string message = build();
    EXPECT_NE(message.find("Content-type: text/plain; charset=\"big5\";\r\n  name=\"big5.txt\""), std::string::npos)
        << message;
    EXPECT_NE(message.find("Content-type: application/pdf;\r\n"), std::string::npos);
    EXPECT_NE(message.find("Content-type: text/plain;\r\n  name=\"odd.txt\""), std::string::npos);
    std::map<std::string, OracleMessage> oracle = runOracle("message", {builtPath()});
    const std::vector<OracleLeaf> &leaves = oracle[builtPath()].leaves;
    // The body and four attachments, in the order they were added; the indexes below rely on that
    // order.
    ASSERT_EQ(leaves.size(), 5u);
    // The letter "i" here is the second byte of the second Big5 character, not a letter of its
    // own. The 4 bytes come back untouched from base64, and read as big5 they become two
    // characters of 3 UTF-8 bytes each.
    EXPECT_EQ(leaves[1].bytes, "\xB3\xF8\xA7i\r\n");
    EXPECT_EQ(leaves[1].text, "\xE5\xA0\xB1\xE5\x91\x8A\r\n");
    EXPECT_EQ(leaves[2].type, "text/csv");
    EXPECT_EQ(leaves[2].text, "caf\xC3\xA9\r\n");
}

TEST_F(BuilderTest, AttachmentsLeftOutKeepBodiesInlineImagesAndTheMixedType) {
    for (bool leaveOut : {false, true}) {
        // The settings outlive a round, so they are put back before LeaveOutAttachments is set;
        // the other way round the reset would undo it.
        resetToolkitState();
        settings().LeaveOutAttachments = leaveOut;
        startMessage();
        addPart(PartHtml, "HTML Part", "<p>html words</p><img src=\"cid:logo1\">\r\n");
        for (int i = 1; i <= 3; ++i)
            addPart(PartAttachment, "file" + std::to_string(i) + ".bin", "data " + std::to_string(i));
        addPart(PartAttachment, "logo.png", std::string("\x89PNG\r\n\x1a\n", 8), "logo1");
        std::string message = build();
        // The type stays multipart/mixed in both rounds, although in the second round no ordinary
        // attachment is left to fill it.
        EXPECT_NE(message.find("Content-Type: multipart/mixed;"), std::string::npos) << leaveOut;
        EXPECT_NE(message.find("<p>html words</p>"), std::string::npos) << leaveOut;
        EXPECT_NE(message.find("Content-ID: <logo1>"), std::string::npos) << leaveOut;
        EXPECT_EQ(occurrences(message, "Content-Disposition: attachment;"), leaveOut ? 0 : 3);
        std::map<std::string, OracleMessage> oracle = runOracle("message", {builtPath()});
        // With the setting off there are 5 leaves: the HTML, three files and the image. With it on
        // the three files go and 2 remain, as the HTML still links to the image.
        EXPECT_EQ(oracle[builtPath()].leaves.size(), leaveOut ? 2u : 5u);
    }
}

TEST_F(BuilderTest, DateLine) {
    // Worked through: 1700000000 is 22:13:20 UTC, shown as 23:13:20 +0100 in winter; 1690000000 is
    // 04:26:40 UTC, shown as 06:26:40 +0200 in summer. Using one offset for both would get one of
    // them wrong by an hour.
    struct Row {
        const char *name;
        std::int64_t date; // Unix seconds; 0 for the 1601 "no date"
        bool plain;
        std::string expected;
    } rows[] = {
        // The zone is Berlin's: the offset is that of each date itself.
        {"Winter", 1700000000, false, "Date: Tue, 14 Nov 2023 23:13:20 +0100"},
        {"Summer", 1690000000, false, "Date: Sat, 22 Jul 2023 06:26:40 +0200"},
        {"NoDateIsNow", 0, false, "Date: Wed, 01 Jan 2025 13:00:00 +0100"},
        {"Plain", 1690000000, true, "Date: 22 Jul 2023 06:26"},
    };
    platform::ManualClock clock(platform::ticksFromUnixSeconds(1735732800)); // 2025-01-01 12:00 UTC
    // A record without a date takes the current time, so the clock is fixed here to make that line
    // predictable: 12:00 UTC is 13:00 in Berlin.
    platform::setClock(&clock);
    for (const Row &row : rows) {
        startMessage();
        // Plain addresses also shorten the date: the weekday, the seconds and the zone are
        // dropped.
        settings().PlainAddresses = row.plain;
        record().Fields.MessageDate =
            row.date ? platform::fromTicks(platform::ticksFromUnixSeconds(row.date)) : FILETIME{0, 0};
        std::vector<std::string> lines = headerLines(build());
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.expected), lines.end()) << row.name;
    }
    // The fixture's clock must be put back before this test returns, since the local one is
    // destroyed then and the platform would keep a pointer to it. The loop uses EXPECT and not
    // ASSERT, so a failing row still reaches this line.
    platform::setClock(&clock_);
}

// Line ends inside a value are removed, not replaced by a blank: "Hi\r\nBcc:" becomes "HiBcc:" on
// the same line. The inputs cover the pair CR LF, a lone CR, a lone LF and one at the very end of
// an address.
TEST_F(BuilderTest, HeaderValuesCannotStartAHeaderLine) {
    startMessage("Hi\r\nBcc: victim@example.com\nX-Evil: 1");
    record::setText(record().Fields.SenderName, "Ann\r\nReply-To: evil@example.com");
    record::setText(record().Fields.MessageId, "id@x\r\nX-Injected: 1");
    addRecipient(RecipTo, "Bob\rX-Name: 1", "bob@example.com\n");
    addPart(PartAttachment, "a\r\nX-Part: 1.bin", "data");
    std::string message = build();
    for (const std::string &line : headerLines(message)) {
        EXPECT_FALSE(line.starts_with("Bcc:")) << line;
        EXPECT_FALSE(line.starts_with("Reply-To:")) << line;
        for (const char *injected : {"X-Evil:", "X-Injected:", "X-Name:", "X-Part:"})
            EXPECT_FALSE(line.starts_with(injected)) << line;
    }
    // The attachment's name stands in the headers of its part, further down than the message
    // headers, so this looks through the whole message.
    EXPECT_EQ(message.find("\r\nX-Part:"), std::string::npos);
    ParsedMessage back = parsePath(builtPath());
    // The words of the would-be headers remain as ordinary subject text; only the line ends are
    // gone.
    EXPECT_EQ(back.subject, "HiBcc: victim@example.comX-Evil: 1");
    ASSERT_EQ(back.recipients.size(), 1u);
    EXPECT_EQ(back.recipients[0].address, "bob@example.com");
}

TEST_F(BuilderTest, EightBitNamesAreEncodedWordsBeforeTheAddress) {
    startMessage("Grüße aus Köln");
    // The name holds a comma as well as 8-bit letters. If the comma were left bare in the header,
    // a reader would take it for the end of one mailbox and the start of another.
    record::setText(record().Fields.SenderName, "Jürgen Müller, Köln");
    addRecipient(RecipTo, "Zoë", "zoe@example.com");
    std::string message = build();
    ParsedMessage back = parsePath(builtPath());
    EXPECT_EQ(back.subject, "Grüße aus Köln");
    // The address is the one the record starts with; it has to stay outside the encoded word,
    // because inside one a reader would take it for part of the name.
    EXPECT_EQ(back.senderAddress, "ann@example.com");
    EXPECT_EQ(back.senderName, "Jürgen Müller, Köln");
    ASSERT_EQ(back.recipients.size(), 1u);
    EXPECT_EQ(back.recipients[0], (ParsedRecipient{RecipTo, "Zoë", "zoe@example.com"}));
}

TEST_F(BuilderTest, NamesHoldingAnglesOrQuotesKeepTheirAddress) {
    struct Row {
        const char *senderName, *senderAddress, *fromLine, *name, *address;
    } rows[] = {
        // A name with "<" beside an address of its own: a name, quoted.
        {"Bob <Ray> & Co", "bob@example.org", "From: \"Bob <Ray> & Co\" <bob@example.org>", "Bob <Ray> & Co",
         "bob@example.org"},
        // A name that is a whole mailbox naming the address, or with no
        // address beside it: its phrase quoted, the address outside.
        {"Ann <ann@example.com>", "ann@example.com", "From: \"Ann\" <ann@example.com>", "Ann", "ann@example.com"},
        {"Smith, Jo <jo@example.com>", "", "From: \"Smith, Jo\" <jo@example.com>", "Smith, Jo", "jo@example.com"},
        {"Cy \"C\" \\ Co", "cy@example.org", "From: \"Cy \\\"C\\\" \\\\ Co\" <cy@example.org>", "Cy \"C\" \\ Co",
         "cy@example.org"},
        // A name alone stays one quoted string.
        {"Bob <Ray>", "", "From: \"Bob <Ray>\"", "Bob <Ray>", ""},
    };
    for (const Row &row : rows) {
        startMessage();
        record::setText(record().Fields.SenderName, row.senderName);
        record::setText(record().Fields.SenderAddress, row.senderAddress);
        // A name with both quotes and a comma. The comma sits inside the quoted string, so the
        // field must still read as two recipients and not three.
        addRecipient(RecipTo, "Dee \"D, E\" F", "dee@example.com");
        addRecipient(RecipTo, "Eve", "eve@example.com");
        const std::string message = build();
        // The line end is part of the search, so nothing may follow the expected text. For the
        // name that stands alone this shows that no address was added after it.
        EXPECT_NE(message.find(std::string(row.fromLine) + "\r\n"), std::string::npos) << message;
        EXPECT_NE(message.find("To: \"Dee \\\"D, E\\\" F\" <dee@example.com>,\r\n"), std::string::npos) << message;
        std::map<std::string, OracleMessage> oracle = runOracle("message", {builtPath()});
        const OracleMessage &python = oracle[builtPath()];
        if (*row.address) { // Python's email reads a lone quoted string as an address
            EXPECT_EQ(python.fromName, row.name) << row.senderName;
            EXPECT_EQ(python.fromAddress, row.address) << row.senderName;
        }
        EXPECT_EQ(python.to, (std::vector<std::string>{"dee@example.com", "eve@example.com"})) << row.senderName;
        ParsedMessage back = parsePath(builtPath());
        EXPECT_EQ(back.senderName, row.name);
        EXPECT_EQ(back.senderAddress, row.address);
        ASSERT_EQ(back.recipients.size(), 2u);
        EXPECT_EQ(back.recipients[0], (ParsedRecipient{RecipTo, "Dee \"D, E\" F", "dee@example.com"}));
        EXPECT_EQ(back.recipients[1], (ParsedRecipient{RecipTo, "Eve", "eve@example.com"}));
    }
}

// ---- File names, body encodings and the subject as readers see them ----

struct FileNameCase {
    // Becomes the last part of the test's name, so labels must be unique within the suite and hold
    // only letters, digits and underscores.
    const char *label;
    std::string name;
    // Need not be complete: a case lists just the lines that matter to it, without their line
    // ends.
    std::vector<std::string> headerLines; // lines the part's headers hold
};

// gtest finds this by argument type when it prints a parameter. Without it the struct would be
// shown as a dump of its bytes.
void PrintTo(const FileNameCase &row, std::ostream *os) { *os << row.label; }

class FileNameTest : public BuilderTest, public ::testing::WithParamInterface<FileNameCase> {};

// Checks the headers as text first, then that both readers arrive at the original name, whichever
// form it was written in.
TEST_P(FileNameTest, ReadsBackInPythonAndTheParser) {
    const FileNameCase &row = GetParam();
    startMessage();
    addPart(PartText, "Comments", "body\r\n");
    addPart(PartAttachment, row.name, "data");
    const std::string message = build();
    for (const std::string &line : row.headerLines)
        EXPECT_NE(message.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << message;
    // RFC 2231 sections keep their lines short; name= is one whole encoded
    // word for readers that know only RFC 2047.
    for (const std::string &line : headerLines(message.substr(message.rfind("Content-type: "))))
        if (line.starts_with("  filename")) {
            // The prefix matches the plain, the encoded and the numbered forms of filename. The
            // name= line is not measured, because its encoded word is kept whole and may be
            // longer.
            EXPECT_LE(line.size(), 78u) << line;
        }
    std::map<std::string, OracleMessage> oracle = runOracle("message", {builtPath()});
    ASSERT_EQ(oracle[builtPath()].leaves.size(), 2u);
    // Leaf 0 is the text body, leaf 1 the attachment.
    EXPECT_EQ(oracle[builtPath()].leaves[1].name, row.name);
    std::vector<ParsedPart> parts = parsePath(builtPath()).contentParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].name, row.name);
}

// Some literals are split in two because a hex escape takes in whatever hex digits follow: the "a"
// of "am" or the "f" of "finitive" would become part of the byte before it. In the long name the
// first section is 75 characters with its semicolon; the next character would add the 6 of
// "%C3%A0" and pass the limit of 78.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileNameTest,
    ::testing::Values(
        FileNameCase{"Ascii", "report 2024.pdf", {"  name=\"report 2024.pdf\"", "  filename=\"report 2024.pdf\""}},
        FileNameCase{"QuoteAndBackslash", "a\"b\\c.txt", {"  name=\"a\\\"b\\\\c.txt\""}},
        FileNameCase{
            "Accented",
            "Qual\xC3\xA9"
            "am\xC3\xBAsica.zip",
            {"  name=\"=?UTF-8?B?UXVhbMOpYW3DunNpY2Euemlw?=\"", "  filename*=UTF-8''Qual%C3%A9am%C3%BAsica.zip"}},
        FileNameCase{"LongAccentedContinues",
                     "\xC3\x89tat des lieux de la r\xC3\xA9sidence \xC3\xA0 F\xC3\xA9vrier, appartement 12 "
                     "(version d\xC3\xA9"
                     "finitive).pdf",
                     {"  filename*0*=UTF-8''%C3%89tat%20des%20lieux%20de%20la%20r%C3%A9sidence%20;"}},
        FileNameCase{"Japanese",
                     "\xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2.txt",
                     {"  filename*=UTF-8''%E8%AD%B0%E4%BA%8B%E9%8C%B2.txt"}}),
    [](const ::testing::TestParamInfo<FileNameCase> &info) { return std::string(info.param.label); });

struct BodyCase {
    const char *label;
    int kind;
    std::string data;
    // Whether the body is expected in base64; if not, it must stand as plain 7-bit text.
    bool base64;
};

void PrintTo(const BodyCase &row, std::ostream *os) { *os << row.label; }

class BodyEncodingTest : public BuilderTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyEncodingTest, IsSevenBitOrBase64) {
    const BodyCase &row = GetParam();
    startMessage();
    // With no charset declared, the choice of encoding has to come from the bytes of the body.
    addPart(row.kind, row.kind == PartHtml ? "HTML Part" : "Comments", row.data).Charset[0] = '\0';
    const std::string message = build();
    const std::string body = message.substr(message.find(row.kind == PartHtml ? "text/html" : "text/plain"));
    // The header counts only if it stands before the blank line that ends the part's headers. When
    // it is missing, find() returns npos, the largest value, and the comparison is false, as the
    // 7-bit cases expect.
    EXPECT_EQ(body.find("Content-Transfer-Encoding: base64") < body.find("\r\n\r\n"), row.base64) << body;
    // Four characters past the match skip the two line ends, so the scan starts at the first byte
    // of the body. It runs to the end of the message and so covers the closing boundary too.
    std::size_t bodyStart = message.find("\r\n\r\n", message.find("Content-type: text/")) + 4;
    for (char c : message.substr(bodyStart))
        EXPECT_TRUE(c != 0 && static_cast<unsigned char>(c) < 0x80) << "raw 8-bit or NUL data in the message";
    std::map<std::string, OracleMessage> oracle = runOracle("message", {builtPath()});
    ASSERT_EQ(oracle[builtPath()].leaves.size(), 1u);
    // Compares the bytes after base64 is undone, without any charset conversion. Both sides are
    // normalized so that only the text counts.
    EXPECT_EQ(normalizedText(oracle[builtPath()].leaves[0].bytes), normalizedText(row.data));
}

// The NUL case gives its length, 5, because a string made from the bare literal would end at the
// NUL. The line of 1200 bytes is pure ASCII and still needs base64, since mail lines may hold no
// more than 998.
INSTANTIATE_TEST_SUITE_P(Cases, BodyEncodingTest,
                         ::testing::Values(BodyCase{"AsciiText", PartText, "plain words\r\n", false},
                                           BodyCase{"Utf8Text", PartText,
                                                    "Gr\xC3\xBC\xC3\x9F"
                                                    "e aus K\xC3\xB6ln\r\n",
                                                    true},
                                           BodyCase{"NulByte", PartText, std::string("a\0b\r\n", 5), true},
                                           BodyCase{"LineOver998Bytes", PartText, std::string(1200, 'x') + "\r\n",
                                                    true},
                                           BodyCase{"Utf8Html", PartHtml, "<p>caf\xC3\xA9</p>\r\n", true},
                                           BodyCase{"AsciiHtml", PartHtml, "<p>cafe</p>\r\n", false}),
                         [](const ::testing::TestParamInfo<BodyCase> &info) { return std::string(info.param.label); });

// writeBodyPart holds a small body in memory and a large one in its work
// file; either way the part is the same: 7-bit text as it stands, anything
// else in base64 as writeFileAsBase64 writes the same bytes. Without a work
// folder a large body is written as it stands.
struct RenderedBodyCase {
    const char *label;
    std::string data;
    // Whether the data can go out as it stands; this describes the input and selects the expected
    // form.
    bool sevenBit;
    // False passes a folder that does not exist, so the work file cannot be opened.
    bool workFolder;
};

void PrintTo(const RenderedBodyCase &row, std::ostream *os) { *os << row.label; }

class RenderedBodyTest : public BuilderTest, public ::testing::WithParamInterface<RenderedBodyCase> {};

TEST_P(RenderedBodyTest, IsTheSameHeldInMemoryOrInTheWorkFile) {
    const RenderedBodyCase &row = GetParam();
    // The slash at the end is needed, as file names are appended directly to the folder.
    const std::string folder = row.workFolder ? workDir() : output_.file("absent/");
    std::string expected;
    // Output stays unencoded in two cases: the data is 7-bit, or it is over 1 MiB and there is no
    // folder to hold it. A small 8-bit body needs no folder and is still encoded.
    if (row.sevenBit || (!row.workFolder && row.data.size() > 1024 * 1024)) {
        // The line end in front closes the part's headers. writeBodyPart() writes it itself,
        // because it can add an encoding header only once it has seen the body.
        expected = "\r\n" + row.data;
    } else {
        qp::test::writeFile(output_.file("reference.bin"), row.data);
        std::FILE *reference = std::fopen(output_.file("reference.b64").c_str(), "wb");
        // The reference comes from the file encoder given the same bytes, so line lengths and line
        // ends follow whatever settings are in force.
        ASSERT_TRUE(writeFileAsBase64(toolkitState(), output_.file("reference.bin"), reference));
        std::fclose(reference);
        expected =
            "Content-Transfer-Encoding: base64\r\n\r\n" + qp::test::readFile(output_.file("reference.b64")) + "\r\n";
    }
    std::FILE *out = std::fopen(output_.file("part.txt").c_str(), "wb");
    ASSERT_TRUE(writeBodyPart(toolkitState(), out, folder, [&](const BodyOutput &body) {
        // The body is handed over in two pieces cut without regard to characters. The 7 bytes of
        // "Köln\r\n" are cut after 2, in the middle of the "ö", so the result must not depend on
        // where a piece ends.
        const std::size_t third = row.data.size() / 3;
        body(std::string_view(row.data).substr(0, third));
        body(std::string_view(row.data).substr(third));
        return true;
    }));
    std::fclose(out);
    EXPECT_EQ(qp::test::readFile(output_.file("part.txt")), expected);
    // The work file must be gone whether the body went through it or stayed in memory.
    EXPECT_FALSE(fs::exists(folder + "bodypart.tmp"));
}

// Repeats whole lines until the size is reached, so the result can be longer than asked by less
// than one line and ends with a complete one. The line must not be empty, or the loop would not
// end.
std::string manyLines(std::size_t bytes, const std::string &line) {
    std::string text;
    while (text.size() < bytes)
        text += line;
    return text;
}

// The large bodies are at least 1536 KiB, well over the 1 MiB that the test takes as the limit for
// holding a body in memory.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderedBodyTest,
    ::testing::Values(RenderedBodyCase{"SmallAscii", "plain words\r\n", true, true},
                      RenderedBodyCase{"SmallEightBit", "K\xC3\xB6ln\r\n", false, true},
                      RenderedBodyCase{"SmallEightBitWithoutWorkFolder", "K\xC3\xB6ln\r\n", false, false},
                      RenderedBodyCase{"LargeAscii", manyLines(1536 * 1024, "plain words on a line\r\n"), true, true},
                      RenderedBodyCase{"LargeEightBit", manyLines(1536 * 1024, "K\xC3\xB6ln am Rhein\r\n"), false,
                                       true},
                      RenderedBodyCase{"LargeEightBitWithoutWorkFolder",
                                       manyLines(1536 * 1024, "K\xC3\xB6ln am Rhein\r\n"), false, false}),
    [](const ::testing::TestParamInfo<RenderedBodyCase> &info) { return std::string(info.param.label); });

// A large body that cannot go through the work file is written as it
// stands, unencoded: its lines over 998 bytes are broken before a blank, and
// nothing else changes.
TEST_F(BuilderTest, ABodyWrittenAsItStandsHasItsLongLinesBrokenBeforeBlanks) {
    std::string line;
    // Each piece is 14 bytes with one blank, so 179 pieces make a line of 2506 bytes. The last
    // blank within the first 998 bytes is at offset 985, so a cut there does not split the two
    // bytes of an "é".
    while (line.size() < 2500)
        line += "caf\xC3\xA9 <b>x</b>";
    const std::string data = manyLines(1536 * 1024, line + "\r\n");
    std::FILE *out = std::fopen(output_.file("part.txt").c_str(), "wb");
    ASSERT_TRUE(writeBodyPart(toolkitState(), out, output_.file("absent/"), [&](const BodyOutput &body) {
        body(data);
        return true;
    }));
    std::fclose(out);
    const std::string written = qp::test::readFile(output_.file("part.txt"));
    ASSERT_TRUE(written.starts_with("\r\n"));
    std::string joined;
    // The first two bytes are the blank line that ends the headers and are not part of the body.
    std::size_t start = 2, longest = 0;
    while (start < written.size()) {
        std::size_t end = written.find("\r\n", start);
        // A line without its end would make the steps below run on from npos, so the test stops
        // here.
        ASSERT_NE(end, std::string::npos);
        longest = std::max(longest, end - start);
        // Each line either begins a line of the body or carries on after a
        // break put before a blank.
        if (start > 2)
            joined += written[start] == ' ' ? "" : "\r\n";
        // Puts the original back together. The lines of the data begin with "c", so a written line
        // that begins with a blank can only follow an inserted break and is joined directly;
        // before any other line the original line end is put back.
        joined.append(written, start, end - start);
        start = end + 2;
    }
    EXPECT_LE(longest, 998u);
    // The loop restores a line end only when another line follows, so the last one is added here.
    EXPECT_EQ(joined + "\r\n", data);
}

TEST_F(BuilderTest, AnHtmlDocumentGetsOneHtmlElement) {
    // The META line an earlier version of the parser put in front of a
    // whole document opened a second <html> element.
    startMessage();
    addPart(PartHtml, "HTML Part",
            "<html><META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
            "<html><body>x</body></html>\r\n");
    const std::string message = build();
    // One of the two opening tags has to go. The next check shows it is the first, since the META
    // line then directly follows the blank line after the headers.
    EXPECT_EQ(occurrences(message, "<html"), 1) << message;
    EXPECT_NE(message.find("\r\n\r\n<META http-equiv="), std::string::npos);
}

TEST_F(BuilderTest, SubjectWordsStandApartAndReadBack) {
    // Mixes words that need encoding with words that do not, including a long plain word, a euro
    // sign joined to 30 plain letters and a character of 4 UTF-8 bytes. A reader drops the blank
    // between two adjacent encoded words, so the writer has to keep it inside one of them for the
    // text to read back the same.
    const std::string subject = "Re: Qual\xC3\xA9"
                                "am\xC3\xBAsica F\xC3\x8DSICA EXPERIMENTAL " +
                                std::string(40, 'x') + " \xE2\x82\xAC" + std::string(30, 'y') + "\xF0\x9D\x84\x9E";
    startMessage(subject);
    const std::string message = build();
    // Two characters on skip the line end that was part of the search, and the 9 below is the
    // length of "Subject: ". The value stops at the first line end, so only the first line of a
    // folded subject is examined.
    const std::string line = message.substr(message.find("\r\nSubject: ") + 2);
    const std::string value = line.substr(9, line.find("\r\n") - 9);
    // The subject opens with plain "Re:", so a marker found in the value has a character before it
    // to look at.
    for (std::size_t at = value.find("=?"); at != std::string::npos; at = value.find("=?", at + 2))
        EXPECT_EQ(value[at - 1], ' ') << value;
    std::map<std::string, OracleMessage> oracle = runOracle("message", {builtPath()});
    EXPECT_EQ(oracle[builtPath()].subject, subject);
    EXPECT_EQ(parsePath(builtPath()).subject, subject);
}

TEST_F(BuilderTest, Base64Encoder) {
    struct Row {
        const char *name;
        // With breaks on, output of no more than one line still has none, which is why the rows of
        // one byte and of no bytes expect no line end.
        bool lineBreaks;
        bool lfOnly;
        std::size_t bytes;
        std::string firstLineEnd; // "" when the output is one line
    } rows[] = {
        {"Lines", true, false, 100, "\r\n"},
        {"LfOnly", true, true, 100, "\n"},
        {"NoBreaks", false, false, 100, ""},
        // Past the encoder's 64 KiB reads, whose groups run across reads.
        {"AcrossReads", true, false, 65536 * 3 + 1, "\r\n"},
        {"AcrossReadsLfOnly", true, true, 65536 + 2, "\n"},
        {"AcrossReadsNoBreaks", false, false, 65536 + 1, ""},
        {"OneByte", true, false, 1, ""},
        {"Empty", true, false, 0, ""},
    };
    for (const Row &row : rows) {
        settings().Base64LineBreaks = row.lineBreaks;
        settings().Base64LfOnly = row.lfOnly;
        std::string data;
        // As 7 is odd, the first 256 bytes run through each byte value once, so the data holds
        // NULs, line ends and 8-bit bytes.
        for (std::size_t i = 0; i < row.bytes; ++i)
            data += static_cast<char>(i * 7);
        qp::test::writeFile(output_.file("data.bin"), data);
        std::FILE *out = std::fopen(output_.file("data.b64").c_str(), "wb");
        ASSERT_TRUE(writeFileAsBase64(toolkitState(), output_.file("data.bin"), out));
        std::fclose(out);
        std::string text = qp::test::readFile(output_.file("data.b64"));
        std::string joined;
        for (char c : text)
            if (c != '\r' && c != '\n')
                joined += c;
        // The decoder works in place and returns the number of bytes, so it gets a copy; joined is
        // still needed for the length checks below.
        std::string copy = joined;
        int n = com_Decode_MimeLine(copy.data());
        EXPECT_EQ(std::string(copy.data(), n), data) << row.name;
        if (row.firstLineEnd.empty())
            EXPECT_EQ(text.find('\n'), std::string::npos) << row.name;
        else
            EXPECT_EQ(text.substr(72, row.firstLineEnd.size()), row.firstLineEnd) << row.name;
        // Each group of 3 bytes, or part of one, gives 4 characters: 100 bytes make 34 groups and
        // 136 characters, 1 byte makes 4, and none makes 0.
        EXPECT_EQ(joined.size(), (row.bytes + 2) / 3 * 4) << row.name;
        // Every line but the last holds 72 characters.
        if (!row.firstLineEnd.empty()) {
            std::size_t lines = 0;
            for (std::size_t at = 0; at < text.size();) {
                const std::size_t end = text.find(row.firstLineEnd, at);
                if (end == std::string::npos) {
                    // What is left after the last line end is the last line, which may be shorter
                    // than 72 characters and has no line end of its own.
                    EXPECT_LE(text.size() - at, 72u) << row.name;
                    break;
                }
                EXPECT_EQ(end - at, 72u) << row.name << " line " << lines;
                // Stops at the first wrong line; carrying on would report a failure for thousands
                // of lines after it.
                if (end - at != 72u)
                    break;
                at = end + row.firstLineEnd.size();
                ++lines;
            }
            // Counts the full lines: 100 bytes give 136 characters, so one line of 72 and a rest
            // of 64.
            EXPECT_EQ(lines, joined.size() / 72) << row.name;
        }
    }
    // The memory variant, as hosts use it for their own encodings.
    Base64EncoderState &encoder = toolkitState().base64;
    // The state is shared with the file encoder used above. It is cleared because pending is the
    // index of the next free place in group and has to start at 0.
    encoder = {};
    char buffer[32] = {};
    for (char c : std::string("user")) {
        // The caller collects the bytes and must flush at 3, as a group holds no more. The flush
        // empties the group and appends to the text in the buffer: "use" gives "dXNl", then the
        // last "r" gives "cg==".
        encoder.group[encoder.pending++] = static_cast<unsigned char>(c);
        if (encoder.pending == 3)
            Base64PutGroupToBuffer(buffer);
    }
    // Flushes the byte left over, which is what produces the padding; without this call the last
    // letter would be lost.
    Base64PutGroupToBuffer(buffer);
    EXPECT_STREQ(buffer, "dXNlcg==");
}

TEST_F(BuilderTest, HostSettings) {
    struct Row {
        const char *name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and change
        // only the settings passed to them.
        void (*set)(ToolkitSettings &);
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } rows[] = {
        {"Defaults",
         [](ToolkitSettings &) {},
         {"From: \"Ann Sender\" <ann@example.com>\r\nSender: \"Ann Sender\" <ann@example.com>\r\n",
          "\r\n" MigratedMarkerHeader "\r\n", "Message-ID: <orig@example.com>\r\n", "References: <a@x>\r\n\t<b@x>\r\n",
          "Priority: Urgent\r\nX-Priority: 1\r\n", "Importance: Low\r\n", "X-Mozilla-Status: 0001\r\n"},
         {"Thread-Index: keep-me-out"}},
        {"HeadersOnly",
         [](ToolkitSettings &s) { s.HeadersOnly = true; },
         {"Subject: Hello\r\n"},
         {"Content-Type:", "text body"}},
        {"KeepHeaderPartAsBody",
         [](ToolkitSettings &s) { s.KeepHeaderPart = true; },
         {"Content-type: text/plain; charset=\"ISO-8859-1\"\r\n\r\nReceived: from x\r\n"},
         {}},
        {"ReuseHeaderPart",
         [](ToolkitSettings &s) { s.KeepHeaderPart = s.ReuseHeaderPart = true; },
         {"Received: from x\r\nReferences: <a@x>\r\n"},
         {"From: \"Ann", "boundary=\"old\"", "Content-Type: text/plain"}},
        {"HeaderBlockMode",
         [](ToolkitSettings &s) { s.HeaderBlockMode = true; },
         {"MIME-Version: 1.0\r\n" MigratedMarkerHeader "\r\nContent-Type: multipart/",
          "\r\n\r\nFrom: Ann Sender <ann@example.com>\r\nSubject: Hello\r\nDate: ",
          "Priority: High\r\nImportance: Low\r\nTo: Bob <bob@example.com>; Local <local>;\r\n\r\ntext body"},
         {"Sender:"}},
        {"PlainAddresses",
         [](ToolkitSettings &s) { s.PlainAddresses = true; },
         {"From: \"Ann Sender\"\r\n"},
         {"<ann@example.com>"}},
        {"Placeholder",
         [](ToolkitSettings &s) { s.PlaceholderAddress = "unknown@invalid"; },
         {"To: \"Bob\" <bob@example.com>,\r\n\t\"Local\" <unknown@invalid>\r\n"},
         {}},
        {"DigestMessageId",
         [](ToolkitSettings &s) { s.DigestMessageId = true; },
         {"Message-ID: <orig@example.com>\r\n"},
         {}},
        {"ForcedCharset",
         [](ToolkitSettings &s) {
             s.KeepHeaderPart = true;
             // The same part is labelled ISO-8859-1 in the row that keeps the header part without
             // forcing a charset, so this shows the forced one taking its place.
             s.ForcedCharset = "windows-1252";
         },
         {"Content-type: text/plain; charset=\"windows-1252\""},
         {}},
    };
    for (const Row &row : rows) {
        // Each row changes only what it names, starting from the defaults; settings left from the
        // row before would blur which one had the effect.
        resetToolkitState();
        row.set(settings());
        startMessage();
        // These values show up in the expected lines: priority 2 as Urgent and X-Priority 1 in the
        // headers but as High in the header block, importance 0 as Low, and the cleared unread
        // flag as X-Mozilla-Status 0001.
        record().Fields.Priority = 2;
        record().Fields.Importance = 0;
        record().Fields.MsgUnRead = 0;
        record::setText(record().Fields.MessageId, "orig@example.com");
        addRecipient(RecipTo, "Bob", "bob@example.com");
        addRecipient(RecipTo, "Local", "local");
        // The stored headers are built to catch mistakes. The old Content-Type is folded, so
        // dropping it must also drop its boundary line, or the new message would carry a boundary
        // of another structure. The Thread-Index text is inside the value of another header and
        // must not be taken for a header itself.
        addPart(PartHeaders, "Internet Headers.txt",
                "Received: from x\r\nContent-Type: multipart/mixed;\r\n boundary=\"old\"\r\nReferences: <a@x>\r\n"
                "\t<b@x>\r\nX-Other: Thread-Index: keep-me-out\r\n");
        addPart(PartText, "Comments", "text body");
        std::string message = build();
        for (const std::string &text : row.present)
            EXPECT_NE(message.find(text), std::string::npos) << row.name << ": " << text << "\n" << message;
        for (const std::string &text : row.absent)
            EXPECT_EQ(message.find(text), std::string::npos) << row.name << ": " << text;
    }
    // A Message-ID from the item digest when the item has none.
    resetToolkitState();
    // The item here has no Message-ID. The DigestMessageId row above has one and shows that the
    // setting does not replace it.
    settings().DigestMessageId = true;
    startMessage();
    for (int i = 0; i < 16; ++i)
        record().Fields.ItemDigest[i] = static_cast<unsigned char>(i * 17);
    EXPECT_NE(build().find("Message-ID: <00112233445566778899aabbccddeeff>\r\n"), std::string::npos);
}

TEST_F(BuilderTest, RawCopy) {
    struct Row {
        const char *name;
        // 0 leaves the raw copy unused, 1 uses it whenever there is one, and 2 uses it only if
        // another part has the name of an S/MIME file.
        int mode;
        const char *otherPart;
        bool raw;
    } rows[] = {
        {"Off", 0, "smime.p7m", false},
        {"Always", 1, "x.bin", true},
        {"SmimeOnly", 2, "x.bin", false},
        {"SmimeFound", 2, "smime.p7s", true},
    };
    for (const Row &row : rows) {
        resetToolkitState();
        settings().RawMessageCopy = row.mode;
        startMessage();
        addPart(PartAttachment, row.otherPart, "other");
        // The raw copy stands after the other part, so it has to be looked for among the parts and
        // cannot be assumed to be the first.
        addPart(PartAttachment, "RAWRFC.dat", "Subject: raw\r\n\r\nraw body\r\n");
        // Compares the whole output, so with a raw copy not a single generated header may be added
        // in front or a boundary behind.
        EXPECT_EQ(build() == "Subject: raw\r\n\r\nraw body\r\n", row.raw) << row.name;
    }
    EXPECT_TRUE(job().logHas("QP Info: importing S/MIME message in original format"));
}

TEST_F(BuilderTest, HeaderBlockForOtherCallers) {
    startMessage();
    // Eight recipients come to about 300 characters, enough to make the block wrap.
    for (int i = 0; i < 8; ++i)
        addRecipient(RecipCc, "Person Number " + std::to_string(i), "person" + std::to_string(i) + "@example.com");
    record().Fields.Private = 1;
    addPart(PartAttachment, "a&b.pdf", "pdf");
    std::string lines = recipientBlockLines(record(), RecipCc, false, "UTF-8");
    std::size_t first = lines.find("\r\n");
    ASSERT_NE(first, std::string::npos);
    // The first line must run past 150 characters before it is wrapped, so several recipients
    // share a line; the next one starts with five blanks.
    EXPECT_GT(first, 150u);
    EXPECT_TRUE(lines.substr(first + 2).starts_with("     Person Number"));
    // With no recipient of the type the result is empty, without even the label.
    EXPECT_EQ(recipientBlockLines(record(), RecipBcc, false, "UTF-8"), "");
    std::string html = headerBlockText(record(), true, "UTF-8");
    EXPECT_NE(html.find("<strong>From:</strong> Ann Sender &lt;ann@example.com&gt;<br>\r\n"), std::string::npos);
    EXPECT_NE(html.find("<strong>Sensitivity:</strong> High<br>\r\n"), std::string::npos);
    // The second semicolon is the separator between recipients; the first ends the entity for ">".
    EXPECT_NE(html.find("<strong>cc:</strong> Person Number 0 &lt;person0@example.com&gt;;"), std::string::npos);
    EXPECT_NE(html.find("<strong>Attachment:</strong> a&amp;b.pdf<br>\r\n"), std::string::npos);
    EXPECT_TRUE(html.ends_with("<hr><br>\r\n"));

    qp::test::writeFile(output_.file("body.html"), "<p>x</p>");
    std::FILE *out = std::fopen(output_.file("out.html").c_str(), "wb");
    EXPECT_EQ(WriteBodyWithHeaderBlock(out, &record(), output_.file("body.html").c_str(), 1, 1, "UTF-8"), 0);
    // The second call uses the same stream with a body that does not exist and returns 1. The
    // comparison at the end shows that it wrote nothing, not even the header block.
    EXPECT_EQ(WriteBodyWithHeaderBlock(out, &record(), output_.file("missing.html").c_str(), 1, 1, "UTF-8"), 1);
    std::fclose(out);
    // The function must write the same block that headerBlockText() returned, then the body, then
    // a line end of its own.
    EXPECT_EQ(qp::test::readFile(output_.file("out.html")), html + "<p>x</p>\r\n");
}

} // namespace
} // namespace qp::toolkit::test
