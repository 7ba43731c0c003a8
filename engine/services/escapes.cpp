// Escape decoding and encoding.
#include "engine/services/escapes.h"

#include <array>
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8_encode.h"

namespace qp::engine {

namespace {

// Appends `piece` when it fits within `limit`; false when it does not, and
// the caller stops there, so no escape is ever cut in half.
bool appendWithin(std::string &out, std::string_view piece, std::size_t limit) {
    // A piece that brings the result exactly to `limit` still goes in: at limit 10 with 8 bytes
    // held, 2 more fit and 3 do not.
    if (out.size() + piece.size() > limit)
        return false;
    out += piece;
    return true;
}

struct NamedReference {
    std::string_view name; // with its ";"
    char byte;
};

// The bytes from \xA1 up are single bytes, not UTF-8, just as decodeNumericReference gives for
// numbers up to 255. Each name ends in ";", so no entry is the beginning of another and the order
// of the table does not change a match.
constexpr std::array<NamedReference, 13> kNamedReferences = {{
    {"nbsp;", ' '},
    {"apos;", '\''},
    {"amp;", '&'},
    {"lt;", '<'},
    {"gt;", '>'},
    {"quot;", '"'},
    {"iexcl;", '\xA1'},
    {"cent;", '\xA2'},
    {"pound;", '\xA3'},
    {"curren;", '\xA4'},
    {"yen;", '\xA5'},
    {"uml;", '\xA8'},
    {"die;", '\xA8'},
}};

// Decodes the numeric reference whose "&#" is at `at`. On success appends
// the character and returns the index after the reference; otherwise
// returns `at` and appends nothing.
std::size_t decodeNumericReference(std::string_view text, std::size_t at, std::string &out) {
    std::size_t i = at + 2;
    int base = 10;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    }
    std::size_t digitsStart = i;
    while (i < text.size() && text[i] != ';' && text[i] != '=' && text[i] != ',') {
        // Tested before a sixth character is taken: in "&#12345;" the loop meets the ";" with five
        // characters counted and ends normally, while "&#123456;" returns here.
        if (i - digitsStart == 5)
            return at; // too long for a reference: the text stays
        ++i;
    }
    std::string_view digits = text.substr(digitsStart, i - digitsStart);
    std::size_t end = i < text.size() ? i + 1 : i; // the terminator is consumed
    if (digits.empty())
        return at;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d = hexDigitValue(c);
        // hexDigitValue serves both bases, so the comparison with `base` is what rejects "A" in a
        // decimal reference such as "&#1A;".
        if (d < 0 || d >= base)
            return at;
        value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    }
    // At most five digits come this far, so `value` stays within 0xFFFFF and cannot overflow.
    // Surrogates such as "&#xD800;" are refused because they are not characters on their own.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return at;
    // "&#233;" gives the one byte 0xE9, whereas "&#x20AC;" goes through appendUtf8 and gives the
    // three bytes 0xE2 0x82 0xAC.
    if (value <= 0xFF)
        out += static_cast<char>(value);
    else
        appendUtf8(value, out);
    return end;
}

} // namespace

std::string decodeHexEscapes(std::string_view text, char escape) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != escape) {
            out += c;
            continue;
        }
        // Both digits must lie inside the text: "a%41" decodes, but in "a%4" the sum 1 + 2 reaches
        // the size 3 and "%4" is copied as it stands.
        if (i + 2 >= text.size()) {
            out.append(text.substr(i));
            break;
        }
        int high = hexDigitValue(text[i + 1]);
        int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) {
            // Only the escape character is copied and the scan goes on right behind it, so "%%41"
            // becomes "%A".
            out += c;
            continue;
        }
        // Decoded bytes are not scanned again: "%2541" gives "%41", not "A". The loop's own
        // increment steps over the escape character, and the 2 added next over its digits.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::string percentEncodeForOAuth(std::string_view text) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // The unsigned form keeps both table indexes within 0 to 15; a negative char would shift
        // to a negative index.
        unsigned char b = static_cast<unsigned char>(c);
        bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                          b == '.' || b == '_' || b == '~';
        char escaped[3] = {'%', kDigits[b >> 4], kDigits[b & 0x0F]};
        // The view points at `c` or `escaped`, which live only for this round, so it must be
        // appended before the round ends.
        std::string_view piece = unreserved ? std::string_view(&c, 1) : std::string_view(escaped, 3);
        if (!appendWithin(out, piece, kOAuthEscapeLimit))
            break;
    }
    return out;
}

std::string escapeXml(std::string_view text, bool apostrophe) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each input character is replaced once and the replacement is never looked at again, so
        // text that is already escaped is escaped once more: "&lt;" becomes "&amp;lt;".
        std::string_view piece(&c, 1);
        switch (c) {
        case '&': piece = "&amp;"; break;
        case '<': piece = "&lt;"; break;
        case '>': piece = "&gt;"; break;
        case '"': piece = "&quot;"; break;
        case '\'':
            if (apostrophe)
                piece = "&apos;";
            break;
        default: break;
        }
        if (!appendWithin(out, piece, kXmlEscapeLimit))
            break;
    }
    return out;
}

std::string unescapeReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '#') {
            std::size_t next = decodeNumericReference(text, i, out);
            if (next != i) {
                i = next;
            } else {
                // Both characters are copied together, and whatever follows them is then read as
                // ordinary text, so "&#xZZ;" comes out unchanged.
                out += "&#";
                i += 2;
            }
            continue;
        }
        std::string_view rest = text.substr(i + 1);
        bool named = false;
        for (const NamedReference &reference : kNamedReferences) {
            // substr shortens itself near the end of the text, so a cut-off name simply fails to
            // match. The comparison is case-sensitive: "&AMP;" stays.
            if (rest.substr(0, reference.name.size()) == reference.name) {
                // The decoded byte goes straight to the result, so "&amp;lt;" yields "&lt;" and is
                // not decoded twice.
                out += reference.byte;
                i += 1 + reference.name.size();
                named = true;
                break;
            }
        }
        if (!named)
            out += text[i++];
    }
    return out;
}

std::string hexString(std::string_view bytes, bool blankAfterEach) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * (blankAfterEach ? 3 : 2));
    for (char c : bytes) {
        unsigned char b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
        // The last byte gets its blank too: the bytes 0x0A 0xFF give "0a ff " with six characters,
        // matching the reserved size.
        if (blankAfterEach)
            out += ' ';
    }
    return out;
}

} // namespace qp::engine
