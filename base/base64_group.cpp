// Base64 groups.
#include "base/base64_group.h"

namespace qp {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

char outputCharacter(unsigned value, bool urlSafe) {
    const char c = kAlphabet[value & 0x3F];
    if (urlSafe) {
        if (c == '+')
            return '-';
        if (c == '/')
            return '_';
    }
    return c;
}

} // namespace

void encodeBase64Group(const std::uint8_t *bytes, std::size_t count, char out[4], bool urlSafe) {
    std::uint32_t value = std::uint32_t{bytes[0]} << 16;
    if (count > 1)
        value |= std::uint32_t{bytes[1]} << 8;
    if (count > 2)
        value |= bytes[2];
    out[0] = outputCharacter(value >> 18, urlSafe);
    out[1] = outputCharacter(value >> 12, urlSafe);
    out[2] = count > 1 ? outputCharacter(value >> 6, urlSafe) : '=';
    out[3] = count > 2 ? outputCharacter(value, urlSafe) : '=';
}

} // namespace qp
