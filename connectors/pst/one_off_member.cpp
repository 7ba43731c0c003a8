// One-off entry identifiers of distribution-list members.
#include "connectors/pst/one_off_member.h"

#include "platform/codepage.h"

namespace qp::pst {

namespace {

// Decodes an entry by moving one offset through three consecutive texts. DecodeOneOffMember checks
// the fixed part and picks the text reader from the flag word; the reader leaves the offset at the
// start of the next text. The first text that cannot be read ends the decoding.
constexpr std::size_t kOneOffFlagsOffset = 22;
constexpr int kWindows1252 = 1252;

// Reads one zero-terminated text at `at` and moves `at` past its
// terminator; false when no terminator comes before the end.
bool readUnicodeText(std::span<const std::uint8_t> entry, std::size_t &at, std::string &out) {
    std::u16string text;
    // Needs two whole bytes, so a single odd byte at the end is not read and the text counts as
    // unterminated.
    while (at + 1 < entry.size()) {
        const char16_t unit = static_cast<char16_t>(entry[at] | (entry[at + 1] << 8));
        at += 2;
        if (unit == 0) {
            out = platform::utf16ToUtf8(text);
            return true;
        }
        text.push_back(unit);
    }
    return false;
}

bool readEightBitText(std::span<const std::uint8_t> entry, std::size_t &at, std::string &out) {
    std::string text;
    while (at < entry.size()) {
        const std::uint8_t byte = entry[at++];
        if (byte == 0) {
            auto converted = platform::convertToUtf8(kWindows1252, text);
            // A failed conversion gives an empty text but still counts as read, so the texts after
            // it are decoded.
            out = converted.ok() ? converted.value() : std::string();
            return true;
        }
        text.push_back(static_cast<char>(byte));
    }
    return false;
}

} // namespace

OneOffMember DecodeOneOffMember(std::span<const std::uint8_t> entry) {
    OneOffMember member;
    if (entry.size() < kOneOffFixedBytes) {
        member.error = "it holds " + std::to_string(entry.size()) + " bytes, fewer than its " +
                       std::to_string(kOneOffFixedBytes) + " fixed bytes";
        return member;
    }
    // Little-endian: the bytes 0x00 0x80 at offsets 22 and 23 give 0x8000, the Unicode flag.
    const std::uint16_t flags =
        static_cast<std::uint16_t>(entry[kOneOffFlagsOffset] | (entry[kOneOffFlagsOffset + 1] << 8));
    const bool unicode = (flags & kOneOffUnicodeFlag) != 0;
    std::size_t at = kOneOffFixedBytes;
    for (std::string *text : {&member.name, &member.addressType, &member.address}) {
        const bool read = unicode ? readUnicodeText(entry, at, *text) : readEightBitText(entry, at, *text);
        if (!read) {
            // Texts read before this one stay filled in.
            member.error = "its texts run past its end of " + std::to_string(entry.size()) + " bytes";
            return member;
        }
    }
    member.ok = true;
    return member;
}

} // namespace qp::pst
