// BSTRs and the text conversions against Python's codecs
// (text_oracle.py): UTF-16 with broken surrogates and odd lengths, UTF-8
// with faults, the cut at a character, and all 256 bytes of code page 1252.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/text_conversion.h"
#include "tests/support/test_support.h"

namespace {

using namespace qp::com;

std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string bytesOf(const std::string &hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// UTF-16LE bytes of a text.
std::string utf16leOf(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// A BSTR of exactly these bytes (which may be an odd number).
UniqueBstr bstrOfBytes(const std::string &bytes) {
    return UniqueBstr(SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size())));
}

// The oracle's lines for one mode and its arguments.
std::vector<std::string> oracle(std::vector<std::string> args) {
    args.insert(args.begin(), {qp::test::python3(), qp::test::sourceDir() + "/platform/com/tests/text_oracle.py"});
    qp::test::CommandResult run = qp::test::runCommand(args);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> lines;
    std::istringstream in(run.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

const std::string kMixedScripts = "Grüße, Ελλάδα, Москва, 東京, עברית, العربية, हिन्दी, 😀𝄞 end";

TEST(TextConversionTest, BstrToUtf8MatchesPython) {
    // UTF-16LE byte strings: plain, an embedded NUL, a surrogate pair, lone
    // high and low surrogates, a reversed pair, a high surrogate last, odd
    // lengths (the half unit is U+FFFD and nothing past it is read).
    const std::vector<std::string> cases = {
        "",
        "41004200",
        "410000004200",
        "3dd800de",
        "00d84100",
        "00dc4100",
        "00dc00d8",
        "410000d8",
        "4100ff",
        "ff",
        hexOf(utf16leOf(u"Grüße, Ελλάδα, 東京, 😀")),
    };
    std::vector<std::string> args = {"wide"};
    args.insert(args.end(), cases.begin(), cases.end());
    std::vector<std::string> expected = oracle(args);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        UniqueBstr text = bstrOfBytes(bytesOf(cases[i]));
        EXPECT_EQ(hexOf(bstrToUtf8(text.get())), expected[i]) << cases[i];
        EXPECT_EQ(hexOf(WideToUtf8(text.get(), 1000)), expected[i]) << cases[i];
    }
}

TEST(TextConversionTest, EmptyAndNullBstrDiffer) {
    UniqueBstr empty = makeBstr(u"");
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
    EXPECT_EQ(empty.get()[0], u'\0');
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    // Both read as the empty text.
    EXPECT_EQ(WideToUtf8(nullptr), "");
    EXPECT_EQ(WideToUtf8(empty.get()), "");
    EXPECT_EQ(ToAnsi(nullptr), "");
    SysFreeString(nullptr);
}

TEST(TextConversionTest, BstrKeepsEmbeddedNulAndOddLength) {
    UniqueBstr withNul(SysAllocStringLen(u"A\0B", 3));
    EXPECT_EQ(SysStringLen(withNul.get()), 3u);
    EXPECT_EQ(SysStringByteLen(withNul.get()), 6u);
    EXPECT_EQ(WideToUtf8(withNul.get()), std::string("A\0B", 3));
    UniqueBstr copied(SysAllocString(u"AB"));
    EXPECT_EQ(SysStringLen(copied.get()), 2u);
    EXPECT_EQ(copied.get()[2], u'\0'); // NUL-terminated as well

    UniqueBstr odd(SysAllocStringByteLen("A\0B", 3));
    EXPECT_EQ(SysStringLen(odd.get()), 1u);
    EXPECT_EQ(SysStringByteLen(odd.get()), 3u);
    EXPECT_EQ(WideToUtf8(odd.get()), "A\xEF\xBF\xBD");
    EXPECT_EQ(ToAnsi(odd.get()), "A?");
}

TEST(TextConversionTest, Utf8ToWideMatchesPythonAndRefusesBrokenUtf8) {
    const std::vector<std::string> cases = {
        "",         hexOf(kMixedScripts), hexOf(std::string("a\0b", 3)),
        "ff",       // never a UTF-8 byte
        "c3",       // a character cut short
        "41e282",   // a three-byte letter cut short
        "c0af",     // an overlong "/"
        "eda080",   // a surrogate written as UTF-8
        "f4908080", // above U+10FFFF
        "61626380", // a stray continuation byte
    };
    std::vector<std::string> args = {"utf8"};
    args.insert(args.end(), cases.begin(), cases.end());
    std::vector<std::string> expected = oracle(args);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::u16string wide = Utf8ToWide(bytesOf(cases[i]));
        std::string got = wide == u"N/A" && expected[i] == "N/A" ? "N/A" : hexOf(utf16leOf(wide));
        EXPECT_EQ(got, expected[i]) << cases[i];
    }
}

TEST(TextConversionTest, Utf8ThroughBstrComesBackUnchanged) {
    UniqueBstr text = makeBstr(Utf8ToWide(kMixedScripts));
    EXPECT_EQ(bstrToUtf8(text.get()), kMixedScripts);
    EXPECT_EQ(WideToUtf8(text.get(), kMixedScripts.size()), kMixedScripts); // 2 x size - 4 is room enough
}

TEST(TextConversionTest, SizedResultIsCutBeforeACharacterThatDoesNotFit) {
    // size 4 leaves room for 4 bytes: "ab" and the first two bytes of the
    // euro sign, so the cut falls before the euro sign.
    struct Case {
        std::size_t size;
        std::u16string text;
    };
    std::u16string longText;
    for (int i = 0; i < 300; ++i)
        longText += u"€";
    const std::vector<Case> cases = {
        {4, u"ab€"}, {5, u"ab€"}, {4, u"abcdef"}, {2, u"ab"},
        {0, u"ab"},  {6, u"a😀b"}, {4, u"a😀b"},    {kWideToUtf8DefaultSize, longText},
    };
    std::vector<std::string> args = {"cut"};
    for (const Case &c : cases)
        args.push_back(std::to_string(c.size) + ":" + hexOf(utf16leOf(c.text)));
    std::vector<std::string> expected = oracle(args);
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        UniqueBstr text = makeBstr(c.text);
        std::string got = WideToUtf8(text.get(), c.size);
        EXPECT_EQ(hexOf(got), expected[i]) << "size " << c.size;
        EXPECT_LE(got.size(), c.size > 2 ? 2 * c.size - 4 : 0);
    }
    // The default size is 256: at most 508 bytes.
    UniqueBstr text = makeBstr(longText);
    EXPECT_EQ(WideToUtf8(text.get()).size(), 507u);
}

TEST(TextConversionTest, Cp1252BytesMatchPythonAndComeBack) {
    std::vector<std::string> expected = oracle({"cp1252"});
    ASSERT_EQ(expected.size(), 256u);
    int undefined = 0;
    for (int byte = 0; byte < 256; ++byte) {
        std::string ansi(1, static_cast<char>(byte));
        std::u16string wide = ToWide(ansi);
        ASSERT_EQ(wide.size(), 1u);
        UniqueBstr text = makeBstr(wide);
        std::string back = ToAnsi(text.get());
        char line[32];
        std::snprintf(line, sizeof line, "%02X %04X %02X", unsigned(byte), unsigned(wide[0]),
                      unsigned(static_cast<unsigned char>(back.at(0))));
        if (expected[static_cast<std::size_t>(byte)].find("--") != std::string::npos) {
            // Left undefined by the code page: the byte's own number, and back.
            ++undefined;
            EXPECT_EQ(wide[0], static_cast<char16_t>(byte));
            EXPECT_EQ(back, ansi);
        } else {
            EXPECT_EQ(line, expected[static_cast<std::size_t>(byte)]);
        }
    }
    EXPECT_EQ(undefined, 5);
}

TEST(TextConversionTest, AnsiMarksWhatCp1252CannotHold) {
    EXPECT_EQ(ToWide("Gr\xFC\xDF\x80"), u"Grüß€");
    EXPECT_EQ(wideToAnsi(u"Grüß€"), "Gr\xFC\xDF\x80");
    // One "?" per character: a surrogate pair is one, a lone surrogate one.
    EXPECT_EQ(wideToAnsi(u"a東😀b"), "a??b");
    EXPECT_EQ(wideToAnsi(std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00)), "a?b?");
    EXPECT_EQ(ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

} // namespace
