// The plain structures of the Transport File, byte for byte.
#include <gtest/gtest.h>

#include "connectors/trf/trf_format.h"

namespace qp::trf {
namespace {

TEST(TrfFormat, NewHeaderLayout) {
    std::array<std::uint8_t, SaltSize> salt{};
    std::array<std::uint8_t, KeyCheckSize> check{};
    salt.fill(0xEE);
    check.fill(0xCC);
    HeaderImage header = newHeader(0x0102030405060708ull, salt, check);
    // A reference, not a copy: the checks after setRootText below see the changed bytes.
    const auto &b = header.bytes;

    ASSERT_EQ(b.size(), 308u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 21), "E-mail Transport File");
    EXPECT_TRUE(std::all_of(b.begin() + 21, b.begin() + 0xF9, [](auto x) { return x == 0; }));
    EXPECT_EQ(b[0xF9], 0x1A);
    EXPECT_EQ(std::string(b.begin() + 0xFA, b.begin() + 0xFE), "12.9");
    EXPECT_EQ(b[0xFE], 0);
    // The first and last byte of each filled field are checked, which pins both its place and its
    // size: the key check takes 0x100 to 0x10F, and the salt 0x124 to 0x133, the end of the 308
    // bytes.
    EXPECT_EQ(b[0x100], 0xCC);
    EXPECT_EQ(b[0x10F], 0xCC);
    EXPECT_EQ(b[0x110], 0x08); // little-endian FILETIMEs
    EXPECT_EQ(b[0x117], 0x01);
    // The second time starts with the same low byte: newHeader puts its one time in both places.
    EXPECT_EQ(b[0x118], 0x08);
    EXPECT_EQ(b[0x120] | b[0x121] | b[0x122] | b[0x123], 0);
    EXPECT_EQ(b[0x124], 0xEE);
    EXPECT_EQ(b[0x133], 0xEE);
    // 308 bytes of header and 274 of one folder record.
    EXPECT_EQ(FallbackFirstItemOffset, 582u);

    // The root text's area runs from 0 to 0xF8, 249 bytes, so 248 characters and the NUL fit. A
    // longer text is cut and must not reach the 0x1A after it.
    header.setRootText(std::string(300, 'r'));
    EXPECT_EQ(header.rootText(), std::string(248, 'r'));
    EXPECT_EQ(b[0xF8], 0) << "the root text keeps its NUL";
    EXPECT_EQ(b[0xF9], 0x1A);
}

TEST(TrfFormat, VersionNumbers) {
    struct Case {
        const char *text;
        int number;
    };
    // The digits are run together without the dot, so "12.10" gives 1210 and "13" just 13. Reading
    // stops at a second dot, and text that does not start with a digit gives 0.
    for (Case c : {Case{"12.9", 129}, Case{"12.1", 121}, Case{"12.2", 122}, Case{"12.10", 1210}, Case{"", 0},
                   Case{"x1", 0}, Case{"13", 13}, Case{"1.2.3", 12}})
        EXPECT_EQ(versionNumber(c.text), c.number) << c.text;
}

TEST(TrfFormat, FolderRecordRoundTripAndShortInput) {
    FolderRecord record;
    record.folderClass = 2;
    record.sealedName.fill(0x33);
    record.itemCount = 7;
    record.firstItem = 582;
    record.lastItem = 9000;
    record.nextFolder = 12345;
    auto bytes = encodeFolderRecord(record);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[258], 7);
    // 582 is 0x0246, stored low byte first as 0x46, 0x02.
    EXPECT_EQ(bytes[262] | (bytes[263] << 8), 582);
    auto back = decodeFolderRecord(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->nextFolder, 12345u);
    EXPECT_EQ(back->sealedName, record.sealedName);
    // One byte short of a whole record.
    EXPECT_FALSE(decodeFolderRecord(std::span(bytes).first(273)).ok());
}

TEST(TrfFormat, ItemHeaderSignatureAndLengths) {
    auto bytes = encodeMessageHeader({4242, {100, 112}});
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "^*2M|$(;");
    auto header = decodeMessageHeader(bytes);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->nextItem, 4242u);
    EXPECT_EQ(header->blockA.stored, 112);
    bytes[3] = 'x';
    EXPECT_FALSE(decodeMessageHeader(bytes).ok());
    EXPECT_FALSE(decodeMessageHeader(std::span(bytes).first(15)).ok());

    struct Case {
        BlockLengths lengths;
        bool valid;
    };
    // Padding adds 1 to 16 bytes, so the stored length is (compressed / 16 + 1) * 16: 31 gives 32,
    // but 32 gives 48, and 16 would need 32. An empty stream is refused, as is a stored length
    // such as 40 that is not a multiple of 16.
    for (Case c : {Case{{32, 48}, true}, Case{{31, 32}, true}, Case{{8, 16}, true}, Case{{16, 16}, false},
                   Case{{0, 0}, false}, Case{{10, 40}, false}, Case{{30, 40}, false}})
        EXPECT_EQ(sealedLengthsValid(c.lengths), c.valid) << c.lengths.compressed << "/" << c.lengths.stored;
}

TEST(TrfFormat, NameAreasAndPartHeaders) {
    // Names are rounded up to whole 16-byte blocks, but unlike sealed blocks a full one gets no
    // extra: 16 stays 16, and no name takes no room.
    EXPECT_EQ(nameAreaLength(0), 0u);
    EXPECT_EQ(nameAreaLength(1), 16u);
    EXPECT_EQ(nameAreaLength(16), 16u);
    EXPECT_EQ(nameAreaLength(17), 32u);
    // 70000 does not fit in 16 bits and 65001 does not fit in a signed 16-bit number, so fields
    // too narrow for them would show here.
    auto bytes = encodePartHeader({9, 70000, 21, 65001});
    auto back = decodePartHeader(bytes);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->kind, 9);
    EXPECT_EQ(back->size, 70000u);
    EXPECT_EQ(back->nameLength, 21);
    EXPECT_EQ(back->codePage, 65001u);
}

} // namespace
} // namespace qp::trf
