// Property-set GUIDs as the file stores them: 16 bytes, the first three
// fields little-endian. Named properties (name_id_map.h) are keyed by them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace fairport {

struct guid {
    std::array<std::uint8_t, 16> bytes{};
    bool operator==(const guid &) const = default;
    auto operator<=>(const guid &) const = default;
};

// The GUID {d1-d2-d3-d4[0..1]-d4[2..7]} in its stored byte order.
constexpr guid make_guid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::array<std::uint8_t, 8> d4) {
    guid g;
    for (int i = 0; i < 4; ++i)
        g.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) {
        g.bytes[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(d2 >> (8 * i));
        g.bytes[static_cast<std::size_t>(6 + i)] = static_cast<std::uint8_t>(d3 >> (8 * i));
    }
    for (std::size_t i = 0; i < 8; ++i)
        g.bytes[8 + i] = d4[i];
    return g;
}

// The text form "{00062004-0000-0000-C000-000000000046}" (upper-case hex).
std::string guid_text(const guid &g);

// The property sets this system reads named properties from.
inline constexpr guid guid_null{};
inline constexpr guid ps_mapi = make_guid(0x00020328, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
inline constexpr guid ps_public_strings = make_guid(0x00020329, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
inline constexpr guid psetid_address = make_guid(0x00062004, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
inline constexpr guid psetid_appointment = make_guid(0x00062002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
inline constexpr guid psetid_common = make_guid(0x00062008, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});
inline constexpr guid psetid_task = make_guid(0x00062003, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46});

} // namespace fairport
