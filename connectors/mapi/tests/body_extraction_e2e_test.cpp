// The body extraction on stand-in stores: described messages (text, HTML
// of both encodings, UTF-7 runs, META lines, no body, PR_BODY_A after
// PR_BODY_W is not found, failures that abandon the item, a report item)
// and the .msg fixtures imported with `mapisim import-msg`, whose bodies
// must equal what olefile reads from the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64_group.h"
#include "connectors/mapi/body_extraction.h"
#include "connectors/mapi/html_cleanup.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "connectors/mapi/tests/store_messages.h"

namespace qp::exh::test {
namespace {

// Each turn encodes up to three bytes into exactly four characters, so four bytes give groups of 3
// and 1 and eight characters of text. An empty input gives an empty string.
std::string base64(const std::string &bytes) {
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        char group[4];
        encodeBase64Group(reinterpret_cast<const std::uint8_t *>(bytes.data()) + at,
                          std::min<std::size_t>(3, bytes.size() - at), group);
        text.append(group, 4);
    }
    return text;
}

// Writes each unit low byte first and adds no byte order mark, so a caller that wants one puts FF
// FE in front itself. U+0100 comes out as 00 01, which the body with the zero byte in SetUp relies
// on.
std::string utf16(const std::u16string &text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

// The job stands while charsetMetaLine runs and is gone on return. The callers build their
// expected text before or after extract(), so this job does not overlap the one in extract()'s
// ConnectorRun.
std::string meta(int codePage) {
    qp::test::EngineJob job;
    return charsetMetaLine(codePage);
}

// One message's "props" object.
std::string message(const std::vector<std::pair<std::string, std::string>> &props) {
    // The values go in as they are, so a caller must pass finished JSON, with strings already
    // through quoted(). An empty list gives {"props": {}}, a message without any body property.
    std::string text = "{\"props\": {";
    for (std::size_t i = 0; i < props.size(); ++i)
        text += (i ? ", " : "") + std::string("\"") + props[i].first + "\": " + props[i].second;
    return text + "}}";
}
// Nothing is escaped here. The text must already be valid inside a JSON string, which is why SetUp
// writes a line end as backslash and n, and passes binary properties through base64() first.
std::string quoted(const std::string &text) { return "\"" + text + "\""; }

// Holds copies of what a run left behind, because the ConnectorRun and the ItemRecord end with
// extract() and the tests compare afterwards.
struct Extracted {
    BodyResult result;
    std::vector<ItemRecord::Part> parts;
    std::string log;
};

// Runs extractBodies once with a state and a record of its own, so one extraction leaves no
// buffers or switches to the next. The item stays the caller's and must live through the call.
// rtfAttach sets the switch directly, while other options go through the parameters text.
Extracted extract(mapi::IMessage *item, const std::string &parameters, int codePage, bool rtfAttach = false,
                  const ReportTextWriter &report = {}, const std::string &rules = "", MapiWorld *world = nullptr) {
    ConnectorRun run(parameters);
    run.state.switches.rtfAttach = rtfAttach;
    ItemRecord record(run.job.workDir(), codePage);
    Extracted got;
    {
        // The control rules live for this block alone: they are in place before extractBodies
        // starts and are destroyed before the parts and the log are read, so a failure asked for
        // here does not reach a later extraction.
        std::unique_ptr<ControlRules> control;
        // Rules take effect when both a world and a rule text are given; rules passed without a
        // world are ignored.
        if (world && !rules.empty())
            control = std::make_unique<ControlRules>(*world, rules);
        got.result = extractBodies(run.state, *record.record, item, record.workDir, report);
    }
    got.parts = record.parts();
    got.log = run.logText();
    // The recorded size must match the bytes on disk for a finished item. An abandoned one may
    // still hold a part that was begun and not completed, so its sizes are not compared.
    if (got.result == BodyResult::Done) {
        for (const auto &part : got.parts)
            EXPECT_EQ(part.size, part.bytes.size()) << part.name;
    }
    // Checked for abandoned items too: the clean-up passes rewrite HTML through this second file,
    // and it must not stay in the work directory whatever the result.
    EXPECT_FALSE(std::filesystem::exists(rewrittenHtmlPath(record.workDir)));
    return got;
}

// Keeps the order of the parts, so a comparison also proves that the HTML part comes before the
// text. Size and kind are left out; extract() has checked the sizes, and tests that care about the
// kind look at it themselves.
std::vector<std::pair<std::string, std::string>> namesAndBytes(const Extracted &got) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto &part : got.parts)
        found.emplace_back(part.name, part.bytes);
    return found;
}

// Builds the described store anew for each test. The tests pick messages by their position in the
// list in SetUp, so a new message belongs at the end; one put in between would shift the indexes
// they use.
class QpexhBodyExtraction : public ::testing::Test {
protected:
    void SetUp() override {
        std::u16string russian = u"<html><body>\u041f\u0440\u0438\u0432\u0435\u0442 \u65e5\u672c</body></html>";
        // A UTF-16 body whose second 16 KB chunk begins with a zero byte (U+0100 at character 8192).
        std::u16string wide(10000, u'w');
        // Character 8192 starts at byte 16,384, and its low byte is 00. Code that took a zero
        // first byte for the end of the text would lose the 3,616 bytes of the second chunk; the
        // case NoChunkDropped would show it.
        wide[8192] = u'\u0100';
        const std::vector<std::string> messages = {
            message({{"0x1000001F", quoted("Hello\\nworld")}}),                      // 0
            message({}),                                                             // 1
            message({{"0x10130102", quoted(base64("<html><body>Hi</body></html>"))}, // 2
                     {"0x1000001F", quoted("Hi")}}),
            message({{"0x10130102", // 3
                      quoted(base64("<html><META HTTP-EQUIV=\"Content-Type\" content=\"text/html\">x</html>"))}}),
            message({{"0x10130102", quoted(base64("+ADw-p+AD4-x 1+-1+ADw-/p+AD4-"))}}), // 4
            message({{"0x10130102", quoted(base64("\xff\xfe" + utf16(russian)))}}),     // 5
            message({{"0x10130102", quoted(base64(utf16(russian)))}}),                  // 6
            message({{"0x10130102", quoted(base64(utf16(wide)))}}),                     // 7
            message({{"0x1000001E", quoted("eight bit")}}),                             // 8
            message({{"0x1000001F", quoted(std::string(40000, 'r'))}}),                 // 9
            message({{"0x1013001E", quoted("<p>a</p>")}, {"0x1000001F", quoted("a")}}), // 10
        };
        std::string description = "{\"folders\": [{\"path\": \"Inbox\", \"messages\": [";
        for (std::size_t i = 0; i < messages.size(); ++i)
            description += (i ? ", " : "") + messages[i];
        // Closes, in this order, the message list, the folder, the folder list and the whole
        // description.
        description += "]}]}";
        storePath_ = world_.store("bodies.mst", description);
        std::string wideUtf8;
        // Every other character is the ASCII letter w, so one byte each is right for it. U+0100
        // takes two bytes, which makes 10,001 bytes of UTF-8 from 10,000 characters.
        for (char16_t u : wide)
            wideUtf8 += u == u'\u0100' ? std::string("\xc4\x80") : std::string(1, char(u));
        wideUtf8_ = wideUtf8;
    }

    MapiWorld world_;
    std::string storePath_;
    std::string wideUtf8_;
};

using Parts = std::vector<std::pair<std::string, std::string>>;

// The expected parts show the rules: a Message Text part follows the HTML even when there is no
// text body, then holding just a line end; a META line is added unless the HTML has one; and
// UTF-16 HTML is named utf-8 although the record says 1252. In the UTF-7 case +ADw- gives <, +AD4-
// gives > and +- gives a plain plus sign.
TEST_F(QpexhBodyExtraction, DescribedBodiesAsATable) {
    const std::string russianUtf8 = "<html><body>\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 "
                                    "\xe6\x97\xa5\xe6\x9c\xac</body></html>\r\n";
    struct Case {
        const char *name;
        std::size_t index;
        int codePage;
        Parts parts;
    };
    const Case cases[] = {
        {"Text", 0, 1252, {{"Message Text", "Hello\r\nworld\r\n"}}},
        {"NoBodyAtAll", 1, 1252, {{"Message Text", "\r\n"}}},
        {"HtmlThenText",
         2,
         1252,
         {{"HTML Part", meta(1252) + "<html><body>Hi</body></html>\r\n"}, {"Message Text", "Hi\r\n"}}},
        {"MetaKept",
         3,
         1252,
         {{"HTML Part", "<html><META HTTP-EQUIV=\"Content-Type\" content=\"text/html\">x</html>\r\n"},
          {"Message Text", "\r\n"}}},
        {"Utf7RunsDecoded", 4, 28591, {{"HTML Part", meta(28591) + "<p>x 1+1</p>\r\n"}, {"Message Text", "\r\n"}}},
        {"Utf16WithMarkBecomesUtf8", 5, 1252, {{"HTML Part", meta(65001) + russianUtf8}, {"Message Text", "\r\n"}}},
        {"Utf16WithoutMarkBecomesUtf8", 6, 1252, {{"HTML Part", meta(65001) + russianUtf8}, {"Message Text", "\r\n"}}},
        {"NoChunkDropped", 7, 1252, {{"HTML Part", meta(65001) + wideUtf8_ + "\r\n"}, {"Message Text", "\r\n"}}},
        {"EightBitHtmlBody", 10, 1252, {{"HTML Part", meta(1252) + "<p>a</p>\r\n"}, {"Message Text", "a\r\n"}}},
    };
    // The store is opened through a state apart from the one each extract() makes, so an item
    // stays usable over several extractions. The order of declaration matters: the store goes away
    // before its holder.
    ExhState holder(qp::test::binDir());
    StoreMessages store(holder, storePath_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto item = store.message(c.index);
        const Extracted got = extract(item.get(), "", c.codePage);
        // A failed expectation does not stop the loop, so the remaining cases still run, and the
        // trace names the case that failed.
        EXPECT_EQ(got.result, BodyResult::Done) << got.log;
        EXPECT_EQ(namesAndBytes(got), c.parts);
    }
}

// One message is extracted under two code pages, so the difference in folding comes from the
// record's code page and not from the body.
TEST_F(QpexhBodyExtraction, TextBodyOfCodePage1252IsFolded) {
    ExhState holder(qp::test::binDir());
    StoreMessages store(holder, storePath_);
    auto item = store.message(9);
    const Extracted folded = extract(item.get(), "", 1252);
    ASSERT_EQ(folded.parts.size(), 1u);
    // The body has no blank to fold at, so the first line is cut after 39 letters; with CR LF that
    // makes the 41 bytes compared.
    EXPECT_EQ(folded.parts[0].bytes.substr(0, 41), std::string(39, 'r') + "\r\n");
    // Code page 65001 turns off the short fold but not the one at 32,768. Columns start again with
    // each chunk, so the 40,000 letters, read as four chunks of 8,192 and one of 7,232, never
    // reach that limit.
    const Extracted unfolded = extract(item.get(), "", 65001);
    ASSERT_EQ(unfolded.parts.size(), 1u);
    // 40,000 bytes come in chunks of 8,192 characters, each below 32,768.
    EXPECT_EQ(unfolded.parts[0].bytes, std::string(40000, 'r') + "\r\n");
}

TEST_F(QpexhBodyExtraction, MissingUnicodeBodyFallsBackToEightBit) {
    ExhState holder(qp::test::binDir());
    StoreMessages store(holder, storePath_);
    auto item = store.message(8);
    // Call +1 is the RTF body, +2 the Unicode body.
    const std::string rules = "fail OpenProperty MAPI_E_NOT_FOUND on " + std::to_string(mapiCalls("OpenProperty") + 2);
    // The counter runs on through the whole process, so the test works with differences. If it
    // stands at 10, the rule fails call 12 and the fallback is call 13.
    const unsigned long before = mapiCalls("OpenProperty");
    const Extracted got = extract(item.get(), "", 1252, false, {}, rules, &world_);
    EXPECT_EQ(got.result, BodyResult::Done) << got.log;
    EXPECT_EQ(namesAndBytes(got), (Parts{{"Message Text", "eight bit\r\n"}}));
    // The three opens are the RTF body, the Unicode body that is reported missing, and the
    // eight-bit body read in its place.
    EXPECT_EQ(mapiCalls("OpenProperty") - before, 3u);
}

// Unlike MAPI_E_NOT_FOUND, which leads to the eight-bit body, E_FAIL must end the item with a
// warning. Each block works out its call number just before use, since the extraction before it
// has moved the counters.
TEST_F(QpexhBodyExtraction, FailuresAbandonTheItem) {
    ExhState holder(qp::test::binDir());
    StoreMessages store(holder, storePath_);
    auto item = store.message(9);
    {
        const std::string rules = "fail OpenProperty E_FAIL on " + std::to_string(mapiCalls("OpenProperty") + 2);
        const Extracted got = extract(item.get(), "", 1252, false, {}, rules, &world_);
        EXPECT_EQ(got.result, BodyResult::Abandoned);
        // E_FAIL is 0x80004005. This message shows its low 16 bits, 0x4005 or 16389, while the
        // read failure below shows the whole value, 2147500037.
        EXPECT_NE(got.log.find("QP Warning: Error 16389 on OpenProperty (A)"), std::string::npos) << got.log;
        // The open fails before a part is begun, so the record has none.
        EXPECT_TRUE(got.parts.empty());
    }
    {
        // The second read of the 40,000-byte body fails.
        const std::string rules = "fail Read E_FAIL on " + std::to_string(mapiCalls("Read") + 2);
        const Extracted got = extract(item.get(), "", 1252, false, {}, rules, &world_);
        EXPECT_EQ(got.result, BodyResult::Abandoned);
        EXPECT_NE(got.log.find("QP Warning: Error 2147500037 reading the body"), std::string::npos) << got.log;
        // The part begun is the record's, freed with the abandoned item.
    }
    // The next item is read whole again.
    const Extracted next = extract(store.message(0).get(), "", 1252);
    // Run without rules, on the same store, this shows that neither the failures nor the half-read
    // body carry over.
    EXPECT_EQ(namesAndBytes(next), (Parts{{"Message Text", "Hello\r\nworld\r\n"}}));
}

TEST_F(QpexhBodyExtraction, ReportTextEndsTheOnlyBodyPart) {
    ExhState holder(qp::test::binDir());
    StoreMessages store(holder, storePath_);
    auto item = store.message(2);
    // The writer gets the open part file and answers whether its output succeeded; fputs returns a
    // negative number on failure.
    const Extracted got = extract(item.get(), "", 1252, false, [](std::FILE *file) {
        return std::fputs("The following message was delivered:\n\n", file) >= 0;
    });
    // The report text follows the HTML directly, keeps its bare line feeds, and the closing CR LF
    // comes after it. The message has a text body as well, but with a report no Message Text part
    // is made.
    EXPECT_EQ(namesAndBytes(got), (Parts{{"HTML Part", meta(1252) + "<html><body>Hi</body></html>"
                                                                    "The following message was delivered:\n\n\r\n"}}));
}

// The fixtures' bodies as olefile reads them (msg_bodies.py), by name.
std::map<std::string, std::string> oleBodies(const std::string &msg, const qp::test::TempDir &dir) {
    auto ran = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/mapi/tests/msg_bodies.py", msg, dir.path()});
    EXPECT_EQ(ran.exitCode, 0) << ran.errors;
    std::map<std::string, std::string> bodies;
    // A body the script did not write gets no key, so callers can ask with count(). Looking up a
    // missing one with brackets gives an empty string, in which a search finds nothing.
    for (const char *name : {"html", "text", "rtf"})
        if (std::filesystem::exists(dir.file(name)))
            bodies[name] = qp::test::readFile(dir.file(name));
    return bodies;
}

// A tag leaves no blank behind, so <p>one</p><p>two</p> becomes onetwo, and entities stay as they
// are. That is enough for a search for single words in order.
std::string withoutTags(const std::string &html) {
    std::string text;
    bool inTag = false;
    for (char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>')
            inTag = false;
        else if (!inTag)
            text += c;
    }
    return text;
}

// Collects words of four or more letters or digits until there are most of them. The limit is
// tested by equality after a word is added, so it must be at least 1.
std::vector<std::string> wordsOf(const std::string &text, std::size_t most) {
    std::vector<std::string> words;
    std::string word;
    // The added blank ends the last word, which would otherwise be lost when the text stops on a
    // letter.
    for (char c : text + " ") {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold for bytes above 127.
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word += c;
        } else if (!word.empty()) {
            if (word.size() > 3)
                words.push_back(word);
            word.clear();
            if (words.size() == most)
                break;
        }
    }
    return words;
}

TEST(QpexhBodyExtractionFixtures, BodiesEqualWhatOlefileReads) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    const std::string mixed = qp::test::fixturesDir() + "/msg/mixed/";
    const std::string pairs = qp::test::fixturesDir() + "/msg/mvz-msg-eml-pairs/";
    const std::vector<std::string> files = {mixed + "TestMessage-unicode.msg", pairs + "charset.msg",
                                            mixed + "HtmlSampleEmail.msg",     mixed + "RtfSampleEmail.msg",
                                            mixed + "TxtSampleEmail.msg",      mixed + "chinese-message.msg",
                                            mixed + "TestMessage-ansi.msg"};
    const std::string storePath = world.store("fixtures.mst");
    std::vector<std::string> arguments{"import-msg", storePath, "Inbox"};
    // The files are imported in one call, in list order, and the loop below takes message i to be
    // files[i]. The count is checked first, since a file left out would shift the pairs.
    arguments.insert(arguments.end(), files.begin(), files.end());
    auto imported = world.mapisim(arguments);
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    ExhState holder(qp::test::binDir());
    StoreMessages store(holder, storePath);
    ASSERT_EQ(store.count(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        // A fresh directory for each file: oleBodies goes by which files exist, so an html file
        // left from the message before would be taken for this one's.
        qp::test::TempDir dir;
        auto bodies = oleBodies(files[i], dir);
        auto item = store.message(i);
        // With code page 65001 the text is not folded at 79 columns, so it can be compared byte
        // for byte with what olefile read.
        const Extracted got = extract(item.get(), "", 65001);
        ASSERT_EQ(got.result, BodyResult::Done) << got.log;
        const auto parts = namesAndBytes(got);
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts.back(), (std::pair<std::string, std::string>("Message Text", bodies["text"])));
        const std::string name = std::filesystem::path(files[i]).stem();
        if (bodies.count("html")) {
            // The HTML body as it is stored, with the META line of the record's code page when it has none.
            ASSERT_EQ(parts.size(), 2u);
            std::string html = bodies["html"];
            // The search is case-sensitive, so these three spellings are what counts as a META
            // line already there. For a fixture written another way, the expected text would get
            // an added line.
            if (html.find("<meta http") == std::string::npos && html.find("<META http") == std::string::npos &&
                html.find("<META HTTP") == std::string::npos)
                html = meta(65001) + html;
            EXPECT_EQ(parts[0], (std::pair<std::string, std::string>("HTML Part", html)));
        } else if (bodies["rtf"].find("\\fromhtml1") != std::string::npos) {
            // HTML wrapped in RTF (\fromhtml1) is recovered.
            ASSERT_EQ(parts.size(), 2u);
            EXPECT_EQ(parts[0].first, "HTML Part");
            // Recovered HTML has no stored copy to compare with, so the test asks just for an html
            // tag within the first 200 bytes.
            const std::string start = parts[0].second.substr(0, 200);
            EXPECT_TRUE(start.find("<html") != std::string::npos || start.find("<HTML") != std::string::npos) << start;
        } else {
            // Plain RTF is not converted without /D286.
            EXPECT_EQ(parts.size(), 1u) << name;
        }
    }
}

TEST(QpexhBodyExtractionFixtures, RtfBodiesConvertedOrAttached) {
    QP_REQUIRE_FIXTURES();
    MapiWorld world;
    const std::string file = qp::test::fixturesDir() + "/msg/mixed/RtfSampleEmail.msg";
    const std::string storePath = world.store("rtf.mst");
    auto imported = world.mapisim({"import-msg", storePath, "Inbox", file});
    ASSERT_EQ(imported.exitCode, 0) << imported.errors;
    ExhState holder(qp::test::binDir());
    StoreMessages store(holder, storePath);
    qp::test::TempDir dir;
    auto bodies = oleBodies(file, dir);
    auto item = store.message(0);
    {
        // /D286: the converter's HTML, whose text holds the message's words in order.
        const Extracted got = extract(item.get(), "/D286", 1252);
        ASSERT_EQ(got.parts.size(), 2u) << got.log;
        EXPECT_EQ(got.parts[0].name, "HTML Part");
        EXPECT_EQ(got.parts[0].kind, PartHtml);
        EXPECT_EQ(got.parts[1].name, "Message Text");
        const std::string text = withoutTags(got.parts[0].bytes);
        // The position moves past each word found, so the words must come in the message's order.
        // A missing word is reported and leaves the position alone, so the words after it are
        // still looked for.
        std::size_t at = 0;
        for (const std::string &word : wordsOf(bodies["text"], 12)) {
            const std::size_t found = text.find(word, at);
            EXPECT_NE(found, std::string::npos) << word;
            if (found != std::string::npos)
                at = found + word.size();
        }
    }
    {
        // /RTFATTACH: the stored RTF, decompressed, as the attachment "Message.rtf".
        const Extracted got = extract(item.get(), "", 1252, true);
        ASSERT_EQ(got.parts.size(), 2u) << got.log;
        EXPECT_EQ(got.parts[0].name, "Message.rtf");
        EXPECT_EQ(got.parts[0].kind, PartAttachment);
        // The attachment must hold the RTF as olefile decompresses it, not the compressed bytes of
        // the property.
        EXPECT_EQ(got.parts[0].bytes, bodies["rtf"]);
        EXPECT_EQ(got.parts[1].name, "Message Text");
    }
}

// The header claims 32 bytes after its first field, but 16 follow. Damaged RTF is not a reason to
// abandon the item, unlike a failed open or read.
TEST(QpexhBodyExtractionFixtures, UnreadableRtfKeepsTheTextBody) {
    MapiWorld world;
    // "LZFu" with a size that does not hold: no RTF, no HTML part.
    const std::string broken = std::string("\x20\0\0\0\x40\0\0\0LZFu\0\0\0\0", 16) + std::string(4, '\xff');
    const std::string storePath = world.store(
        "broken.mst", "{\"folders\": [{\"path\": \"Inbox\", \"messages\": [" +
                          message({{"0x10090102", quoted(base64(broken))}, {"0x1000001F", quoted("kept")}}) + "]}]}");
    ExhState holder(qp::test::binDir());
    StoreMessages store(holder, storePath);
    // The option asks for RTF to be converted, so the damaged body would become an HTML part if it
    // were accepted.
    const Extracted got = extract(store.message(0).get(), "/D286", 1252);
    EXPECT_EQ(got.result, BodyResult::Done);
    EXPECT_EQ(namesAndBytes(got), (Parts{{"Message Text", "kept\r\n"}}));
}

} // namespace
} // namespace qp::exh::test
