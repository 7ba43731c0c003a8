// The one-off entries of contact group members and the member lines of
// "dlists.tmp": texts found only within the entry's bytes, Unicode texts
// as UTF-8, every cut of a sound entry refused, and member lines read from
// the right.
#include "connectors/ews/one_off_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/ews/graph_contact_groups.h"

namespace qp::ews {
namespace {

// The range copy keeps embedded zeros and turns each char into its unsigned byte, so "\x81"
// arrives as 129.
std::vector<std::uint8_t> bytesOf(const std::string &text) { return {text.begin(), text.end()}; }

std::string utf16(const std::u16string &text) {
    std::string out;
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    // Without the length 2 the constructor would stop at the first zero and append nothing.
    return out + std::string("\0\0", 2);
}

// Flags, the one-off provider's UID, version, and the flags with the
// Unicode bit (0x80 of byte 23) set or not.
std::string head(bool unicode) {
    // 4 + 16 + 2 + 2 = 24 bytes, so the last one is byte 23; 0x90 and 0x10 differ just in the 0x80
    // bit. The explicit lengths keep the zero bytes, such as the one inside the UID.
    return std::string(4, '\0') + std::string("\x81\x2B\x1F\xA4\xBE\xA3\x10\x19\x9D\x6E\x00\xDD\x01\x0F\x54\x02", 16) +
           std::string(2, '\0') + (unicode ? std::string("\x01\x90", 2) : std::string("\x01\x10", 2));
}

TEST(CopyOneOffStringTest, TextsUpToTheirTerminator) {
    // `taken` counts the bytes used up, terminator included. 0 means refused, unlike an empty ANSI
    // text, which takes 1.
    struct Case {
        const char *name;
        std::string bytes;
        bool unicode;
        std::size_t taken;
        std::string text;
    };
    // Unicode terminators count as whole units: the bytes 00 41 00 00 are the unit 0x4100 and then
    // the terminator, so the leading zero ends nothing. The ANSI limit of 1,023 bytes includes the
    // terminator: 1,022 letters pass, 1,023 do not.
    const std::vector<Case> cases = {
        {"ansi", std::string("Ann\0rest", 8), false, 4, "Ann"},
        {"ansi empty", std::string("\0", 1), false, 1, ""},
        {"ansi without terminator", "Ann", false, 0, ""},
        {"unicode", utf16(u"Zo\u00eb"), true, 8, "Zo\xc3\xab"},
        {"unicode pair", utf16(u"\U0001F600"), true, 6, "\xf0\x9f\x98\x80"},
        {"lone surrogate", utf16(u"a\xd800"), true, 6, "a\xef\xbf\xbd"},
        {"unicode odd last byte", std::string("A\0B", 3), true, 0, ""},
        {"unicode zero byte inside a unit", std::string("\0A\0\0", 4), true, 4, "\xe4\x84\x80"},
        {"ansi terminator past 1,023 bytes", std::string(1023, 'x') + std::string("\0", 1), false, 0, ""},
        {"ansi terminator at byte 1,023", std::string(1022, 'x') + std::string("\0", 1), false, 1023,
         std::string(1022, 'x')},
    };
    for (const Case &c : cases) {
        const auto bytes = bytesOf(c.bytes);
        // The old content shows that a refused text still empties `out`.
        std::string out = "stale";
        EXPECT_EQ(CopyOneOffString(bytes, c.unicode, out), c.taken) << c.name;
        EXPECT_EQ(out, c.text) << c.name;
    }
}

TEST(CopyOneOffStringTest, UnicodeTextsStopAt512Bytes) {
    // 300 units take 600 + 2 = 602 bytes and would be 600 bytes of UTF-8. The result is cut to
    // 512, yet all 602 count as taken, so a caller stepping on by that count lands behind the
    // terminator.
    const auto bytes = bytesOf(utf16(std::u16string(300, u'\u00e9')));
    std::string out;
    EXPECT_EQ(CopyOneOffString(bytes, true, out), 602u);
    EXPECT_EQ(out.size(), 512u);
}

TEST(ReadOneOffEntryTest, ReadsTheThreeTexts) {
    const std::string unicode = head(true) + utf16(u"Zo\u00eb \u00c5") + utf16(u"SMTP") + utf16(u"zoe@x.example");
    OneOffMember member = ReadOneOffEntry(bytesOf(unicode));
    ASSERT_TRUE(member.read) << member.problem;
    EXPECT_TRUE(member.unicode);
    EXPECT_EQ(member.name, "Zo\xc3\xab \xc3\x85");
    EXPECT_EQ(member.addressType, "SMTP");
    EXPECT_EQ(member.address, "zoe@x.example");

    // 5 bytes of name, 5 of type and 12 of address, plus one spare zero: bytes after the third
    // text do not get the entry refused.
    const std::string ansi = head(false) + std::string("Ren\xe9\0SMTP\0r@x.example\0", 23);
    member = ReadOneOffEntry(bytesOf(ansi));
    ASSERT_TRUE(member.read) << member.problem;
    EXPECT_FALSE(member.unicode);
    EXPECT_EQ(member.name, "Ren\xe9") << "ANSI bytes as they stand; the caller converts them";
    EXPECT_EQ(member.address, "r@x.example");
}

// Every entry shorter than a sound one is refused with a reason, and
// never read past its end (the sanitizers watch each prefix on its own
// heap block).
TEST(ReadOneOffEntryTest, EveryCutOfASoundEntryIsRefused) {
    for (bool unicode : {true, false}) {
        const std::string whole = unicode ? head(true) + utf16(u"Ann") + utf16(u"SMTP") + utf16(u"a@x.example")
                                          : head(false) + std::string("Ann\0SMTP\0a@x.example\0", 21);
        ASSERT_TRUE(ReadOneOffEntry(bytesOf(whole)).read);
        // Stops one byte short of the whole entry; for Unicode that last cut leaves half of the
        // address's terminator.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            const OneOffMember member = ReadOneOffEntry(cut);
            EXPECT_FALSE(member.read) << unicode << " " << size;
            EXPECT_FALSE(member.problem.empty()) << size;
        }
    }
}

TEST(ParseDistListMemberLineTest, ReadsFromTheRight) {
    struct Case {
        const char *line;
        bool read;
        const char *name, *type, *address;
    };
    // The last two semicolons separate the fields and earlier ones belong to the name. Empty
    // fields are accepted, so ";;" is read, while ";" has one separator too few.
    const std::vector<Case> cases = {
        {"Ann Lee;SMTP;ann@x.example", true, "Ann Lee", "SMTP", "ann@x.example"},
        {"Smith; John;SMTP;john@x.example", true, "Smith; John", "SMTP", "john@x.example"},
        {";;", true, "", "", ""},
        {";SMTP;a@x.example", true, "", "SMTP", "a@x.example"},
        {"no separators", false, "", "", ""},
        {"one;separator", false, "", "", ""},
        {";", false, "", "", ""},
    };
    for (const Case &c : cases) {
        DistListMember member;
        ASSERT_EQ(ParseDistListMemberLine(c.line, member), c.read) << c.line;
        // What a refused line leaves in `member` is not pinned down here.
        if (!c.read)
            continue;
        EXPECT_EQ(member.name, c.name) << c.line;
        EXPECT_EQ(member.addressType, c.type) << c.line;
        EXPECT_EQ(member.address, c.address) << c.line;
    }
}

} // namespace
} // namespace qp::ews
