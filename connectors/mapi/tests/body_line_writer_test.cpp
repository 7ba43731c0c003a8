// The body line writer as a table (folds at 79 bytes and at 32,768, CR LF
// line ends, a letter kept whole at a fold), the UTF-16 chunks it is fed
// from, and the HTML clean-up passes (UTF-7 runs, the charset META line).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_handle.h"
#include "connectors/mapi/body_line_writer.h"
#include "connectors/mapi/html_cleanup.h"
#include "connectors/mapi/utf16_chunks.h"
#include "platform/mapi/property_tags.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::exh {
namespace {

// What the writer makes of `chunks`, each one call.
std::string written(const std::vector<std::string> &chunks, mapi::ULONG kind, int codePage, bool utf8) {
    qp::test::TempDir dir;
    const std::string path = dir.file("part");
    std::string line;
    {
        FileHandle file = openFile(path, "wb");
        for (const std::string &chunk : chunks)
            EXPECT_TRUE(writeBodyChunk(line, file.get(), chunk.data(), chunk.size(), kind, codePage, utf8));
        EXPECT_TRUE(closeWritten(file));
    }
    EXPECT_TRUE(line.empty());
    return qp::test::readFile(path);
}

std::string words100() {
    // 100 characters of five-letter words: "abcd " twenty times, the last blank an "e".
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "abcd ";
    text.back() = 'e';
    return text;
}

struct LineCase {
    const char *name;
    std::vector<std::string> chunks;
    mapi::ULONG kind;
    int codePage;
    std::string expected;
};

TEST(QpexhBodyLineWriter, LinesAsATable) {
    const std::string words = words100();
    const std::string solid(100, 'x');
    const std::string longSolid(40000, 'y');
    // 38 letters, then "é" across the cut at byte 39, then letters to 100 bytes.
    const std::string letterAtCut = std::string(38, 'a') + "\xc3\xa9" + std::string(60, 'b');
    const LineCase cases[] = {
        // The last blank among columns 40 to 79 is at index 74.
        {"WordsFoldAtTheLastBlank", {words}, mapi::PR_BODY_W, 1252, words.substr(0, 74) + "\r\n" + words.substr(75)},
        {"NoBlankGives39Then61", {solid}, mapi::PR_BODY_W, 1252, std::string(39, 'x') + "\r\n" + std::string(61, 'x')},
        {"Utf8CodePageUnfolded", {words}, mapi::PR_BODY_W, 65001, words},
        {"EightBitTextUnfolded", {words}, mapi::PR_BODY_A, 1252, words},
        {"UnicodeAt50000Folded", {solid}, mapi::PR_BODY_W, 50000, std::string(39, 'x') + "\r\n" + std::string(61, 'x')},
        {"LongLineFoldsAt32768",
         {longSolid},
         mapi::PR_BODY_W,
         65001,
         std::string(32768 - 40, 'y') + "\r\n" + std::string(40000 - (32768 - 40), 'y')},
        {"LetterAtTheFoldKeptWhole",
         {letterAtCut},
         mapi::PR_BODY_W,
         1252,
         std::string(38, 'a') + "\r\n" + "\xc3\xa9" + std::string(60, 'b')},
        {"LineEndsBecomeCrLf", {"a\r\nb\nc\r\r\n"}, mapi::PR_BODY_A, 1252, "a\r\nb\r\nc\r\n"},
        {"PendingTextWrittenAtChunkEnd", {"one ", "two\n", "three"}, mapi::PR_BODY_A, 1252, "one two\r\nthree"},
        // Each chunk counts from column 0: two 60-byte chunks make one unfolded line.
        {"ColumnsRestartEachChunk",
         {std::string(60, 'c'), std::string(60, 'c')},
         mapi::PR_BODY_W,
         1252,
         std::string(120, 'c')},
        {"EmptyChunk", {""}, mapi::PR_BODY_W, 1252, ""},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.chunks, c.kind, c.codePage, bodyIsUtf8(c.kind, c.codePage)), c.expected);
    }
}

TEST(QpexhBodyLineWriter, EightBitTextIsCutWhereTheCountSays) {
    // Code page 1252 bytes that look like UTF-8 continuations are no letter
    // to keep whole: without the UTF-8 flag the cut stays at byte 39.
    const std::string text = std::string(38, 'a') + "\xc3\xa9" + std::string(60, 'b');
    EXPECT_EQ(written({text}, mapi::PR_BODY_W, 1252, false), text.substr(0, 39) + "\r\n" + text.substr(39));
}

std::string utf16(const std::u16string &text) {
    std::string bytes;
    for (char16_t u : text) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

std::string converted(const std::vector<std::string> &chunks, Utf16Chunks::Zero zero) {
    Utf16Chunks unicode(zero);
    std::string out;
    for (const std::string &chunk : chunks)
        unicode.convert(chunk.data(), chunk.size(), out);
    unicode.finish(out);
    return out;
}

TEST(QpexhUtf16Chunks, CharactersSplitBetweenChunksStayWhole) {
    const std::string bytes = utf16(u"A\u00e9\u65e5\U0001F600z");
    EXPECT_EQ(converted({bytes}, Utf16Chunks::Zero::EndsChunk), "A\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z");
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(converted({bytes.substr(0, cut), bytes.substr(cut)}, Utf16Chunks::Zero::EndsChunk),
                  "A\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80z");
    }
}

TEST(QpexhUtf16Chunks, ZerosLoneSurrogatesAndOddEnds) {
    const std::string zeroInside = utf16(u"ab") + std::string(2, '\0') + utf16(u"cd");
    EXPECT_EQ(converted({zeroInside, utf16(u"ef")}, Utf16Chunks::Zero::EndsChunk), "abef");
    EXPECT_EQ(converted({zeroInside}, Utf16Chunks::Zero::Blank), "ab cd");
    EXPECT_EQ(converted({utf16(u"a") + std::string("\x00\xd8", 2) + utf16(u"b")}, Utf16Chunks::Zero::Blank),
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(converted({utf16(u"a") + std::string("\x00\xdc", 2)}, Utf16Chunks::Zero::Blank), "a\xef\xbf\xbd");
    EXPECT_EQ(converted({utf16(u"a") + "b"}, Utf16Chunks::Zero::Blank), "a\xef\xbf\xbd");
}

struct CleanupCase {
    const char *name;
    std::string before, after;
};

TEST(QpexhHtmlCleanup, Utf7RunsAsATable) {
    qp::test::EngineJob job;
    qp::test::TempDir dir;
    const std::string workDir = dir.path();
    const CleanupCase cases[] = {
        {"LessAndGreater", "+ADw-p+AD4-Hi+ADw-/p+AD4-\r\n", "<p>Hi</p>\r\n"},
        {"PlusDash", "1 +- 2\r\n", "1 + 2\r\n"},
        {"PlusWithoutDashInReach", "a+b c d e f g h-i\r\n", "a+b c d e f g h-i\r\n"},
        {"EachLineOnItsOwn", "+ADw\r\n-x\r\n", "+ADw\r\n-x\r\n"},
        {"Latin1Letter", "caf+AOk-\r\n", "caf\xe9\r\n"},
        {"PlusAtTheEnd", "x+", "x+"},
    };
    for (const CleanupCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string part = dir.file("PRT00000.TMP");
        qp::test::writeFile(part, c.before);
        EXPECT_TRUE(decodeUtf7Runs(part, workDir));
        EXPECT_EQ(qp::test::readFile(part), c.after);
        EXPECT_FALSE(std::filesystem::exists(rewrittenHtmlPath(workDir)));
    }
}

TEST(QpexhHtmlCleanup, MetaLineNamesTheCodePage) {
    qp::test::EngineJob job;
    qp::test::TempDir dir;
    const std::string workDir = dir.path();
    const std::string part = dir.file("PRT00000.TMP");
    qp::test::writeFile(part, "<p>x</p>\r\n");
    EXPECT_TRUE(addCharsetMeta(part, workDir, 1252));
    EXPECT_EQ(qp::test::readFile(part),
              "<META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n<p>x</p>\r\n");
    EXPECT_EQ(charsetMetaLine(65001), "<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n");
    // A part that cannot be read stays as it is (there is none).
    EXPECT_FALSE(addCharsetMeta(dir.file("missing"), workDir, 1252));
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

} // namespace
} // namespace qp::exh
