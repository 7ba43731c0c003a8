// Encoded words in header texts.
#include "engine/services/mime_header.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "engine/services/base64.h"
#include "engine/services/charset_conversion.h"
#include "engine/services/charset_table.h"
#include "platform/codepage.h"

namespace qp::engine {

namespace {

constexpr int kHebrewLogical = 38598;

// Umlauts that DOS code page 437/850 clients put into Latin-1 words.
struct DosUmlaut {
    std::uint8_t dos;
    std::uint8_t latin1;
};
constexpr std::array<DosUmlaut, 7> kDosUmlauts = {{
    {0x84, 0xE4},
    {0x8E, 0xC4},
    {0x94, 0xF6},
    {0x99, 0xD6},
    {0x81, 0xFC},
    {0x9A, 0xDC},
    {0xE1, 0xDF},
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

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes the encoded text of one word, from `at` (after "=?charset?X?") to
// its closing "?=". Returns the index after the word, or npos when the text
// ended inside a Base64 group, which ends decoding.
std::size_t decodeWordText(std::string_view text, std::size_t at, bool base64, bool repair, std::string &out) {
    while (at < text.size()) {
        if (isClosing(text, at))
            return at + 2;
        if (isWhiteSpace(text[at])) {
            // An encoded word holds no white space: this is a line fold
            // that a mailer put inside the word.
            ++at;
            continue;
        }
        if (base64) {
            char group[4];
            std::size_t count = 0;
            while (count < 4 && at < text.size() && !isClosing(text, at)) {
                if (isWhiteSpace(text[at]))
                    ++at;
                else
                    group[count++] = text[at++];
            }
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

int decodeHeaderText(std::string &text, bool latin1Default, const HeaderTextOptions &settings) {
    std::string charset = latin1Default ? "ISO-8859-1" : "";
    std::string out;
    if (text.find('=') == std::string::npos) {
        out = text;
    } else {
        std::replace(text.begin(), text.end(), '\x18', '?');
        std::string_view view = text;
        std::size_t i = 0;
        // Where the output stood after the last encoded word, while only
        // white space has followed it.
        std::size_t afterWord = std::string::npos;
        while (i < view.size()) {
            if (!(view[i] == '=' && i + 1 < view.size() && view[i + 1] == '?')) {
                if (!isWhiteSpace(view[i]))
                    afterWord = std::string::npos;
                out += view[i++];
                continue;
            }
            if (afterWord != std::string::npos)
                out.resize(afterWord); // white space between two encoded words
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
            afterWord = out.size();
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

namespace {

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool isHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// A word that must be written as encoded words: it holds 8-bit bytes, or
// it would itself read as an encoded word.
bool wordNeedsEncoding(std::string_view word) {
    return std::any_of(word.begin(), word.end(), isHighByte) || word.find("=?") != std::string_view::npos;
}

// A word of nothing but line ends. A reader takes it for part of the white
// space between two encoded words, which it drops; between two runs it is
// therefore encoded with them.
bool isLineEndsOnly(std::string_view word) {
    return !word.empty() && word.find_first_not_of("\r\n") == std::string_view::npos;
}

// The Q form of one byte: letters, digits and "!*+-/" as they are (what
// RFC 2047 section 5 allows in every place), a blank as "_", anything else
// as "=XX".
void appendQ(std::string &out, unsigned char b) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (b == ' ') {
        out += '_';
    } else if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
               std::string_view("!*+-/").find(static_cast<char>(b)) != std::string_view::npos) {
        out += static_cast<char>(b);
    } else {
        out += '=';
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
}

// The pieces an encoded run may be split between: its UTF-8 characters, or
// in another charset its words (each with the blanks before it), whose
// characters the encoder cannot tell apart.
std::vector<std::string_view> splittableUnits(std::string_view run, bool utf8) {
    std::vector<std::string_view> units;
    std::size_t i = 0;
    while (i < run.size()) {
        std::size_t end = i;
        if (utf8) {
            end = i + utf8CharacterLength(run, i);
        } else {
            while (end < run.size() && isBlankOrTab(run[end]))
                ++end;
            while (end < run.size() && !isBlankOrTab(run[end]))
                ++end;
        }
        units.push_back(run.substr(i, end - i));
        i = end;
    }
    return units;
}

// A run as encoded words of at most kEncodedWordLimit characters, with a
// blank between two words (which a reader drops).
std::vector<std::string> encodedWords(std::string_view run, const std::string &prefix, bool utf8) {
    std::vector<std::string> words;
    std::string word = prefix;
    for (std::string_view unit : splittableUnits(run, utf8)) {
        std::string encoded;
        for (char c : unit)
            appendQ(encoded, static_cast<unsigned char>(c));
        if (word.size() > prefix.size() && word.size() + encoded.size() + 2 > kEncodedWordLimit) {
            words.push_back(word + "?=");
            word = prefix;
        }
        word += encoded;
    }
    if (word.size() > prefix.size())
        words.push_back(word + "?=");
    return words;
}

} // namespace

void encodeHeaderText(std::string &text, int codePage, std::string &charsetName, const HeaderTextOptions &settings) {
    if (settings.d306)
        return;
    std::string localName = "ISO-8859-1";
    std::string wordCharset = "UTF-8";
    if (!settings.charset.empty()) {
        std::string forced = normaliseWindowsCharsetName(settings.charset);
        (void)convertCodePageInPlace(text, platform::kCodePageUtf8, codePageForCharset(forced));
        charsetName = forced;
        localName = forced;
        wordCharset = forced;
        if (settings.charsetGroupWise)
            return;
    }
    charsetName = localName;
    if (std::none_of(text.begin(), text.end(), isHighByte))
        return;

    const std::string prefix = "=?" + wordCharset + "?Q?";
    const bool utf8 = codePageForCharset(wordCharset) == platform::kCodePageUtf8;
    std::string out;
    bool full = false;
    auto put = [&](std::string_view piece) {
        if (full || out.size() + piece.size() > kEncodedHeaderLimit) {
            full = true;
            return;
        }
        out += piece;
    };
    // The text as words and the white space between them; a run of words
    // that need encoding, with the white space inside it, is encoded whole.
    std::size_t i = 0;
    while (i < text.size() && !full) {
        std::size_t wordEnd = i;
        while (wordEnd < text.size() && !isBlankOrTab(text[wordEnd]))
            ++wordEnd;
        std::string_view word = std::string_view(text).substr(i, wordEnd - i);
        if (word.empty() || !wordNeedsEncoding(word)) {
            std::size_t next = wordEnd;
            while (next < text.size() && isBlankOrTab(text[next]))
                ++next;
            put(std::string_view(text).substr(i, next - i));
            i = next;
            continue;
        }
        // The run goes on over blanks, and over words of line ends alone,
        // as long as the next other word needs encoding too.
        std::size_t runEnd = wordEnd;
        while (true) {
            std::size_t next = runEnd, nextEnd = runEnd;
            do {
                next = nextEnd;
                while (next < text.size() && isBlankOrTab(text[next]))
                    ++next;
                nextEnd = next;
                while (nextEnd < text.size() && !isBlankOrTab(text[nextEnd]))
                    ++nextEnd;
            } while (isLineEndsOnly(std::string_view(text).substr(next, nextEnd - next)));
            if (nextEnd == next || !wordNeedsEncoding(std::string_view(text).substr(next, nextEnd - next)))
                break;
            runEnd = nextEnd;
        }
        std::vector<std::string> words = encodedWords(std::string_view(text).substr(i, runEnd - i), prefix, utf8);
        for (std::size_t w = 0; w < words.size(); ++w)
            put(w == 0 ? words[w] : " " + words[w]);
        i = runEnd;
    }
    text = std::move(out);

    bool known = false;
    std::string name = charsetForCodePage(codePage, &known);
    if (codePage != 0 && known)
        localName = name;
    charsetName = localName;
}

} // namespace qp::engine
