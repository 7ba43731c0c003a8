// Distribution-list member bytes as Outlook writes them, for the tests: a
// one-off entry identifier (UTF-16 or 8-bit texts), the list stream of
// large lists with its header and member records, and Base64 for the
// stand-in's store descriptions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qp::exh::test {

inline void putWord(std::string &out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::string utf16Text(const std::u16string &text) {
    std::string out;
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out + std::string(2, '\0');
}

// A one-off entry: 00 00 00 00, the one-off provider id, the version, the
// flags (0x80 in byte 23 for UTF-16 texts; `flagByte` 0x90 as the list
// stream writes it), then name, address type and address.
inline std::string oneOffEntry(const std::u16string &name, const std::u16string &type, const std::u16string &address,
                               std::uint8_t flagByte = 0x80) {
    static const unsigned char provider[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                               0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    std::string out(4, '\0');
    out.append(reinterpret_cast<const char *>(provider), 16);
    out += std::string("\0\0\x01", 3);
    out += static_cast<char>(flagByte);
    return out + utf16Text(name) + utf16Text(type) + utf16Text(address);
}

// The same with 8-bit texts (the bytes as given, each with its terminator).
inline std::string ansiOneOffEntry(const std::string &name, const std::string &type, const std::string &address) {
    std::string out = oneOffEntry(u"", u"", u"", 0x00).substr(0, 24);
    return out + name + '\0' + type + '\0' + address + '\0';
}

// A list stream of `entries` (each written twice, as the writer does).
inline std::string listStream(const std::vector<std::string> &entries) {
    std::string records;
    std::uint32_t half = 0;
    for (const std::string &entry : entries) {
        putWord(records, static_cast<std::uint32_t>(entry.size()));
        records += entry;
        putWord(records, static_cast<std::uint32_t>(entry.size()));
        records += entry;
        putWord(records, 0);
        half += static_cast<std::uint32_t>(entry.size()) + 6;
    }
    std::string out;
    putWord(out, 1);
    putWord(out, 0x00023A69);
    putWord(out, 0);
    putWord(out, static_cast<std::uint32_t>(entries.size()));
    putWord(out, half);
    putWord(out, half);
    putWord(out, 0);
    return out + records + std::string(8, '\0');
}

inline std::span<const std::uint8_t> spanOf(const std::string &text) {
    return {reinterpret_cast<const std::uint8_t *>(text.data()), text.size()};
}

inline std::string base64(const std::string &bytes) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                                std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += table[(n >> shift) & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace qp::exh::test
