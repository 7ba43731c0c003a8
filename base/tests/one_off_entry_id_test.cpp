// The one-off entry id's bytes, written out by hand from the layout MAPI
// readers expect: flags, provider UID, version, flags word, three texts.
#include <gtest/gtest.h>

#include <string>

#include "base/one_off_entry_id.h"

namespace qp {
namespace {

std::string fromHex(const std::string &hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

constexpr const char *kHead = "00000000812B1FA4BEA310199D6E00DD010F54020000";

TEST(OneOffEntryId, UnicodeTextsEachEndWithANulUnit) {
    EXPECT_EQ(oneOffEntryIdUnicode(u"A\u00e9", u"SMTP", u"a@b"),
              fromHex(std::string(kHead) + "0180" + "4100E9000000" + "53004D00540050000000" + "610040006200" + "0000"));
}

TEST(OneOffEntryId, EightBitTextsAndEmptyOnes) {
    EXPECT_EQ(oneOffEntryIdEightBit("Ann", "SMTP", "ann@x"),
              fromHex(std::string(kHead) + "0100" + "416E6E00" + "534D545000" + "616E6E407800"));
    // Empty texts keep their terminators; an embedded NUL ends a text.
    EXPECT_EQ(oneOffEntryIdEightBit("", std::string("EX\0junk", 7), ""),
              fromHex(std::string(kHead) + "0100" + "00" + "455800" + "00"));
    EXPECT_EQ(oneOffEntryIdUnicode(u"", u"", u"").size(), 24u + 6u);
}

} // namespace
} // namespace qp
