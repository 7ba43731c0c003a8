// Encoded words in header texts.
#include "engine/services/mime_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "engine/services/base64.h"
#include "engine/services/charset_conversion.h"
#include "engine/services/charset_table.h"
#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/text_buffer.h"

namespace qp::engine {

namespace {

constexpr int kHebrewLogical = 38598;

// Umlauts that DOS code page 437/850 clients put into Latin-1 words.
struct DosUmlaut {
    std::uint8_t dos;
    std::uint8_t latin1;
};
constexpr std::array<DosUmlaut, 7> kDosUmlauts = {{
    {0x84, 0xE4}, {0x8E, 0xC4}, {0x94, 0xF6}, {0x99, 0xD6}, {0x81, 0xFC}, {0x9A, 0xDC}, {0xE1, 0xDF},
}};

std::uint8_t repairDosUmlaut(std::uint8_t byte) {
    for (const DosUmlaut &umlaut : kDosUmlauts)
        if (umlaut.dos == byte)
            return umlaut.latin1;
    return byte;
}

// True when every byte is from 0x01 to 0x7F.
bool isAsciiText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x01 && byte <= 0x7F;
    });
}

bool isClosing(std::string_view text, std::size_t at) {
    return at + 1 < text.size() && text[at] == '?' && text[at + 1] == '=';
}

// Decodes the encoded text of one word, from `at` (after "=?charset?X?") to
// its closing "?=". Returns the index after the word, or npos when the text
// ended inside a Base64 group, which ends decoding.
std::size_t decodeWordText(std::string_view text, std::size_t at, bool base64, bool repair,
                           std::string &out) {
    while (at < text.size()) {
        if (isClosing(text, at))
            return at + 2;
        if (base64) {
            char group[4];
            std::size_t count = 0;
            while (count < 4 && at < text.size() && !isClosing(text, at))
                group[count++] = text[at++];
            if (count < 4 && at >= text.size())
                return std::string_view::npos;
            std::uint8_t bytes[3];
            int n = decodeBase64Group(std::string_view(group, count), bytes);
            if (count < 4) {
                // A short group before "?=": only its whole bytes.
                std::size_t padding = static_cast<std::size_t>(std::count(group, group + count, '='));
                n = static_cast<int>((count - padding) * 6 / 8);
            }
            for (int i = 0; i < n; ++i)
                out += static_cast<char>(repair ? repairDosUmlaut(bytes[i]) : bytes[i]);
            continue;
        }
        char c = text[at];
        if (c == '_') {
            out += ' ';
            ++at;
        } else if (c == '=' && at + 2 < text.size() && hexDigitValue(text[at + 1]) >= 0 &&
                   hexDigitValue(text[at + 2]) >= 0) {
            auto byte = static_cast<std::uint8_t>(hexDigitValue(text[at + 1]) * 16 + hexDigitValue(text[at + 2]));
            out += static_cast<char>(repair ? repairDosUmlaut(byte) : byte);
            at += 3;
        } else {
            // Plain characters, and an "=" that no two hexadecimal digits
            // follow, are copied as they stand.
            out += c;
            ++at;
        }
    }
    return at;
}

} // namespace

int decodeHeaderText(std::string &text, bool latin1Default, const EngineSwitches &settings) {
    std::string charset = latin1Default ? "ISO-8859-1" : "";
    std::string out;
    if (text.find('=') == std::string::npos) {
        out = text;
    } else {
        std::replace(text.begin(), text.end(), '\x18', '?');
        std::string_view view = text;
        std::size_t i = 0;
        while (i < view.size()) {
            if (!(view[i] == '=' && i + 1 < view.size() && view[i + 1] == '?')) {
                out += view[i++];
                continue;
            }
            std::size_t nameStart = i + 2;
            std::size_t question = view.find('?', nameStart);
            if (question == std::string_view::npos)
                break;
            charset = std::string(view.substr(nameStart, std::min(question - nameStart, kEncodedWordCharsetLimit)));
            if (question + 2 >= view.size() || view[question + 2] != '?')
                break;
            bool base64 = view[question + 1] == 'B' || view[question + 1] == 'b';
            bool repair = settings.d188 && !startsWithNoCase(charset, "UTF");
            std::size_t next = decodeWordText(view, question + 3, base64, repair, out);
            if (next == std::string_view::npos)
                break;
            i = next;
        }
    }
    if (charset.empty()) {
        text = std::move(out);
        return 0;
    }
    int codePage = codePageForCharset(charset);
    if (codePage == kHebrewLogical && settings.d164) {
        for (char &c : out) {
            auto b = static_cast<unsigned char>(c);
            if (b >= 0x80 && b <= 0xDF)
                c = static_cast<char>(b + 0x60);
        }
    }
    // Plain ASCII reads as itself in an ASCII-compatible code page: the
    // conversion would give the same bytes.
    bool unchangedByConversion = platform::isAsciiCompatible(codePage) && isAsciiText(out);
    if (codePage != platform::kCodePageUtf8 && !unchangedByConversion)
        (void)convertCodePageInPlace(out, codePage, platform::kCodePageUtf8);
    out.resize(utf8CutLength(out, kDecodedHeaderLimit));
    text = std::move(out);
    return codePage;
}

void encodeHeaderText(std::string &text, int codePage, std::string &charsetName,
                      const EngineSwitches &settings) {
    if (settings.d306)
        return;
    std::string localName = "ISO-8859-1";
    std::string prefix = "=?UTF-8?Q?";
    if (!settings.charset.empty()) {
        std::string forced = normaliseWindowsCharsetName(settings.charset);
        (void)convertCodePageInPlace(text, platform::kCodePageUtf8, codePageForCharset(forced));
        charsetName = forced;
        localName = forced;
        prefix = "=?" + forced + "?Q?";
        if (settings.charsetGroupWise)
            return;
    }
    charsetName = localName;

    auto isHigh = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
    auto lastHigh = std::find_if(text.rbegin(), text.rend(), isHigh);
    if (lastHigh == text.rend())
        return;
    const std::size_t lastHighIndex = static_cast<std::size_t>(text.rend() - lastHigh) - 1;

    static constexpr std::string_view kSpecials = "()<>@,;:/[]?. =";
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    bool inWord = false;
    bool moreToCome = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        bool special = kSpecials.find(static_cast<char>(b)) != std::string_view::npos;
        // Inside a word "_" reads as a blank and whitespace or a control
        // character would break the word, so they are escaped as well.
        bool unsafeInWord = inWord && (b == '_' || b < 0x20 || b == 0x7F);
        std::string piece;
        bool wordAfter = inWord;
        if (b >= 0x80 || (special && moreToCome) || unsafeInWord) {
            if (!inWord)
                piece = prefix;
            piece += '=';
            piece += kDigits[b >> 4];
            piece += kDigits[b & 0x0F];
            moreToCome = i < lastHighIndex;
            wordAfter = moreToCome;
            if (!moreToCome)
                piece += "?=";
        } else {
            piece = static_cast<char>(b);
        }
        if (out.size() + piece.size() + (wordAfter ? 2 : 0) > kEncodedHeaderLimit)
            break;
        out += piece;
        inWord = wordAfter;
    }
    if (inWord)
        out += "?=";
    text = std::move(out);

    bool known = false;
    std::string name = charsetForCodePage(codePage, &known);
    if (codePage != 0 && known)
        localName = name;
    charsetName = localName;
}

} // namespace qp::engine
