// The readers' kept converters give what the engine's conversion gives for
// the same text, byte for byte, over every byte of the code pages the
// readers convert from, line after line on one converter.
#include "toolkit/line_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qp/com_encoding.h"

namespace qp::toolkit {
namespace {

std::string engineConversion(const std::string &text, int codePage) {
    std::vector<char> buffer(text.size() * 4 + 1, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    EXPECT_GT(com_CodepageToWindows(buffer.data(), codePage, platform::kCodePageUtf8), 0);
    return std::string(buffer.data());
}

TEST(LineConverters, ConvertEveryByteAsTheEngineDoes) {
    std::string everyByte;
    for (int b = 1; b < 256; ++b)
        everyByte += static_cast<char>(b);
    LineConverters converters;
    for (int codePage : {28591, 850}) {
        SCOPED_TRACE(codePage);
        // Twice on the same converter: a line must not see what the one
        // before left.
        for (const std::string &text : {everyByte, std::string("caf\xE9 \x82t\xE9"), everyByte}) {
            std::string line = text;
            ASSERT_TRUE(converters.toUtf8(line, codePage));
            EXPECT_EQ(line, engineConversion(text, codePage));
        }
    }
}

TEST(LineConverters, TellAsciiFromOtherText) {
    EXPECT_TRUE(isAscii(""));
    EXPECT_TRUE(isAscii("BEGIN:VCARD plain seventeen bytes"));
    EXPECT_FALSE(isAscii("twelve bytes\xE9")); // past the 8-byte steps
    EXPECT_FALSE(isAscii("\x80"
                         "abcdefghijklmnop")); // in the first step
}

TEST(LineConverters, UnknownCodePageLeavesTheText) {
    LineConverters converters;
    std::string text = "caf\xE9";
    EXPECT_FALSE(converters.toUtf8(text, 12345));
    EXPECT_EQ(text, "caf\xE9");
}

} // namespace
} // namespace qp::toolkit
