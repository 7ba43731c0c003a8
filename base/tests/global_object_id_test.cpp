// The two built forms of a meeting's global object id, written out by hand
// from the published layout.
#include <gtest/gtest.h>

#include <string>

#include "base/global_object_id.h"

namespace qp {
namespace {

std::string fromHex(const std::string &hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

constexpr const char *kClassAndDate = "040000008200E00074C5B7101A82E008"
                                      "00000000";

TEST(GlobalObjectId, FreshFormHoldsTheCreationTimeAndTheGuid) {
    std::array<std::uint8_t, 16> guid{};
    for (std::size_t i = 0; i < guid.size(); ++i)
        guid[i] = static_cast<std::uint8_t>(0xA0 + i);
    const std::string id = freshGlobalObjectId(0x01D1020304050607ULL, guid);
    EXPECT_EQ(id.size(), kFreshGlobalObjectIdSize);
    EXPECT_EQ(id, fromHex(std::string(kClassAndDate) +
                          "0706050403"
                          "02D101" +
                          "0000000000000000" + "10000000" + "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF"));
}

TEST(GlobalObjectId, UidFormCarriesTheUidAfterItsMark) {
    const std::string id = uidGlobalObjectId("abc-1");
    EXPECT_EQ(id.size(), kUidGlobalObjectIdOverhead + 5);
    EXPECT_EQ(id, fromHex(std::string(kClassAndDate) + std::string(32, '0') + "12000000" + "7643616C2D556964" +
                          "01000000" + "6162632D3100"));
    EXPECT_EQ(uidGlobalObjectId("").size(), kUidGlobalObjectIdOverhead);
}

} // namespace
} // namespace qp
