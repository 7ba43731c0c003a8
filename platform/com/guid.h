// GUIDs of the object layer: class identifiers (CLSID) and interface
// identifiers (IID), with their "{8-4-4-4-12}" text.
//
// The structure is the usual Data1..Data4 form. On this little-endian
// machine its 16 bytes are exactly the stored form that files use (the
// first three fields little-endian, then Data4's eight bytes in order), as
// the PST library keeps its property-set GUIDs; storedBytes() and
// guidFromStoredBytes() convert explicitly for code that reads or writes
// files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qp::com {

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    constexpr bool operator==(const GUID &other) const {
        if (Data1 != other.Data1 || Data2 != other.Data2 || Data3 != other.Data3)
            return false;
        for (std::size_t i = 0; i < 8; ++i)
            if (Data4[i] != other.Data4[i])
                return false;
        return true;
    }
};
static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes");

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID &;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

inline constexpr GUID GUID_NULL{};

// Orders GUIDs by their stored bytes, for maps keyed by GUID.
bool operator<(const GUID &left, const GUID &right);

// The text "{01234567-89AB-CDEF-0123-456789ABCDEF}", upper-case hex.
std::string guidText(const GUID &guid);
// Reads exactly that form (either case of hex digits, braces required);
// nothing for any other text.
std::optional<GUID> parseGuid(std::string_view text);

// The 16 stored bytes and back.
std::array<std::uint8_t, 16> storedBytes(const GUID &guid);
GUID guidFromStoredBytes(const std::array<std::uint8_t, 16> &bytes);

} // namespace qp::com
