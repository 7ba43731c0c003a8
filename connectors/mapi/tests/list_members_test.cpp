// The list member decoding as tables: texts of one-off entries (8-bit and
// UTF-16, cut short, too long), whole entries, and list streams that are
// whole, cut short anywhere, or claim more members or bytes than they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/mapi/list_members.h"
#include "connectors/mapi/tests/list_entries.h"

namespace qp::exh::test {
namespace {

// Feeds hand-built byte strings to three decoding functions, from the smallest piece to the
// largest. TextFromEntry yields one text and the bytes it used, terminator included, which is
// where a following text would start. ReadOneOffEntry fills one member with name, address type and
// address, and ParseListStream collects members while counting skipped entries apart from a stream
// that ends early. The damaged inputs are mostly valid ones changed in one place.
TEST(QpexhListMembers, TextFromEntry) {
    struct Case {
        const char *name;
        bool unicode;
        std::string source;
        std::string text;
        std::size_t used;
    };
    const std::string longUnits = utf16Text(std::u16string(300, u'\u00e9')); // 600 UTF-8 bytes
    std::string cutLong; // cut to the field, on a character boundary
    // 255 characters of two bytes give 510 bytes of text, yet the case expects the whole source as
    // used: 300 units and a terminator, 602 bytes.
    for (int i = 0; i < 255; ++i)
        cutLong += "\xC3\xA9";
    const Case cases[] = {
        {"EightBit", false, std::string("Ann\0rest", 8), "Ann", 4},
        {"EightBitEmpty", false, std::string("\0x", 2), "", 1},
        {"EightBitUnterminated", false, "Ann", "", 0},
        {"Utf16", true, utf16Text(u"J\u00f6rg") + "zz", "J\xC3\xB6rg", 10},
        {"Utf16SurrogatePair", true, utf16Text(u"\U0001F600"), "\xF0\x9F\x98\x80", 6},
        {"Utf16LoneSurrogate", true, utf16Text(u"\xD800"), "\xEF\xBF\xBD", 4},
        {"Utf16Unterminated", true, std::string("A\0B\0", 4), "", 0},
        {"Utf16OddLastByte", true, std::string("A\0\0", 3), "", 0},
        {"Utf16TooLong", true, longUnits, cutLong, longUnits.size()},
        {"Empty", true, "", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The old content shows that a text without a terminator empties the output as well as
        // returning 0.
        std::string text = "old";
        EXPECT_EQ(TextFromEntry(c.unicode, text, spanOf(c.source)), c.used);
        EXPECT_EQ(text, c.text);
    }
}

TEST(QpexhListMembers, OneOffEntries) {
    ListMember member;
    ASSERT_TRUE(ReadOneOffEntry(spanOf(oneOffEntry(u"Ann Lee", u"SMTP", u"ann@example.com")), false, member));
    EXPECT_EQ(member.name, "Ann Lee");
    EXPECT_EQ(member.addressType, "SMTP");
    EXPECT_EQ(member.address, "ann@example.com");
    EXPECT_TRUE(member.unicode);

    ASSERT_TRUE(ReadOneOffEntry(spanOf(ansiOneOffEntry("J\xF6rg", "SMTP", "j@example.com")), false, member));
    EXPECT_EQ(member.name, "J\xF6rg"); // as stored; the reader converts by the item's code page
    EXPECT_FALSE(member.unicode);

    const std::string whole = oneOffEntry(u"Ann", u"SMTP", u"a@x");
    // 23 and 24 lie on either side of the fixed bytes before the first text; the last size cuts
    // the final terminator in half.
    for (std::size_t size : {std::size_t{0}, std::size_t{23}, std::size_t{24}, whole.size() - 1}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(ReadOneOffEntry(spanOf(whole.substr(0, size)), false, member));
    }
}

TEST(QpexhListMembers, ListStreams) {
    std::vector<std::string> entries;
    for (int i = 0; i < 101; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back(oneOffEntry(std::u16string(n.begin(), n.end()) + u" Member", u"SMTP",
                                      u"m" + std::u16string(n.begin(), n.end()) + u"@example.com", 0x90));
    }
    const std::string stream = listStream(entries);
    const ListStreamMembers all = ParseListStream(spanOf(stream));
    ASSERT_EQ(all.members.size(), 101u);
    EXPECT_EQ(all.members[100].name, "100 Member");
    EXPECT_EQ(all.members[100].address, "m100@example.com");
    EXPECT_FALSE(all.truncated);
    EXPECT_EQ(all.skipped, 0);

    // Cut anywhere: the members before the cut are kept, nothing more.
    for (std::size_t size = 0; size < stream.size(); size += 97) {
        const ListStreamMembers cut = ParseListStream(spanOf(stream.substr(0, size)));
        EXPECT_LE(cut.members.size(), 101u);
        for (std::size_t i = 0; i < cut.members.size(); ++i)
            EXPECT_EQ(cut.members[i].address, all.members[i].address);
        // A cut inside the last eight bytes may be reported either way, so the flag is tested only
        // below that.
        if (size < stream.size() - 8) {
            EXPECT_TRUE(cut.truncated) << size;
        }
    }

    struct Case {
        const char *name;
        std::string stream;
        std::size_t members;
        int skipped;
        bool truncated;
    };
    std::string hugeCount = listStream({entries[0], entries[1]});
    // Four bytes replace four, so nothing after the count moves. Both real members are still
    // expected, with one skip for the missing third.
    hugeCount.replace(12, 4, std::string("\xFF\xFF\xFF\xFF", 4));
    std::string hugeSize = listStream({entries[0], entries[1]});
    // Low byte first this is 0x7FFFFFF0, still positive as a signed 32-bit number, so a sign test
    // alone would not catch it.
    hugeSize.replace(28 + 4 + entries[0].size(), 4, std::string("\xF0\xFF\xFF\x7F", 4));
    std::string notOneOff = entries[2];
    // This damages the identifier behind the four leading bytes. The entry's size stays right, so
    // the member after it is still read and the stream does not count as truncated.
    notOneOff[4] = '\xC0';
    // Drops the two-byte terminator of the address. The entry is cut before listStream wraps it,
    // so only the entry is bad and not the stream.
    std::string unterminated = entries[3].substr(0, entries[3].size() - 2);
    const Case cases[] = {
        {"HeaderOnly", listStream({}), 0, 0, false},
        {"ShortHeader", listStream({}).substr(0, 20), 0, 0, true},
        {"CountAboveTheMembers", hugeCount, 2, 1, true},
        {"SizeAboveTheStream", hugeSize, 0, 1, true},
        {"NoOneOffIdentifier", listStream({entries[0], notOneOff, entries[1]}), 2, 1, false},
        {"TextWithoutTerminator", listStream({unterminated, entries[1]}), 1, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ListStreamMembers read = ParseListStream(spanOf(c.stream));
        EXPECT_EQ(read.members.size(), c.members);
        EXPECT_EQ(read.skipped, c.skipped);
        EXPECT_EQ(read.truncated, c.truncated);
    }
}

} // namespace
} // namespace qp::exh::test
