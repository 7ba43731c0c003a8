// UTF-8, code page 1252 and UTF-16 for the object layer.
#include "platform/com/text_conversion.h"

#include <array>
#include <unordered_map>

#include "base/text_buffer.h"
#include "platform/codepage.h"

namespace qp::com {

namespace {

constexpr int kAnsiCodePage = 1252;

// The unit of each 1252 byte, from the platform's converter, and the way
// back.
struct AnsiTable {
    std::array<char16_t, 256> units{};
    std::unordered_map<char16_t, char> bytes;

    AnsiTable() {
        for (int byte = 0; byte < 256; ++byte) {
            std::string single(1, static_cast<char>(byte));
            Result<std::string> utf8 = platform::convertToUtf8(kAnsiCodePage, single);
            std::u16string wide = utf8 ? platform::utf8ToUtf16(*utf8) : std::u16string();
            // An undefined byte comes back as "?" (or not at all): it keeps
            // its own number.
            bool defined = wide.size() == 1 && (wide[0] != u'?' || byte == '?');
            char16_t unit = defined ? wide[0] : static_cast<char16_t>(byte);
            units[static_cast<std::size_t>(byte)] = unit;
            bytes.emplace(unit, static_cast<char>(byte));
        }
    }
};

const AnsiTable &ansiTable() {
    static const AnsiTable table;
    return table;
}

bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::u16string Utf8ToWide(std::string_view utf8) {
    if (!platform::isValidUtf8(utf8))
        return u"N/A";
    return platform::utf8ToUtf16(utf8);
}

std::string bstrToUtf8(BSTR text) {
    std::string utf8 = platform::utf16ToUtf8(bstrUnits(text));
    if (bstrHasOddByte(text))
        utf8 += "\xEF\xBF\xBD"; // U+FFFD for the half unit
    return utf8;
}

std::string WideToUtf8(BSTR text, std::size_t size) {
    std::size_t room = size > 2 ? 2 * size - 4 : 0;
    std::string utf8 = bstrToUtf8(text);
    if (utf8.size() > room)
        utf8.resize(utf8CutLength(utf8, room));
    return utf8;
}

std::u16string ToWide(std::string_view ansi) {
    const AnsiTable &table = ansiTable();
    std::u16string wide;
    wide.reserve(ansi.size());
    for (char byte : ansi)
        wide.push_back(table.units[static_cast<unsigned char>(byte)]);
    return wide;
}

std::string wideToAnsi(std::u16string_view text) {
    const AnsiTable &table = ansiTable();
    std::string ansi;
    ansi.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (isSurrogate(unit)) {
            // A pair is one character outside the code page; so is a lone
            // surrogate.
            if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1]))
                ++i;
            ansi += '?';
            continue;
        }
        auto found = table.bytes.find(unit);
        ansi += found == table.bytes.end() ? '?' : found->second;
    }
    return ansi;
}

std::string ToAnsi(BSTR text) {
    std::string ansi = wideToAnsi(bstrUnits(text));
    if (bstrHasOddByte(text))
        ansi += '?';
    return ansi;
}

} // namespace qp::com
