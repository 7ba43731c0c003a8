// The readers every item reader shares: GroupWise dates, address clean-up,
// persons with their reply status, recipients, the Base64 text of a part
// with the /D331 table, text parts, RTF bodies as HTML and the HTML
// clean-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "connectors/groupwise-ws/base64_lines.h"
#include "connectors/groupwise-ws/gws_dates.h"
#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/groupwise-ws/person_reader.h"
#include "connectors/groupwise-ws/rtf_to_html.h"
#include "connectors/groupwise-ws/tests/answer_file.h"
#include "connectors/groupwise-ws/text_parts.h"
#include "platform/filetime.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws::test {
namespace {

// Formats the stored time without any zone conversion, down to whole seconds, so the tables below
// can hold plain text.
std::string utcText(const FILETIME &time) {
    SYSTEMTIME f{};
    (void)platform::fileTimeToSystemTime(time, &f);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.wYear, f.wMonth, f.wDay, f.wHour, f.wMinute,
                  f.wSecond);
    return text;
}

// `result` is the return value expected from ParseGwsDate. `stored` and `dateOnly` are compared
// only when it is not 0; for a refused date the test checks that nothing changed instead.
struct DateCase {
    const char *text;
    int result;
    const char *stored; // "" when nothing is stored
    bool dateOnly;
};

// The two forms of a bare date differ: "2021-07-04" is stored as noon with the date-only flag set,
// while the compact "20210704" is stored as midnight with the flag cleared.
const DateCase kDateCases[] = {
    {"2021-07-04", 1, "2021-07-04 12:00:00", true},
    {"2021-07-04T08:30:00Z", 1, "2021-07-04 08:30:00", false},
    {"2021-07-04T08:30:00+02:00", 1, "2021-07-04 08:30:00", false}, // the zone mark is not applied
    {"2021-07-04T08", 1, "2021-07-04 08:00:00", false},             // a missing ":" gives 0
    {"20210704T0830", 1, "2021-07-04 08:30:00", false},             // the compact form
    {"20210704", 1, "2021-07-04 00:00:00", false},
    {"2021-07", 0, "", false},    // no second "-"
    {"2021-13-01", 0, "", false}, // month 13
    {"2021-02-30", 0, "", false}, // no such day
    {"2021-07-04T25:00", 0, "", false},
    {"99999999999999-01-01", 0, "", false},
    {"", 0, "", false},
    {"garbage", 0, "", false},
};

TEST(GwsDates, Table) {
    for (const DateCase &c : kDateCases) {
        SCOPED_TRACE(c.text);
        // An arbitrary but recognisable start value, so that a refused date which still wrote
        // something would be noticed.
        const FILETIME before{0x12345678u, 0x01d00000u};
        FILETIME value = before;
        // Starts as true so that both outcomes are visible: an accepted date with a time has to
        // clear it, and a refused one has to leave it alone.
        bool dateOnly = true;
        EXPECT_EQ(ParseGwsDate(c.text, value, &dateOnly), c.result);
        if (c.result) {
            EXPECT_EQ(utcText(value), c.stored);
            EXPECT_EQ(dateOnly, c.dateOnly);
        } else {
            EXPECT_EQ(record::ticks(value), record::ticks(before)) << "a refused value changes nothing";
            EXPECT_TRUE(dateOnly) << "nor the flag";
        }
    }
}

TEST(GwsCleanAddress, Table) {
    // The text is cleaned in place. A comma or semicolon outside quotes ends the address, but the
    // one inside "Lee, Ann" does not. An address in angle brackets is taken out of them, and a
    // missing ">" means the rest of the text is taken.
    const std::pair<const char *, const char *> cases[] = {
        {"\"Lee, Ann\" <ann@example.org>", "ann@example.org"},
        {"ann@example.org,", "ann@example.org"},
        {"ann@example.org.", "ann@example.org"},
        {"ann@example.org  ", "ann@example.org"},
        {"ann@example.org, bob@example.org", "ann@example.org"},
        {"ann@example.org; bob@example.org", "ann@example.org"},
        {"Ann <ann@example.org", "ann@example.org"},
        {"\"ann@example.org, <x>", "\"ann@example.org"}, // "@" ends the quote: the "," cuts
        {"", ""},
        {"plain", "plain"},
    };
    for (const auto &[input, expected] : cases) {
        std::string text = input;
        CleanAddress(text);
        EXPECT_EQ(text, expected) << input;
    }
    // 400 letters between brackets come back as 250: the length is capped as well.
    std::string longAddress = "<" + std::string(400, 'a') + ">";
    CleanAddress(longAddress);
    EXPECT_EQ(longAddress.size(), 250u);
}

class ElementReaders : public ::testing::Test {
protected:
    void SetUp() override {
        state_.session.workDir = job_.workDir();
        state_.session.UserEmail = "ann@example.org";
    }
    // An answer file holding `xml` in the stored layout, open after the
    // line `after` (the caller's position).
    std::FILE *answerAfter(const std::string &xml, const std::string &after) {
        // The caller owns the returned file and has to close it. An empty `after` leaves the
        // position at the start; a line that never occurs leaves it at the end of the file.
        writeLaidOutAnswer(job_.workDir() + "answer.xml", xml);
        std::FILE *file = std::fopen((job_.workDir() + "answer.xml").c_str(), "rb");
        std::string line;
        // The loop has no body because the condition does the work: it reads lines until one
        // equals `after`, which is then already consumed.
        while (!after.empty() && readLine(file, line) && line != after) {
        }
        return file;
    }
    // Reads one line without its line ending. A line of more than 4,095 characters comes back in
    // pieces. At the end of the file it returns false and leaves `line` as it was.
    static bool readLine(std::FILE *file, std::string &line) {
        char buffer[4096];
        if (!std::fgets(buffer, sizeof buffer, file))
            return false;
        line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return true;
    }

    qp::test::EngineJob job_;
    GwsState state_;
};

// `inner` is the content of one recipient element; the last three members are the name, address
// and status that ParsePerson must return for it.
struct PersonCase {
    const char *name;
    const char *organizer; // CurrentOrganizerEmail
    const char *inner;
    const char *displayName;
    const char *email;
    int status;
};

const PersonCase kPersonCases[] = {
    {"declined and delivered", "bob@example.org",
     "<gwt:displayName>Bob</gwt:displayName><gwt:email>bob@example.org</gwt:email><gwt:recipientStatus>"
     "<gwt:delivered>2021-07-04T08:30:00Z</gwt:delivered><gwt:declined>2021-07-04T09:00:00Z</gwt:declined>"
     "</gwt:recipientStatus>",
     "Bob", "bob@example.org", 2},
    {"no reply, user not the organiser", "bob@example.org",
     "<gwt:displayName>Cy</gwt:displayName><gwt:email>cy@example.org</gwt:email>", "Cy", "cy@example.org", 1},
    {"no reply, user the organiser", "ANN@example.org", "<gwt:displayName>Cy</gwt:displayName>", "Cy", "", 0},
    {"accepted", "ann@example.org",
     "<gwt:recipientStatus><gwt:accepted>2021-07-04T09:00:00Z</gwt:accepted></gwt:recipientStatus>", "", "", 1},
    {"replied", "ann@example.org",
     "<gwt:recipientStatus><gwt:replied>2021-07-04T09:00:00Z</gwt:replied>"
     "</gwt:recipientStatus>",
     "", "", 3},
    {"empty accepted element", "ann@example.org",
     "<gwt:recipientStatus><gwt:accepted/></gwt:recipientStatus><gwt:email>d@example.org</gwt:email>", "",
     "d@example.org", 1},
    {"quoted name", "ann@example.org", "<gwt:displayName>\"Lee, Ann\"</gwt:displayName>", "Lee, Ann", "", 0},
    {"name holding an address", "ann@example.org",
     "<gwt:displayName>ann@example.org &lt;ann@example.org&gt;</gwt:displayName>", "ann@example.org", "", 0},
    {"address with a name", "ann@example.org", "<gwt:email>\"Lee, Ann\" &lt;ann@example.org&gt;</gwt:email>", "",
     "ann@example.org", 0},
    {"empty elements", "ann@example.org", "<gwt:displayName></gwt:displayName><gwt:email></gwt:email>", "", "", 0},
};

TEST_F(ElementReaders, ParsePersonTable) {
    for (const PersonCase &c : kPersonCases) {
        SCOPED_TRACE(c.name);
        state_.reading.CurrentOrganizerEmail = c.organizer;
        // A second recipient named "Next" follows the one under test. Reading too far would pick
        // up that name or leave the file at another line than the one expected below.
        std::FILE *answer = answerAfter(std::string("<gwt:recipient>") + c.inner +
                                            "</gwt:recipient><gwt:recipient><gwt:displayName>Next</gwt:displayName>"
                                            "</gwt:recipient>",
                                        "<gwt:recipient>");
        // The start tag has already been consumed by answerAfter, which is the position the reader
        // expects.
        const Person person = ParsePerson(state_, answer, "recipient");
        EXPECT_EQ(person.name, c.displayName);
        EXPECT_EQ(person.address, c.email);
        EXPECT_EQ(person.status, c.status);
        // The reader stops at its own end tag.
        std::string line;
        ASSERT_TRUE(readLine(answer, line));
        EXPECT_EQ(line, "<gwt:recipient>");
        std::fclose(answer);
    }
}

TEST_F(ElementReaders, ReadRecipientTypesAndTheCap) {
    MessageRecord record{};
    (void)com_ResetObject(&record);
    std::string xml;
    // Upper and lower case are both accepted, and both "BCC" and "bc" mean a blind copy. An empty
    // or unknown type counts as To.
    const char *types[] = {"TO", "CC", "cc", "BCC", "bc", "", "XX"};
    for (const char *type : types)
        xml += std::string("<gwt:recipient><gwt:displayName>N</gwt:displayName><gwt:email>n@example.org</gwt:email>") +
               "<gwt:distType>" + type + "</gwt:distType></gwt:recipient>";
    std::FILE *answer = answerAfter(xml, "");
    std::string line;
    int read = 0;
    // ReadRecipient consumes its element up to the end tag, so this loop next sees the following
    // start tag. Seven elements therefore give seven calls.
    while (readLine(answer, line))
        if (line == "<gwt:recipient>")
            read += ReadRecipient(state_, record, answer) ? 1 : 0;
    std::fclose(answer);
    ASSERT_EQ(read, 7);
    const int expected[] = {RecipTo, RecipCc, RecipCc, RecipBcc, RecipBcc, RecipTo, RecipTo};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(record.Recipients[i]->Type, expected[i]) << i;
        EXPECT_STREQ(record.Recipients[i]->Address, "n@example.org");
    }
    // A record that is full reads the element past and adds nothing.
    record.Fields.RecipientCount = 5000;
    answer = answerAfter("<gwt:recipient><gwt:displayName>N</gwt:displayName></gwt:recipient><gwt:subject>",
                         "<gwt:recipient>");
    // Although nothing is added, the element must still be consumed, or the caller's loop would
    // take its inner lines for its own. The line read next is the one after the end tag.
    EXPECT_FALSE(ReadRecipient(state_, record, answer));
    ASSERT_TRUE(readLine(answer, line));
    EXPECT_EQ(line, "<gwt:subject>");
    std::fclose(answer);
    EXPECT_EQ(record::get(record.Fields.RecipientCount), 5000);
    // The count was raised to 5000 by hand while just seven recipients exist. It has to be right
    // again before the record is deallocated, since it would otherwise claim entries that were
    // never created.
    record.Fields.RecipientCount = 7;
    (void)com_Deallocate(&record, job_.workDir().c_str());
}

TEST(GwsPlainTypography, Table) {
    // Each pair is a byte and what is written for it; -1 means the byte is dropped. Typographic
    // quotes and dashes become plain ones, while 'a' and 0 pass unchanged.
    const std::pair<int, int> cases[] = {{145, '\''}, {146, '\''}, {156, '\''}, {157, '\''}, {148, '-'},
                                         {151, '-'},  {183, '-'},  {216, '-'},  {174, ' '},  {224, '>'},
                                         {233, -1},   {128, -1},   {255, -1},   {'a', 'a'},  {0, 0}};
    for (const auto &[byte, written] : cases)
        EXPECT_EQ(plainTypographyByte(static_cast<unsigned char>(byte)), written) << byte;
}

// `decoded` counts the bytes that come out of the Base64 text, before the table drops any; the
// count of written bytes is taken from the length of `bytes`. `rest` is the line left for the next
// reader, or "" at the end of the file.
struct Base64Case {
    const char *name;
    const char *text; // what follows the part's start tag
    bool table;
    const char *bytes;
    std::int64_t decoded;
    bool broken;
    const char *rest; // what the next reader finds
};

// "aJLpYg==" decodes to the four bytes 0x68 0x92 0xE9 0x62. With the table 0x92 (146) becomes an
// apostrophe and 0xE9 (233) is dropped, so 4 are decoded and 3 written. The broken row has 15
// characters: three full groups give the 9 bytes "Hello wor", and the remaining "bGQ" is not
// decoded.
const Base64Case kBase64Cases[] = {
    {"plain", "SGVsbG8=\r\n</gwm:part>", false, "Hello", 5, false, "</gwm:part>"},
    {"value and end tag on one line", "SGVsbG8=</gwm:part>", false, "Hello", 5, false, "</gwm:part>"},
    {"wrapped over lines", "SGVs\r\nbG8g\nd29y bGQ=\r\n</gwm:part>", false, "Hello world", 11, false, "</gwm:part>"},
    {"broken last group", "SGVsbG8gd29ybGQ\r\n</gwm:part>", false, "Hello wor", 9, true, "</gwm:part>"},
    {"D331: 146 an apostrophe, 233 dropped", "aJLpYg==\r\n</gwm:part>", true, "h'b", 4, false, "</gwm:part>"},
    {"without the table", "kuk=\r\n</gwm:part>", false, "\x92\xe9", 2, false, "</gwm:part>"},
    {"four pads count nothing", "====QUJD\r\n", false, "ABC", 3, false, ""},
    {"empty element", "</gwm:part>", false, "", 0, false, "</gwm:part>"},
    {"end of file", "QUJD", false, "ABC", 3, false, ""},
};

TEST_F(ElementReaders, DecodeBase64LinesTable) {
    for (const Base64Case &c : kBase64Cases) {
        SCOPED_TRACE(c.name);
        const std::string in = job_.workDir() + "in.txt", out = job_.workDir() + "out.bin";
        qp::test::writeFile(in, c.text);
        std::FILE *answer = std::fopen(in.c_str(), "rb");
        std::FILE *output = std::fopen(out.c_str(), "wb");
        const DecodedBase64 result = DecodeBase64Lines(answer, output, c.table);
        // Closing flushes the output, so the file is complete before it is read back.
        std::fclose(output);
        EXPECT_EQ(qp::test::readFile(out), c.bytes);
        EXPECT_EQ(result.decoded, c.decoded);
        // The expected length is that of a C string, so a case whose bytes include a zero would
        // need another way to give it.
        EXPECT_EQ(result.written, static_cast<std::int64_t>(std::string(c.bytes).size()));
        EXPECT_EQ(result.broken, c.broken);
        std::string rest;
        // The end tag must still be readable after decoding, even when it stood on the same line
        // as the value.
        readLine(answer, rest);
        EXPECT_EQ(rest, c.rest);
        std::fclose(answer);
    }
}

// A null `body` stands for a conversion that is refused after the head was written; the result
// file then holds the head and nothing else.
struct RtfCase {
    const char *name;
    const char *rtf;
    int result;
    const char *body; // between the head and the end
};

// The blank that ends a control word belongs to it, so "\par World" gives no leading space.
// "\pard" is not taken for "\par": its row has one break, from the final "\par". A text that ends
// inside a control word still succeeds, with an empty body.
const RtfCase kRtfCases[] = {
    {"no brace", "Hello", 3, nullptr},
    {"par", "{\\rtf1\\ansi Hello\\par World}", 0, "Hello<br>\nWorld"},
    {"PAR in any case", "{\\rtf1 a\\PAR b}", 0, "a<br>\nb"},
    {"escaped braces and backslash", "{\\rtf1 a\\{b\\}c\\\\d}", 0, "a{b}c\\d"},
    {"nested groups are dropped", "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard Hi\\par}", 0, "Hi<br>\n"},
    {"a<b kept as text", "{\\rtf1 a<b & c>d}", 0, "a&lt;b &amp; c&gt;d"},
    {"line ends skipped", "{\\rtf1 one\r\ntwo}", 0, "onetwo"},
    {"unterminated control word", "{\\rtf1", 0, ""},
};

TEST_F(ElementReaders, RtfToHtmlTable) {
    const std::string head = "<html>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
                             "<head>\n</head>\n<body>\n";
    for (const RtfCase &c : kRtfCases) {
        SCOPED_TRACE(c.name);
        const std::string rtf = job_.workDir() + "body.rtf", html = job_.workDir() + "rtfhtml.tmp";
        qp::test::writeFile(rtf, c.rtf);
        EXPECT_EQ(RtfToHtml(rtf, html), c.result);
        if (c.body)
            EXPECT_EQ(qp::test::readFile(html), head + c.body + "</body>\n</html>\n");
        else
            EXPECT_EQ(qp::test::readFile(html), head);
    }
    // An input that cannot be opened gives 1, distinct from the 3 for a text without a brace.
    EXPECT_EQ(RtfToHtml(job_.workDir() + "missing.rtf", job_.workDir() + "x.htm"), 1);
}

TEST_F(ElementReaders, ReadTextPartPlainAndRtf) {
    MessageRecord record{};
    (void)com_ResetObject(&record);
    // The message number is part of the name of each part's file, which is why 3 comes back in the
    // partFileName calls below.
    record.Fields.MessageNumber = 3;
    std::FILE *answer = answerAfter("<gwt:part contentType=\"text/plain\">SGVsbG8=</gwt:part>"
                                    "<gwt:part contentType=\"text/rtf\">e1xydGYxIGE8YlxwYXIgY30=</gwt:part>",
                                    "<gwt:part contentType=\"text/plain\">");
    ASSERT_TRUE(ReadTextPart(state_, record, answer, false));
    std::string line;
    // Moves on to the second part's start tag. It is matched by its beginning because the tag
    // carries an attribute.
    while (readLine(answer, line) && line.rfind("<gwt:part", 0) != 0) {
    }
    // The last argument asks for the RTF conversion. The Base64 text here is "{\rtf1 a<b\par c}",
    // which has to become "a&lt;b<br>", a line feed and "c" in the body.
    ASSERT_TRUE(ReadTextPart(state_, record, answer, true));
    std::fclose(answer);
    ASSERT_EQ(record::get(record.Fields.PartCount), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(record.Parts[i]->Kind, PartText);
        EXPECT_STREQ(record.Parts[i]->Name, "Message.txt");
    }
    const std::string first = record::partFileName(job_.workDir(), 3, 0);
    const std::string second = record::partFileName(job_.workDir(), 3, 1);
    EXPECT_EQ(qp::test::readFile(first), "Hello");
    EXPECT_EQ(record.Parts[0]->Size, 5u);
    const std::string html = qp::test::readFile(second);
    EXPECT_NE(html.find("a&lt;b<br>\nc</body>"), std::string::npos) << html;
    // The size is that of the HTML finally stored, not that of the decoded RTF.
    EXPECT_EQ(record.Parts[1]->Size, html.size());
    (void)com_Deallocate(&record, job_.workDir().c_str());
}

TEST_F(ElementReaders, CleanHtmlPart) {
    const std::string path = job_.workDir() + "part.htm";
    const std::string longLine(20000, 'x');
    // The length 33 is given because the text contains a zero byte, at which a plain C string
    // would end. It counts the whole literal, including both CR LF pairs. The long line that
    // follows has to survive in one piece.
    qp::test::writeFile(path, std::string("<html>\0<body>\r\nA</HTML>trailing\r\n", 33) + longLine + "\nlast");
    CleanHtmlPart(path, job_.workDir());
    const std::string cleaned = qp::test::readFile(path);
    // The zero byte is gone, CR LF has become LF, and "trailing" after the closing html tag is
    // cut, though later lines are kept. The last line gains a line feed. EXPECT_TRUE with a
    // substring keeps a failure message from printing the 20,000 letters.
    EXPECT_TRUE(cleaned == "<html><body>\nA</HTML>\n" + longLine + "\nlast\n") << cleaned.substr(0, 200);
}

} // namespace
} // namespace qp::gws::test
