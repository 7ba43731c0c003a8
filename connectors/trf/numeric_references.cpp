// Decoding numeric character references piece by piece.
#include "connectors/trf/numeric_references.h"

#include "base/ascii.h"
#include "base/utf8_encode.h"

namespace qp::trf {

namespace {

// The end of the Unicode range. It also stops readReference from adding digits, which keeps its
// 32-bit sum from overflowing.
constexpr std::uint32_t LastCodePoint = 0x10FFFF;

// Surrogates are halves of UTF-16 pairs and no characters of their own, so a reference that names
// one is left as text.
bool isSurrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Writes one code unit, low byte first, or a surrogate pair from 0x10000 on. For 0x1F600 the
// remainder is 0xF600: its upper bits 0x3D give 0xD83D, its lower ten bits 0x200 give 0xDE00, and
// the bytes are 3D D8 00 DE.
void appendUtf16(std::uint32_t c, std::string &out) {
    auto unit = [&](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    if (c < 0x10000) {
        unit(c);
        return;
    }
    c -= 0x10000;
    unit(0xD800 | (c >> 10));
    unit(0xDC00 | (c & 0x3FF));
}

// Decoded skips the whole reference, NotOne passes just the "&", and CutShort makes decode hold
// the rest for the next piece.
enum class Reference { Decoded, NotOne, CutShort };

// Reads the reference that may start at `text[at]` ("&"): its character and
// its length.
Reference readReference(const std::string &text, std::size_t at, std::uint32_t &character, std::size_t &length) {
    std::size_t i = at + 1;
    const std::size_t end = std::min(text.size(), at + NumericReferenceLimit);
    // Running out of bytes means "wait" only while fewer than NumericReferenceLimit bytes follow
    // from the "&" on. With that many present, more input could not complete a reference short
    // enough, so held text stays below the limit.
    auto cut = [&] { return text.size() < at + NumericReferenceLimit ? Reference::CutShort : Reference::NotOne; };
    if (i >= end)
        return cut();
    if (text[i++] != '#')
        return Reference::NotOne;
    bool hex = false;
    if (i < end && (text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    }
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (; i < end; ++i, ++digits) {
        int digit = hex ? hexDigitValue(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            break;
        // Once past LastCodePoint the value stops growing but stays too large, so the test after
        // the loop still refuses it however many digits follow.
        if (value <= LastCodePoint)
            value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    }
    if (i >= end)
        return cut();
    if (text[i] != ';' || digits == 0 || value == 0 || value > LastCodePoint || isSurrogate(value))
        return Reference::NotOne;
    character = value;
    length = i + 1 - at;
    return Reference::Decoded;
}

} // namespace

void NumericReferenceDecoder::decode(std::span<const std::uint8_t> piece, std::string &out) {
    // Held bytes go in front of the new piece, so a reference split as "&#6" and "5;" is read
    // again from its "&" as a whole.
    std::string text = std::move(held_);
    held_.clear();
    text.append(reinterpret_cast<const char *>(piece.data()), piece.size());
    out.clear();
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '&') {
            out += text[at++];
            continue;
        }
        std::uint32_t character = 0;
        std::size_t length = 0;
        switch (readReference(text, at, character, length)) {
        case Reference::Decoded:
            if (form_ == ReferenceForm::Utf16)
                appendUtf16(character, out);
            else
                appendUtf8(character, out);
            at += length;
            break;
        case Reference::CutShort: held_ = text.substr(at); return;
        // Scanning resumes right behind the "&", so in "&&#65;" the second "&" still starts a
        // reference and the result is "&A".
        case Reference::NotOne: out += text[at++]; break;
        }
    }
}

void NumericReferenceDecoder::finish(std::string &out) {
    out = std::move(held_);
    // A moved-from string has no specified content; clearing it keeps old bytes out of a later
    // decode.
    held_.clear();
}

} // namespace qp::trf
