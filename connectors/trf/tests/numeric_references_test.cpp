// Numeric character references decoded for the search report's text
// searches: to UTF-16 pairs and to UTF-8, whole or cut at any point between
// pieces, with everything that is no reference passed on as it stands.
#include <gtest/gtest.h>

#include <string>

#include "connectors/trf/numeric_references.h"

namespace qp::trf {
namespace {

// Hands the text to one decoder as two pieces split at `cut`, then joins the output of both calls
// and of finish. A reference lying across the cut comes out right only if the decoder holds its
// beginning back from the first call. `piece` is not cleared between calls, so the sum relies on
// each call replacing its content rather than adding to it.
std::string decodeInPieces(ReferenceForm form, const std::string &text, std::size_t cut) {
    NumericReferenceDecoder decoder(form);
    std::string out, piece;
    // The span merely points into the string. The temporaries made by substr live until the end of
    // the full decode call, so a span must not be kept in a variable beyond it.
    auto bytes = [](const std::string &s) {
        return std::span(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    };
    decoder.decode(bytes(text.substr(0, cut)), piece);
    out += piece;
    decoder.decode(bytes(text.substr(cut)), piece);
    out += piece;
    decoder.finish(piece);
    return out + piece;
}

struct ReferenceCase {
    const char *name;
    std::string html;
    std::string utf16, utf8;
};

class NumericReferences : public ::testing::TestWithParam<ReferenceCase> {};

// The cuts run from 0 to the full size, both included, so the text also arrives whole, once behind
// an empty piece and once before one.
TEST_P(NumericReferences, DecodeWholeAndCutAtEveryPoint) {
    const auto &c = GetParam();
    for (std::size_t cut = 0; cut <= c.html.size(); ++cut) {
        EXPECT_EQ(decodeInPieces(ReferenceForm::Utf16, c.html, cut), c.utf16) << "cut at " << cut;
        EXPECT_EQ(decodeInPieces(ReferenceForm::Utf8, c.html, cut), c.utf8) << "cut at " << cut;
    }
}

// In the UTF-16 texts a decoded character is two bytes, low byte first (21271 is 0x5317, hence 17
// 53), while plain characters stay single bytes. Code point 128512 is 0x1F600 and becomes the pair
// D83D DE00. Texts holding a zero byte need their length given, or the string would end there, and
// the "e" after \x9F is a literal of its own because it would otherwise be read as another hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumericReferences,
    ::testing::Values(ReferenceCase{"DecimalAndHex", "<p>&#21271;&#x4EAC;!</p>", "<p>\x17\x53\xAC\x4E!</p>",
                                    "<p>\xE5\x8C\x97\xE4\xBA\xAC!</p>"},
                      ReferenceCase{"Latin", "Gr&#252;&#223;e", std::string("Gr\xFC\0\xDF\0e", 7),
                                    "Gr\xC3\xBC\xC3\x9F"
                                    "e"},
                      ReferenceCase{"BeyondTheBasicPlane", "&#128512;", std::string("\x3D\xD8\x00\xDE", 4),
                                    "\xF0\x9F\x98\x80"},
                      ReferenceCase{"NotReferences", "&amp; &# &#; &#x; &#12a; & #1; &#xZ;",
                                    "&amp; &# &#; &#x; &#12a; & #1; &#xZ;", "&amp; &# &#; &#x; &#12a; & #1; &#xZ;"},
                      ReferenceCase{"ZeroSurrogateAndTooLarge", "&#0;&#xD800;&#1114112;", "&#0;&#xD800;&#1114112;",
                                    "&#0;&#xD800;&#1114112;"},
                      // A reference longer than 29 characters is none.
                      ReferenceCase{"TooLong", "&#00000000000000000000000000065;", "&#00000000000000000000000000065;",
                                    "&#00000000000000000000000000065;"},
                      ReferenceCase{"UnfinishedAtTheEnd", "text &#2127", "text &#2127", "text &#2127"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::trf
