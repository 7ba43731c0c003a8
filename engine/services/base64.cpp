// Base64 groups, texts and streaming filters.
#include "engine/services/base64.h"

#include "base/base64_group.h"

#include <array>

namespace qp::engine {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The decoding table: the six-bit value of each alphabet character, kPad
// for "=", kSkip for every other byte.
constexpr std::uint8_t kPad = 64;
constexpr std::uint8_t kSkip = 0xFF;
constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(kSkip);
    for (std::uint8_t value = 0; value < 64; ++value)
        table[static_cast<unsigned char>(kAlphabet[value])] = value;
    table['='] = kPad;
    return table;
}();

std::uint8_t tableValue(char c) { return kDecodeTable[static_cast<unsigned char>(c)]; }

// Decodes a whole group of four group characters ("=" among them or not)
// at `out`; returns the bytes written, 3 minus the number of "=", and none
// for a group of four "=" (which a run of padding between two texts makes).
std::size_t decodeWholeGroup(const char group[4], unsigned char *out) {
    std::uint32_t value = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t bits = tableValue(group[i]);
        if (bits == kPad) {
            ++padding;
            bits = 0;
        }
        value = (value << 6) | bits;
    }
    const unsigned char bytes[3] = {static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    std::size_t count = padding < 3 ? 3 - padding : 0;
    for (std::size_t i = 0; i < count; ++i)
        out[i] = bytes[i];
    return count;
}

// Bytes that a short last group of `count` characters carries, `padding` of
// them "=": every full eight bits of its data characters.
std::size_t shortGroupByteCount(std::size_t count, std::size_t padding) { return (count - padding) * 6 / 8; }

} // namespace

int base64Value(unsigned char c) {
    std::uint8_t value = kDecodeTable[c];
    return value < 64 ? value : -1;
}

int decodeBase64Group(std::string_view group, std::uint8_t out[3]) {
    std::uint32_t value = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint8_t bits = 0;
        if (i < group.size()) {
            bits = tableValue(group[i]);
            if (bits == kPad)
                ++padding;
            if (bits >= 64)
                bits = 0; // "=" and characters outside the alphabet add no bits
        }
        value = (value << 6) | bits;
    }
    out[0] = static_cast<std::uint8_t>(value >> 16);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value);
    return 3 - padding;
}

std::string decodeBase64Text(std::string_view text) {
    std::string out;
    Base64Decoder decoder;
    decoder.feed(text, out); // a last short group stays in the decoder: dropped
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
        putGroup(out);
    }
}

void Base64Encoder::putGroup(std::string &out) {
    char characters[4];
    encodeBase64Group(group_, pending_, characters, urlSafe_);
    for (char c : characters)
        put(c, out);
    pending_ = 0;
}

void Base64Encoder::finish(std::string &out) {
    if (pending_ > 0)
        putGroup(out);
    if (lineLength_ > 0)
        out += "\r\n";
    pending_ = 0;
    column_ = 0;
}

void Base64Decoder::feed(std::string_view chunk, std::string &out) {
    // Every four group characters give at most three bytes: room for all of
    // them first, cut to what was written at the end.
    const std::size_t start = out.size();
    out.resize(start + (pending_ + chunk.size()) / 4 * 3);
    auto *const first = reinterpret_cast<unsigned char *>(out.data() + start);
    unsigned char *o = first;
    const char *p = chunk.data();
    const char *const end = p + chunk.size();
    while (p < end) {
        if (pending_ == 0) {
            // Whole groups of four alphabet characters, the body of every
            // line, go straight through the table.
            while (end - p >= 4) {
                const std::uint8_t a = tableValue(p[0]), b = tableValue(p[1]), c = tableValue(p[2]),
                                   d = tableValue(p[3]);
                if ((a | b | c | d) >= 64)
                    break; // a line break, padding or another character
                const std::uint32_t value =
                    (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
                o[0] = static_cast<unsigned char>(value >> 16);
                o[1] = static_cast<unsigned char>(value >> 8);
                o[2] = static_cast<unsigned char>(value);
                o += 3;
                p += 4;
            }
            if (p == end)
                break;
        }
        // One character at a time until a group is complete again.
        const char character = *p++;
        if (tableValue(character) == kSkip)
            continue;
        group_[pending_++] = character;
        if (pending_ == 4) {
            o += decodeWholeGroup(group_, o);
            pending_ = 0;
        }
    }
    out.resize(start + static_cast<std::size_t>(o - first));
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
