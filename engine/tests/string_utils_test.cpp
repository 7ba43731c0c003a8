// Tests of the string exports: trimming, searching, substitution, quoting,
// the address-list splitter and the CSV field reader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/switches.h"
#include "qp/com_mime.h"
#include "qp/com_utils.h"

namespace {

using InPlace = int (*)(char *);

// Gives the edit a writable, zero-filled copy and returns what is left up to the first NUL. Twice
// the length plus 16 leaves room for edits that lengthen the text: com_Add_Quotes doubles each
// quote, so a text of nothing but quotes would need double the space and a NUL.
std::string run(InPlace function, const std::string &text) {
    std::vector<char> buffer(text.size() * 2 + 16, '\0');
    text.copy(buffer.data(), text.size());
    function(buffer.data());
    return buffer.data();
}

// com_Normalize changes ASCII letters only, so the Ü stays a capital in the middle of "MÜller".
// com_DeSlash turns \n into a line feed, drops the backslash before other characters and also
// drops a lone one at the end. com_Remove_Quotes takes off nested pairs but leaves a text whose
// two ends differ.
TEST(StringExports, InPlaceEdits) {
    struct Case {
        const char *name;
        InPlace function;
        const char *in, *out;
    };
    const Case cases[] = {
        {"ltrim", com_ltrim, " \t\r\n a b \r\n", "a b \r\n"},
        {"rtrim", com_rtrim, " a b \t\r\n", " a b"},
        {"delspaces keeps CR", com_delspaces, " \t\rx", "\rx"},
        {"rmspaces keeps tabs", com_rmspaces, " a b\tc ", "ab\tc"},
        {"deldupspaces", com_deldupspaces, "a   b  \t  c", "a b \t c"},
        {"StripCR", com_StripCR, "line\r\n\r\n", "line"},
        {"LineTerminate of only line ends", com_LineTerminate, "\r\n\n", ""},
        {"Normalize", com_Normalize, "mÜLLER jOHN", "MÜller john"},
        {"DeSlash", com_DeSlash, "a\\\\b\\nc\\;d\\", "a\\b\nc;d"},
        {"Remove_Quotes nested", com_Remove_Quotes, "  \"'Ann Lee'\"", "Ann Lee"},
        {"Remove_Quotes one quote", com_Remove_Quotes, "\"", ""},
        {"Remove_Quotes unmatched", com_Remove_Quotes, "\"Ann'", "\"Ann'"},
        {"Add_Quotes", com_Add_Quotes, "say \"hi\"", "say \"\"hi\"\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.function, c.in), c.out);
    }
    qp::engine::currentJob().switches.d5 = true;
    EXPECT_EQ(run(com_Normalize, "mÜLLER"), "mÜLLER") << "/D5 keeps the case";
    // The switch belongs to the job that other tests in this process share, so it has to be put
    // back. The check before it is an EXPECT, which lets this line run even after a failure.
    qp::engine::currentJob().switches.d5 = false;
}

TEST(StringExports, CopiesAndSubstitutions) {
    // Five bytes and the NUL: the limit passed to com_strncpy does not count the NUL.
    char small[6];
    com_strncpy(small, "abcdefgh", 5);
    EXPECT_STREQ(small, "abcde");
    std::vector<char> wide(300, 'x');
    com_strncpy(wide.data(), std::string(400, 'y').c_str(), 0);
    EXPECT_EQ(std::strlen(wide.data()), 256u) << "0 means 256";
    // Six bytes for a limit of 5. The fifth would be the first half of the second umlaut, so the
    // copy stops after four.
    com_strncpy(small, "ab\xC3\xA4\xC3\xB6", 5);
    EXPECT_STREQ(small, "ab\xC3\xA4") << "a UTF-8 character is never cut";

    char text[2048] = "Dear %NAME%, %NAME% again";
    // Replaces the first match only and returns 1; with nothing found, or an empty search text, it
    // returns 0.
    EXPECT_EQ(com_strsub(text, "%NAME%", "Ann"), 1);
    EXPECT_STREQ(text, "Dear Ann, %NAME% again");
    EXPECT_EQ(com_strsub(text, "%name%", "x"), 0) << "case-sensitive";
    EXPECT_EQ(com_strsub(text, "", "x"), 0);

    char all[128] = "aXa-xa";
    // The new text comes first and the searched one second, the other way round from com_strsub,
    // and letter case is ignored. "aXa-xa" becomes "axax-xa", then "axax-xax". As "xax" itself
    // contains "xa", searching the inserted text again would never end.
    com_SubStr("xax", "xa", all);
    EXPECT_STREQ(all, "axax-xax") << "each search goes on after the inserted text";

    char joined[32] = "a/";
    com_strcat(joined, "b c");
    EXPECT_STREQ(joined, "a/b c");
    // Counts bytes: ü and ß take two each in UTF-8.
    EXPECT_EQ(com_strlen("Grüße"), 7);
}

// strstri ignores case unless "exact" is its third argument, and returns a pointer into the text
// it was given. The last argument of com_SearchBuf plays the same part: with 0 "Bc" at 2 matches,
// with 1 only "bc" at 5, which needs all 7 bytes.
TEST(StringExports, Searches) {
    const char *text = "Subject: Hello World";
    EXPECT_EQ(strstri(text, "WORLD", nullptr), text + 15);
    EXPECT_EQ(strstri(text, "WORLD", "exact"), nullptr);
    EXPECT_EQ(strstri(text, "World", "exact"), text + 15);
    EXPECT_EQ(strstri(text, "", nullptr), text);
    EXPECT_EQ(strstri(text, "worlds", nullptr), nullptr);

    const char buffer[] = {'a', '\0', 'B', 'c', 'd', 'b', 'c'};
    EXPECT_EQ(com_SearchBuf(buffer, "bc", 7, 0), 2) << "NUL is an ordinary byte";
    EXPECT_EQ(com_SearchBuf(buffer, "bc", 7, 1), 5);
    EXPECT_EQ(com_SearchBuf(buffer, "bc", 6, 1), -1) << "must lie wholly within length";
}

// com_Extract_Adr moves the cursor past one address per call. It returns 1 when a separator ended
// the address and 0 when the end of the list did, so the address that comes with 0 is still valid
// and a loop must use it before it stops.
TEST(StringExports, AddressList) {
    char list[] = "ann@x.org, \"Lee, Bo\" <bo@y.org>;\tcy@z.org";
    char *cursor = list;
    char address[QP_ADDRESS_BUFFER];
    struct Step {
        int result;
        const char *address;
    };
    const Step steps[] = {{1, "ann@x.org"}, {1, "\"Lee, Bo\" <bo@y.org>"}, {0, "cy@z.org"}};
    for (const Step &step : steps) {
        EXPECT_EQ(com_Extract_Adr(&cursor, address), step.result);
        EXPECT_STREQ(address, step.address);
    }
    EXPECT_EQ(*cursor, '\0');

    // The second call returns 1 although nothing follows the last comma: the result tells that a
    // separator was met, not that more text is waiting. The tab inside the address is dropped.
    char escapes[] = ";\\x\\,y\tz,";
    cursor = escapes;
    EXPECT_EQ(com_Extract_Adr(&cursor, address), 1);
    EXPECT_STREQ(address, "") << "a separator at the cursor is an empty address";
    EXPECT_EQ(com_Extract_Adr(&cursor, address), 1);
    EXPECT_STREQ(address, "x,yz") << "leading backslash skipped, escapes kept";

    // A quoted pair inside a quoted name stays whole and ends nothing.
    char pairs[] = "\"Dee \\\"D, E\\\" F\" <dee@x.org>, eve@y.org";
    cursor = pairs;
    EXPECT_EQ(com_Extract_Adr(&cursor, address), 1);
    EXPECT_STREQ(address, "\"Dee \\\"D, E\\\" F\" <dee@x.org>");
    EXPECT_EQ(com_Extract_Adr(&cursor, address), 0);
    EXPECT_STREQ(address, "eve@y.org");
    char name[QP_MAILBOX_PART_BUFFER];
    char mailbox[QP_MAILBOX_PART_BUFFER];
    // The splitter above keeps quotes and backslashes as written; here the outer quotes and the
    // escapes are removed from the name.
    char pair[] = "\"Dee \\\"D, E\\\" F\" <dee@x.org>";
    com_ExtractMIMEAddr(pair, name, mailbox);
    EXPECT_STREQ(name, "Dee \"D, E\" F");
    EXPECT_STREQ(mailbox, "dee@x.org");

    // An address of 1,500 letters is cut to 1,022, and the cursor still moves on to the comma, so
    // the next call starts at "b" and not in the middle of the long one.
    std::string longList = std::string(1500, 'a') + ",b";
    std::vector<char> storage(longList.begin(), longList.end());
    storage.push_back('\0');
    cursor = storage.data();
    EXPECT_EQ(com_Extract_Adr(&cursor, address), 1);
    EXPECT_EQ(std::strlen(address), 1022u);
    EXPECT_EQ(com_Extract_Adr(&cursor, address), 0);
    EXPECT_STREQ(address, "b") << "the rest of a cut address is passed over";
}

// com_Parse_CSV_Line returns 0 for each field it delivers and something else once the line is used
// up. The position carries the state between calls and must start at 0. An empty field counts
// between two commas, but not after a comma that ends the line.
TEST(StringExports, CsvFields) {
    struct Case {
        const char *name, *line;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"plain", "a,b,,c", {"a", "b", "", "c"}},
        {"quoted with comma", "\"Lee, Bo\",x", {"Lee, Bo", "x"}},
        {"doubled quote is one quote", "\"say \"\"hi\"\"\",y", {"say \"hi\"", "y"}},
        {"backslash escapes", "a\\,b,\"c\\\"d\"", {"a,b", "c\"d"}},
        {"utf-8", "Grüße,Ärger", {"Grüße", "Ärger"}},
        {"unterminated quote", "\"open", {"open"}},
        {"trailing comma ends the line", "a,", {"a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Large enough for each row, since removing quotes and escapes only shortens a field.
        std::vector<char> field(std::strlen(c.line) + 1);
        int position = 0;
        std::vector<std::string> got;
        while (com_Parse_CSV_Line(c.line, field.data(), &position) == 0)
            got.push_back(field.data());
        EXPECT_EQ(got, c.fields);
        // The position must stop exactly at the end of the line, also after an unclosed quote or a
        // last comma.
        EXPECT_EQ(position, static_cast<int>(std::strlen(c.line)));
    }
}

} // namespace
