// Whole conversions of input that arrives in pieces, breaks off, or is
// built to hurt: deep nesting, a megabyte without a blank.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/rtf/tests/marker_personality.h"
#include "platform/rtf/tests/test_sources.h"

namespace {

using rtf::test::convertMarked;
using rtf::test::markedBody;
using rtf::test::MarkerConverter;
using rtf::test::TextSource;

// CR LF pairs stand between the words here, so a cut can fall on them as well as inside escapes,
// control words, fields and the table row.
const std::string kDocument =
    R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}{\f1\froman Times New Roman;}})"
    R"({\colortbl;\red255\green0\blue0;\red0\green0\blue255;})"
    "{\\info{\\title Report}}\r\n"
    R"(\pard\qc\f0\fs28\b Title\b0\par)"
    "\r\n"
    R"(\pard\f1\fs20 Caf\'e9 with {\i italic}, {\cf1 red} and \ul underlined\ulnone  text.\tab Tab\line )"
    R"({\field{\*\fldinst{HYPERLINK "http://example.com/"}}{\fldrslt link}}\par)"
    "\r\n"
    R"(\trowd\intbl one\cell two\cell\row\pard after\par}))";

TEST(CraftedInputTest, OneByteAtATimeConvertsAsWholeInput) {
    std::string whole = convertMarked(kDocument);
    // Guards the comparison below, since two conversions that failed alike would also compare
    // equal.
    ASSERT_NE(whole, "");
    MarkerConverter converter;
    TextSource source(kDocument, 1);
    EXPECT_EQ(converter.convertStream(source, false), whole);
    // Shows that the source really was asked in small pieces and not read in a few large ones.
    EXPECT_GT(source.reads(), kDocument.size() / 2);
}

TEST(CraftedInputTest, AReadErrorEndsTheDocumentWhereItHappens) {
    for (std::size_t failAt = 0; failAt <= kDocument.size(); failAt += 13) {
        rtf::test::FailingStreamBuffer buffer(kDocument, failAt, 7);
        std::istream stream(&buffer);
        rtf::StreamByteSource source(stream);
        MarkerConverter converter;
        // The part before the error must convert as if it were the whole document; failing at 0 is
        // kept apart because no such part exists.
        std::string expected = failAt == 0 ? "" : convertMarked(kDocument.substr(0, failAt));
        EXPECT_EQ(converter.convertStream(source, false), expected) << "fail at " << failAt;
        // A failure point at the very end may be met as an ordinary end of input, so a bad stream
        // is demanded only before it.
        EXPECT_TRUE(stream.bad() || failAt >= kDocument.size());
    }
}

std::string nested(int depth, const std::string &inside) {
    return std::string(static_cast<std::size_t>(depth), '{') + inside +
           std::string(static_cast<std::size_t>(depth), '}');
}

TEST(CraftedInputTest, NestingFailsCleanlyBeyondTheLimit) {
    MarkerConverter converter;
    // One level less than the first depth in the loop below, so the two together pin the limit
    // exactly.
    EXPECT_EQ(converter.convertText(nested(1000, "\\b x").c_str(), false), markedBody("[b]x[/b]"));
    for (int depth : {1001, 100000}) {
        EXPECT_EQ(converter.convertText(nested(depth, "x").c_str(), false), "") << depth;
        EXPECT_EQ(converter.status().message(), "groups nested deeper than 1000 levels");
    }
    // Opened and never closed fails the same way.
    EXPECT_EQ(converter.convertText(std::string(100000, '{').c_str(), false), "");
    EXPECT_FALSE(converter.status().ok());
    // The same converter must still work after the failures above.
    EXPECT_EQ(converter.convertText("{\\rtf1 fine}", false), markedBody("fine"));
}

TEST(CraftedInputTest, AMegabyteWordIsWrittenWhole) {
    const std::string word(1 << 20, 'w');
    EXPECT_EQ(convertMarked("{\\rtf1 " + word + "}"), markedBody(word));
    // The text is 4 bytes times 262,144, again a megabyte without a blank. 0x80 becomes the euro
    // sign, and 0xFF must stay a character and not end the input.
    const std::string mixed = [] {
        std::string text;
        for (int i = 0; i < (1 << 18); ++i)
            text += "a\xe9\xff\x80";
        return text;
    }();
    std::string expected;
    for (int i = 0; i < (1 << 18); ++i)
        expected += "a\u00e9\u00ff\u20ac";
    EXPECT_EQ(convertMarked("{\\rtf1 " + mixed + "}"), markedBody(expected));
}

} // namespace
