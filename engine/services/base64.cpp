// Base64 groups, texts and streaming filters.
#include "engine/services/base64.h"

namespace qp::engine {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isGroupCharacter(unsigned char c) { return c == '=' || base64Value(c) >= 0; }

char outputCharacter(unsigned value, bool urlSafe) {
    char c = kAlphabet[value & 0x3F];
    if (urlSafe) {
        if (c == '+')
            return '-';
        if (c == '/')
            return '_';
    }
    return c;
}

// Bytes that a short last group of `count` characters carries, `padding` of
// them "=": every full eight bits of its data characters.
std::size_t shortGroupByteCount(std::size_t count, std::size_t padding) {
    return (count - padding) * 6 / 8;
}

} // namespace

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

int decodeBase64Group(std::string_view group, std::uint8_t out[3]) {
    std::uint32_t value = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int bits = 0;
        if (i < group.size()) {
            unsigned char c = static_cast<unsigned char>(group[i]);
            if (c == '=')
                ++padding;
            bits = c == '=' ? 0 : base64Value(c);
            if (bits < 0)
                bits = 0;
        }
        value = (value << 6) | static_cast<std::uint32_t>(bits);
    }
    out[0] = static_cast<std::uint8_t>(value >> 16);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value);
    return 3 - padding;
}

std::string decodeBase64Text(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    char group[4];
    std::size_t count = 0;
    for (char c : text) {
        if (!isGroupCharacter(static_cast<unsigned char>(c)))
            continue;
        group[count++] = c;
        if (count == 4) {
            std::uint8_t bytes[3];
            int n = decodeBase64Group(std::string_view(group, 4), bytes);
            out.append(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(n));
            count = 0;
        }
    }
    return out;
}

std::string encodeBase64(std::string_view bytes, bool urlSafe) {
    std::string out;
    Base64Encoder encoder(0, urlSafe);
    encoder.feed(bytes, out);
    encoder.finish(out);
    return out;
}

void Base64Encoder::put(char c, std::string &out) {
    out += c;
    if (lineLength_ > 0 && ++column_ == lineLength_) {
        out += "\r\n";
        column_ = 0;
    }
}

void Base64Encoder::feed(std::string_view chunk, std::string &out) {
    out.reserve(out.size() + chunk.size() / 3 * 4 + 4);
    for (char c : chunk) {
        group_[pending_++] = static_cast<std::uint8_t>(c);
        if (pending_ < 3)
            continue;
        std::uint32_t value = (std::uint32_t{group_[0]} << 16) | (std::uint32_t{group_[1]} << 8) | group_[2];
        put(outputCharacter(value >> 18, urlSafe_), out);
        put(outputCharacter(value >> 12, urlSafe_), out);
        put(outputCharacter(value >> 6, urlSafe_), out);
        put(outputCharacter(value, urlSafe_), out);
        pending_ = 0;
    }
}

void Base64Encoder::finish(std::string &out) {
    if (pending_ > 0) {
        std::uint32_t value = std::uint32_t{group_[0]} << 16;
        if (pending_ == 2)
            value |= std::uint32_t{group_[1]} << 8;
        put(outputCharacter(value >> 18, urlSafe_), out);
        put(outputCharacter(value >> 12, urlSafe_), out);
        put(pending_ == 2 ? outputCharacter(value >> 6, urlSafe_) : '=', out);
        put('=', out);
    }
    if (lineLength_ > 0)
        out += "\r\n";
    pending_ = 0;
    column_ = 0;
}

void Base64Decoder::feed(std::string_view chunk, std::string &out) {
    out.reserve(out.size() + chunk.size() / 4 * 3 + 3);
    for (char c : chunk) {
        if (!isGroupCharacter(static_cast<unsigned char>(c)))
            continue;
        group_[pending_++] = c;
        if (pending_ == 4) {
            std::uint8_t bytes[3];
            // A group of padding alone ("====") holds no byte.
            int n = decodeBase64Group(std::string_view(group_, 4), bytes);
            if (n > 0)
                out.append(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(n));
            pending_ = 0;
        }
    }
}

void Base64Decoder::finish(std::string &out) {
    if (pending_ > 0) {
        std::uint8_t bytes[3];
        (void)decodeBase64Group(std::string_view(group_, pending_), bytes);
        std::size_t padding = 0;
        for (std::size_t i = 0; i < pending_; ++i)
            padding += group_[i] == '=' ? 1 : 0;
        out.append(reinterpret_cast<const char *>(bytes), shortGroupByteCount(pending_, padding));
    }
    pending_ = 0;
}

} // namespace qp::engine
