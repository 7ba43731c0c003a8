// The message text of a new mail item from the record's body parts, as one
// table: HTML alone, the text framed with "<BR>" under /D50, the text as
// "Message Text.txt" under /D28, "<html>" in a text line with and without
// /NOHTML, the first charset of the HTML, the line end that ends the text
// (added only where the parts lack one, so that a body written again keeps
// its bytes), the notice for too much text, and a body part file that is
// missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "connectors/mapi/message_text.h"
#include "connectors/mapi/tests/record_parts.h"
#include "tests/support/engine_job.h"

namespace qp::exh::test {
namespace {

// Item records are filled with part files, passed to BuildMessageText, and the text, HTML flag,
// charset and the parts themselves are checked afterwards. A table covers the switches and kinds
// of parts: each row holds a function that sets switches, a function that adds parts, and the
// expected outcome. Every row builds its own job, state and record, so no switch or part carries
// over to the next. Separate tests cover the size limit, the removal of part files and a part
// whose file is missing.
std::string tenLines() {
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    return text;
}

// Two charsets are named here on purpose: the quoted one in the meta tag and "charset=utf-8" in
// the body. The rows expect iso-8859-2, so the first one counts and its quotes are not part of the
// value.
const std::string kHtml = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                          "charset=\"iso-8859-2\"\"></head>\r\n<body>Hi &amp; charset=utf-8</body></html>\r\n";

// The expected frame under /D50. The two frame lines end in a bare "\n", while each text line
// keeps its "\r\n" after the "<BR>"; the comparison is by bytes, so the difference matters. In the
// rows the HTML part follows directly after the closing "</html>".
std::string framedTenLines() {
    std::string text = "<html>\n";
    for (int i = 1; i <= 10; ++i)
        text += "line " + std::to_string(i) + "<BR>\r\n";
    return text + "</html>\n";
}

// One row of the table. An empty charset means that none is reported. The kinds in namesAfter are
// the part kinds as numbers: 0 attachment, 1 text, 9 HTML, 11 headers, 13 removed.
struct Case {
    const char *name;
    std::function<void(ExhSwitches &)> switches;
    std::function<void(ItemRecord &)> parts;
    std::string text;
    bool html;
    std::string charset;
    std::vector<std::string> namesAfter; // "name:kind" of every part afterwards
};

TEST(QpexhMessageText, BodiesAsATable) {
    auto textAndHtml = [](ItemRecord &item) {
        addPart(item, "Message Text", PartText, tenLines());
        addPart(item, "HTML Part", PartHtml, kHtml);
    };
    // The first three rows feed the same two parts and differ by switch alone: the plain text is
    // left out beside HTML, framed and put in front of it under /D50, or turned into an attachment
    // under /D28. When both switches are set, the text is framed and its part keeps its name and
    // kind.
    const Case cases[] = {
        {"HtmlAlone", [](ExhSwitches &) {}, textAndHtml, kHtml, true, "iso-8859-2", {"Message Text:1", "HTML Part:9"}},
        {"D50FramesTheText",
         [](ExhSwitches &s) { s.d50 = true; },
         textAndHtml,
         framedTenLines() + kHtml,
         true,
         "iso-8859-2",
         {"Message Text:1", "HTML Part:9"}},
        {"D28MakesAnAttachment",
         [](ExhSwitches &s) { s.d28 = true; },
         textAndHtml,
         kHtml,
         true,
         "iso-8859-2",
         {"Message Text.txt:0", "HTML Part:9"}},
        {"D28KeepsATxtName",
         [](ExhSwitches &s) { s.d28 = true; },
         [](ItemRecord &item) {
             // This name already ends in ".txt" in capitals, so it is kept and the kind alone
             // changes to 0. The two-byte part beside it is not turned into an attachment: it
             // stays kind 1, and its "x" does not reach the text either.
             addPart(item, "notes.TXT", PartText, tenLines());
             addPart(item, "tiny", PartText, "x\n");
             addPart(item, "HTML Part", PartHtml, kHtml);
         },
         kHtml,
         true,
         "iso-8859-2",
         {"notes.TXT:0", "tiny:1", "HTML Part:9"}},
        {"D50WinsOverD28",
         [](ExhSwitches &s) { s.d28 = s.d50 = true; },
         textAndHtml,
         framedTenLines() + kHtml,
         true,
         "iso-8859-2",
         {"Message Text:1", "HTML Part:9"}},
        {"TextAlone",
         [](ExhSwitches &) {},
         [](ItemRecord &item) { addPart(item, "Message Text", PartText, tenLines()); },
         tenLines(),
         false,
         "",
         {"Message Text:1"}},
        {"HtmlLineInText",
         [](ExhSwitches &) {},
         [](ItemRecord &item) { addPart(item, "Message Text", PartText, "a\r\n<HTML><b>b</b></html>\r\n"); },
         "a\r\n<HTML><b>b</b></html>\r\n",
         true,
         "",
         {"Message Text:1"}},
        {"HtmlLineInTextUnderNoHtml",
         [](ExhSwitches &s) { s.noHtml = true; },
         [](ItemRecord &item) { addPart(item, "Message Text", PartText, "a\r\n<HTML><b>b</b></html>\r\n"); },
         "a\r\n<HTML><b>b</b></html>\r\n",
         false,
         "",
         {"Message Text:1"}},
        {"TinyHtmlIsNoHtmlBody",
         [](ExhSwitches &) {},
         [](ItemRecord &item) {
             // Three bytes of HTML do not make an HTML body, so the text part is not dropped and
             // both are joined in order: "t\r\n", then "<p>", then the "\n" that the second part
             // lacks. The flag stays false.
             addPart(item, "Message Text", PartText, "t\r\n");
             addPart(item, "HTML Part", PartHtml, "<p>");
         },
         "t\r\n<p>\n",
         false,
         "",
         {"Message Text:1", "HTML Part:9"}},
        {"CharsetWithoutQuotesEndsAtSemicolon",
         [](ExhSwitches &) {},
         [](ItemRecord &item) {
             // The capitals in "CHARSET" do not matter, and without quotes the value stops at the
             // semicolon, giving "koi8-r" and not "koi8-r;x". With no text part at all, the HTML
             // makes up the whole text.
             addPart(item, "HTML Part", PartHtml, "<meta content=\"text/html; CHARSET=koi8-r;x\">");
         },
         "<meta content=\"text/html; CHARSET=koi8-r;x\">\n",
         true,
         "koi8-r",
         {"HTML Part:9"}},
        {"AttachmentsAndHeadersStayOut",
         [](ExhSwitches &) {},
         [](ItemRecord &item) {
             // Four kinds of part in one item, of which the text part alone gives text. The others
             // keep their names and kinds.
             addPart(item, "Internet Headers.txt", PartHeaders, "Subject: x\r\n");
             addPart(item, "Message Text", PartText, "body\r\n");
             addPart(item, "a.bin", PartAttachment, "binary");
             addPart(item, "gone", PartRemoved, "removed");
         },
         "body\r\n",
         false,
         "",
         {"Internet Headers.txt:11", "Message Text:1", "a.bin:0", "gone:13"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qp::test::EngineJob job;
        ExhState state(qp::test::binDir());
        c.switches(state.switches);
        ItemRecord item(job.workDir());
        c.parts(item);
        Result<MessageText> built = BuildMessageText(state, *item.record, item.workDir);
        ASSERT_TRUE(built.ok()) << built.message();
        EXPECT_EQ(built->text, c.text);
        EXPECT_EQ(built->html, c.html);
        EXPECT_EQ(built->charset, c.charset);
        // The parts are read from the record after the build because /D28 changes them in place:
        // "Message Text:1" becomes "Message Text.txt:0".
        std::vector<std::string> after;
        for (const ItemRecord::Part &part : item.parts())
            after.push_back(part.name + ":" + std::to_string(part.kind));
        EXPECT_EQ(after, c.namesAfter);
    }
}

TEST(QpexhMessageText, TooMuchTextGivesTheNotice) {
    qp::test::EngineJob job;
    ExhState state(qp::test::binDir());
    ItemRecord item(job.workDir());
    // The run of x fills the limit by itself and the two tags add 3 + 4 = 7 bytes, which takes the
    // part past it.
    addPart(item, "HTML Part", PartHtml, "<p>" + std::string(kMaxMessageTextSize, 'x') + "</p>");
    Result<MessageText> built = BuildMessageText(state, *item.record, item.workDir);
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(built->text, kNotConvertedText);
    // The notice replaces the text, but the item still counts as HTML.
    EXPECT_TRUE(built->html);
    EXPECT_TRUE(job.logHas("QP Warning: Text size (12000263) exceeded max allowed - not converted"));
}

TEST(QpexhMessageText, PartFilesRemovedUnlessNoDeleteTemp) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        qp::test::EngineJob job;
        ExhState state(qp::test::binDir());
        state.switches.noDeleteTemp = keep;
        ItemRecord item(job.workDir());
        const int text = addPart(item, "Message Text", PartText, "a\r\n");
        const int html = addPart(item, "HTML Part", PartHtml, "<p>hello</p>");
        ASSERT_TRUE(BuildMessageText(state, *item.record, item.workDir).ok());
        // The text part of an HTML item is not read, so it stays.
        EXPECT_TRUE(std::filesystem::exists(partPath(item, text)));
        // The HTML file was read, so it is removed when keep is false and still there when keep is
        // true; hence the comparison with keep itself.
        EXPECT_EQ(std::filesystem::exists(partPath(item, html)), keep);
    }
}

TEST(QpexhMessageText, AMissingBodyFileFailsTheItem) {
    qp::test::EngineJob job;
    ExhState state(qp::test::binDir());
    ItemRecord item(job.workDir());
    addPart(item, "Message Text", PartText, "first\r\n");
    // The last argument keeps addPart from writing the file, so the record lists a part whose path
    // does not exist. The readable text part ahead of it does not save the item: the build fails
    // as a whole.
    const int missing = addPart(item, "HTML Part", PartHtml, "<p>never written</p>", "", false);
    Result<MessageText> built = BuildMessageText(state, *item.record, item.workDir);
    ASSERT_FALSE(built.ok());
    // The path has to appear in the returned message as well as in the log, so that either one
    // tells which file was missing.
    EXPECT_NE(built.message().find(partPath(item, missing)), std::string::npos) << built.message();
    EXPECT_TRUE(job.logHas("QP Warning: cannot open the body part file " + partPath(item, missing)));
}

} // namespace
} // namespace qp::exh::test
