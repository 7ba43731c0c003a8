// GUID text and stored bytes.
#include "platform/com/guid.h"

#include "base/ascii.h"

namespace qp::com {

namespace {

// Converts a GUID between its fields, its braced text and its 16 stored bytes. Text is written and
// read field by field at fixed positions, while bytes are made with shifts, so the result does not
// depend on the machine's byte order. Ordering compares the stored bytes, which is not the order
// of the texts.
constexpr char kHex[] = "0123456789ABCDEF";

// Goes from the highest digit down and keeps leading zeros: 0x2A with 4 digits uses shifts 12, 8,
// 4 and 0 and gives "002A".
void appendHex(std::string &out, std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out.push_back(kHex[(value >> shift) & 0xF]);
}

// Reads `digits` hex digits at `at`; false on anything else.
bool readHex(std::string_view text, std::size_t at, int digits, std::uint64_t &value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        // Nothing here checks the end of `text`; parseGuid has already required 38 characters,
        // which covers every position it asks for.
        int digit = hexDigitValue(text[at + static_cast<std::size_t>(i)]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return true;
}

} // namespace

bool operator<(const GUID &left, const GUID &right) { return storedBytes(left) < storedBytes(right); }

std::string guidText(const GUID &guid) {
    std::string out = "{";
    appendHex(out, guid.Data1, 8);
    out += '-';
    appendHex(out, guid.Data2, 4);
    out += '-';
    appendHex(out, guid.Data3, 4);
    out += '-';
    appendHex(out, guid.Data4[0], 2);
    appendHex(out, guid.Data4[1], 2);
    out += '-';
    for (std::size_t i = 2; i < 8; ++i)
        appendHex(out, guid.Data4[i], 2);
    out += '}';
    return out;
}

std::optional<GUID> parseGuid(std::string_view text) {
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return std::nullopt;
    GUID guid;
    std::uint64_t value = 0;
    if (!readHex(text, 1, 8, value))
        return std::nullopt;
    guid.Data1 = static_cast<std::uint32_t>(value);
    if (!readHex(text, 10, 4, value))
        return std::nullopt;
    guid.Data2 = static_cast<std::uint16_t>(value);
    if (!readHex(text, 15, 4, value))
        return std::nullopt;
    guid.Data3 = static_cast<std::uint16_t>(value);
    for (std::size_t i = 0; i < 8; ++i) {
        // The first two bytes stand at 20 and 22; the dash at 24 moves the rest to 25, 27 and on
        // to 35, just before the brace at 37.
        std::size_t at = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
        if (!readHex(text, at, 2, value))
            return std::nullopt;
        guid.Data4[i] = static_cast<std::uint8_t>(value);
    }
    return guid;
}

std::array<std::uint8_t, 16> storedBytes(const GUID &guid) {
    std::array<std::uint8_t, 16> bytes{};
    // Lowest byte first: 0x01234567 is stored as 67 45 23 01.
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(guid.Data1 >> (8 * i));
    for (std::size_t i = 0; i < 2; ++i) {
        bytes[4 + i] = static_cast<std::uint8_t>(guid.Data2 >> (8 * i));
        bytes[6 + i] = static_cast<std::uint8_t>(guid.Data3 >> (8 * i));
    }
    for (std::size_t i = 0; i < 8; ++i)
        bytes[8 + i] = guid.Data4[i];
    return bytes;
}

GUID guidFromStoredBytes(const std::array<std::uint8_t, 16> &bytes) {
    GUID guid;
    // The bytes are OR-ed into fields that start at zero. Each is widened before the shift, since
    // a byte of 0x80 or more moved up 24 bits does not fit a signed int.
    for (std::size_t i = 0; i < 4; ++i)
        guid.Data1 |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    for (std::size_t i = 0; i < 2; ++i) {
        guid.Data2 = static_cast<std::uint16_t>(guid.Data2 | bytes[4 + i] << (8 * i));
        guid.Data3 = static_cast<std::uint16_t>(guid.Data3 | bytes[6 + i] << (8 * i));
    }
    for (std::size_t i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    return guid;
}

} // namespace qp::com
