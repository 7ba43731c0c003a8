// The one-off entry identifier of a contact group's member.
#include "connectors/ews/one_off_entry.h"

#include <algorithm>

#include "base/little_endian.h"
#include "base/utf8_encode.h"

namespace qp::ews {
namespace {

// Tested against the last byte before the texts, so one bit settles how all three texts of an
// entry are read.
constexpr std::uint8_t kUnicodeBit = 0x80; // of byte 23, the high byte of the flags at 22
constexpr char32_t kReplacement = 0xFFFD;

std::string utf8OfUnits(std::span<const std::uint8_t> bytes, std::size_t units) {
    std::string out;
    // Units are joined into code points one at a time. The pair D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600, and the extra increment skips the low half so that it is not read
    // again as a lone surrogate.
    for (std::size_t i = 0; i < units; ++i) {
        char32_t c = readU16(bytes, 2 * i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
            const char32_t low = readU16(bytes, 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                c = kReplacement;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = kReplacement;
        }
        std::string one;
        appendUtf8(c, one);
        // The character is encoded on its own first, so the limit falls between characters. With
        // three-byte characters the text stops at 510 bytes, because the 171st would make 513.
        if (out.size() + one.size() > kOneOffUnicodeOutLimit)
            break;
        out += one;
    }
    return out;
}

} // namespace

std::size_t CopyOneOffString(std::span<const std::uint8_t> bytes, bool unicode, std::string &out) {
    out.clear();
    const std::size_t room = std::min(bytes.size(), kOneOffStringLimit);
    if (!unicode) {
        const auto end = std::find(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(room), 0);
        // An empty input ends here too, since the search range is then empty and its end equals
        // its start.
        if (end == bytes.begin() + static_cast<std::ptrdiff_t>(room))
            return 0;
        const std::size_t length = static_cast<std::size_t>(end - bytes.begin());
        out.assign(reinterpret_cast<const char *>(bytes.data()), length);
        // An empty text still returns 1, which keeps it apart from the 0 that means no terminator
        // was found.
        return length + 1;
    }
    // Both bytes of a unit must lie within the room. With 1,023 bytes the last unit tested is
    // number 510, at bytes 1020 and 1021.
    for (std::size_t unit = 0; 2 * unit + 1 < room; ++unit) {
        if (readU16(bytes, 2 * unit) == 0) {
            out = utf8OfUnits(bytes, unit);
            // The count covers the whole input text even when the UTF-8 output was cut at its
            // limit, so the caller's next text still starts in the right place.
            return 2 * unit + 2;
        }
    }
    return 0;
}

OneOffMember ReadOneOffEntry(std::span<const std::uint8_t> entry) {
    OneOffMember member;
    if (entry.size() < kOneOffTextsOffset) {
        member.problem = "the entry holds " + std::to_string(entry.size()) + " bytes, fewer than its " +
                         std::to_string(kOneOffTextsOffset) + "-byte head";
        return member;
    }
    member.unicode = (entry[kOneOffTextsOffset - 1] & kUnicodeBit) != 0;
    std::string *texts[] = {&member.name, &member.addressType, &member.address};
    static constexpr const char *kWhat[] = {"display name", "address type", "address"};
    // Each text starts where the one before it ended. Without Unicode, a name "Ann" takes 4 bytes
    // and moves the position from 24 to 28, and an address type "SMTP" takes 5 and moves it to 33.
    std::size_t at = kOneOffTextsOffset;
    for (int i = 0; i < 3; ++i) {
        // This check keeps the subspan below within the entry. On a failure the texts already read
        // stay in the member, so callers must go by `read`.
        if (at >= entry.size()) {
            member.problem = std::string("the ") + kWhat[i] + " would start at byte " + std::to_string(at) +
                             ", past the entry's " + std::to_string(entry.size()) + " bytes";
            return member;
        }
        const std::size_t taken = CopyOneOffString(entry.subspan(at), member.unicode, *texts[i]);
        if (taken == 0) {
            member.problem = std::string("the ") + kWhat[i] + " at byte " + std::to_string(at) +
                             " has no terminator within the entry";
            return member;
        }
        at += taken;
    }
    // Bytes left over after the third text are ignored.
    member.read = true;
    return member;
}

} // namespace qp::ews
