// UTF-16 chunks to UTF-8.
#include "connectors/mapi/utf16_chunks.h"

#include "base/utf8_encode.h"

namespace qp::exh {

namespace {

// Decodes UTF-16LE in two steps: convert joins bytes into units, and unit joins surrogates into
// characters. The left-over byte and the waiting high surrogate stay in the object between calls,
// so chunks must come in order, with finish after the last.
constexpr char32_t kReplacement = 0xFFFD;

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

} // namespace

void Utf16Chunks::unit(char16_t u, std::string &out) {
    if (highSurrogate_) {
        const char16_t high = highSurrogate_;
        highSurrogate_ = 0;
        if (isLow(u)) {
            // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(0x10000 + ((char32_t(high) - 0xD800) << 10) + (char32_t(u) - 0xDC00), out);
            return;
        }
        // Only the waiting surrogate is replaced; u is still handled below, so D83D then 'A' gives
        // U+FFFD and 'A'.
        appendUtf8(kReplacement, out);
    }
    if (u == 0) {
        if (zero_ == Zero::Blank)
            out += ' ';
        else
            ended_ = true;
    } else if (isHigh(u)) {
        highSurrogate_ = u;
    } else if (isLow(u)) {
        appendUtf8(kReplacement, out);
    } else {
        appendUtf8(u, out);
    }
}

void Utf16Chunks::convert(const char *bytes, std::size_t length, std::string &out) {
    ended_ = false;
    std::size_t i = 0;
    if (!carry_.empty() && length > 0) {
        const auto low = static_cast<unsigned char>(carry_[0]);
        const auto high = static_cast<unsigned char>(bytes[0]);
        carry_.clear();
        unit(static_cast<char16_t>(low | (high << 8)), out);
        // The first byte is used up, so the pairs now start at odd offsets.
        i = 1;
    }
    for (; i + 1 < length && !ended_; i += 2) {
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        unit(static_cast<char16_t>(low | (high << 8)), out);
    }
    if (ended_) {
        // The rest of the chunk is not text; nothing carries over.
        if (highSurrogate_) {
            highSurrogate_ = 0;
            appendUtf8(kReplacement, out);
        }
        return;
    }
    if (i < length)
        carry_.assign(1, bytes[i]);
}

void Utf16Chunks::finish(std::string &out) {
    // A byte and a surrogate left over together give a single U+FFFD.
    if (!carry_.empty() || highSurrogate_)
        appendUtf8(kReplacement, out);
    carry_.clear();
    highSurrogate_ = 0;
}

} // namespace qp::exh
