// Whole-text code-page conversions over the platform's converters.
#include "engine/services/charset_conversion.h"

#include "platform/codepage.h"

namespace qp::engine {

namespace {

// The UTF-16 units of a UTF-8 text as utf8ToUtf16 writes them. A
// well-formed text is counted without being transcoded: one unit a
// character, two for a character beyond U+FFFF (a four-byte form).
std::size_t utf16Length(std::string_view utf8, bool wellFormed) {
    if (!wellFormed)
        return platform::utf8ToUtf16(utf8).size();
    std::size_t units = 0;
    for (char c : utf8) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80)
            units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// The text as UTF-8 when its UTF-16 form stays within the work area, and
// whether that UTF-8 is well-formed. A well-formed UTF-8 text is taken as
// it stands: converting it would give the same bytes. (glibc passes some
// malformed forms through, such as one beyond U+10FFFF, so the result of a
// conversion is tested too.)
bool toUtf8WithinLimit(std::string_view text, int codePage, std::string &utf8, bool &wellFormed) {
    if (codePage == platform::kCodePageUtf8 && platform::isValidUtf8(text)) {
        utf8.assign(text);
        wellFormed = true;
    } else {
        auto converted = platform::convertToUtf8(codePage, text);
        if (!converted)
            return false;
        utf8 = std::move(*converted);
        wellFormed = platform::isValidUtf8(utf8);
    }
    return utf16Length(utf8, wellFormed) + 1 <= kConversionTextLimit;
}

} // namespace

int convertCodePageInPlace(std::string &text, int fromCodePage, int toCodePage) {
    if (text.size() >= kConversionTextLimit || fromCodePage == toCodePage)
        return static_cast<int>(text.size());
    std::string utf8;
    bool wellFormed = false;
    if (!toUtf8WithinLimit(text, fromCodePage, utf8, wellFormed))
        return 0;
    // Well-formed UTF-8 would come out of a UTF-8 to UTF-8 conversion as it
    // went in.
    if (toCodePage == platform::kCodePageUtf8 && wellFormed) {
        if (utf8.size() + 1 > kConversionOutputLimit)
            return 0;
        text = std::move(utf8);
        return static_cast<int>(text.size() + 1);
    }
    auto converted = platform::convertFromUtf8(toCodePage, utf8);
    if (!converted || converted->size() + 1 > kConversionOutputLimit)
        return 0;
    text = std::move(*converted);
    return static_cast<int>(text.size() + 1);
}

int convertToUtf16InPlace(std::string &text, int codePage) {
    if (text.size() >= kConversionTextLimit)
        return 1;
    std::string utf8;
    bool wellFormed = false;
    if (!toUtf8WithinLimit(text, codePage, utf8, wellFormed))
        return 0;
    std::u16string units = platform::utf8ToUtf16(utf8);
    std::string pairs;
    pairs.reserve((units.size() + 1) * 2);
    for (char16_t unit : units) {
        pairs += static_cast<char>(unit & 0xFF);
        pairs += static_cast<char>(unit >> 8);
    }
    pairs += '\0';
    pairs += '\0';
    text = std::move(pairs);
    return static_cast<int>(units.size() + 1);
}

} // namespace qp::engine
