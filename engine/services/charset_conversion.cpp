// Whole-text code-page conversions over the platform's converters.
#include "engine/services/charset_conversion.h"

#include "platform/codepage.h"

namespace qp::engine {

namespace {

// The text as UTF-8 when its UTF-16 form stays within the work area.
bool toUtf8WithinLimit(std::string_view text, int codePage, std::string &utf8,
                       std::u16string *utf16 = nullptr) {
    auto converted = platform::convertToUtf8(codePage, text);
    if (!converted)
        return false;
    std::u16string units = platform::utf8ToUtf16(*converted);
    if (units.size() + 1 > kConversionTextLimit)
        return false;
    utf8 = std::move(*converted);
    if (utf16)
        *utf16 = std::move(units);
    return true;
}

} // namespace

int convertCodePageInPlace(std::string &text, int fromCodePage, int toCodePage) {
    if (text.size() >= kConversionTextLimit || fromCodePage == toCodePage)
        return static_cast<int>(text.size());
    std::string utf8;
    if (!toUtf8WithinLimit(text, fromCodePage, utf8))
        return 0;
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
    std::u16string units;
    if (!toUtf8WithinLimit(text, codePage, utf8, &units))
        return 0;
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
