// What an output format gives the generic converter: every piece of markup
// it writes, the tables that turn RTF character codes into output text, and
// two options. The concrete converter of a format fills one record; the
// generic converter never writes a piece of markup of its own.
//
// A null text means that nothing is written. Formats ("...Format") hold one
// "%s" or "%d" placeholder, filled with the attribute's value; "%%" stands
// for a percent sign.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rtf {

// Appends `text` to `output` in the form the format needs.
using TextWriter = void (*)(std::string &output, std::string_view text);

// An opening and a closing text.
struct TextPair {
    const char *opening = nullptr;
    const char *closing = nullptr;
};

// Texts for the character codes from `firstCode` on; a code outside the
// range, or a null entry, has no text.
struct CharacterTable {
    int firstCode = 0;
    std::span<const char *const> entries;

    // The entry of `code`, or null.
    const char *find(int code) const {
        if (code < firstCode || code - firstCode >= static_cast<int>(entries.size()))
            return nullptr;
        return entries[static_cast<std::size_t>(code - firstCode)];
    }
    bool covers(int code) const { return code >= firstCode && code - firstCode < static_cast<int>(entries.size()); }
};

struct OutputPersonality {
    // The frame of the document. The head stays open until the first text
    // or paragraph element; the information group writes into it.
    TextPair comment;
    TextPair document;
    TextPair head;
    TextPair title;
    TextPair author;
    TextPair keywords;
    TextPair body;

    // Paragraphs and breaks.
    const char *sectionText = nullptr;
    TextPair centre;
    TextPair right;
    TextPair justified;
    const char *hardSpace = nullptr;
    const char *lineBreak = nullptr;
    const char *pageBreak = nullptr;

    TextPair hyperlink;
    TextPair table;
    TextPair row;
    TextPair cell;

    // Character attributes. Font sizes use the point-size format when there
    // is one, else the nearest of eight size steps.
    TextPair fontFaceFormat;
    TextPair pointSizeFormat;
    std::array<TextPair, 8> sizeSteps;
    TextPair small;
    TextPair foreColourFormat;
    TextPair backColourFormat;
    TextPair bold;
    TextPair italic;
    TextPair underline;
    TextPair dottedUnderline;
    TextPair superscript;
    TextPair subscript;
    TextPair strike;
    TextPair doubleStrike;
    TextPair emboss;
    TextPair engrave;
    TextPair shadow;
    TextPair outline;
    TextPair letterSpacingFormat;
    TextPair smallCaps;

    // Special characters of the control words of the same names.
    const char *leftSingleQuote = nullptr;
    const char *rightSingleQuote = nullptr;
    const char *leftDoubleQuote = nullptr;
    const char *rightDoubleQuote = nullptr;
    const char *bullet = nullptr;
    const char *emDash = nullptr;
    const char *enDash = nullptr;
    const char *nonBreakingSpace = nullptr;
    const char *nonBreakingHyphen = nullptr;

    // Written around every text word and every hexadecimal escape.
    TextPair characterAffix;

    // A Unicode escape ("\uN"), its placeholder filled with the code
    // point; the escape's fallback characters are then skipped. Null
    // ignores the escape and keeps its fallback.
    const char *unicodeFormat = nullptr;
    // Writes a taken Unicode escape as the character itself in UTF-8 in
    // place of the format (which must still be set for the escape to be
    // taken).
    bool unicodeAsUtf8 = false;
    // When set, a tab is this text; else hard spaces up to the next stop of
    // eight columns and a line feed.
    const char *tab = nullptr;

    // Caps switches the converter to capital letters; small caps writes
    // lower-case runs in capitals between the small texts. Without the
    // options, caps writes nothing and small caps writes its own texts.
    bool caseConversion = false;
    bool smallCapsConversion = false;

    // How texts taken from the document itself reach the output: font
    // names, the texts of the document information, and the target of a
    // hyperlink. Null writes them as they are read.
    TextWriter documentText = nullptr;
    TextWriter hyperlinkTarget = nullptr;

    // Character tables: codes 32 to 127 in every character set, and the
    // upper halves of the ANSI, Macintosh, PC and PC-850 sets.
    CharacterTable ascii;
    CharacterTable ansi;
    CharacterTable mac;
    CharacterTable pc;
    CharacterTable pc850;
    // By Windows language identifier: the ANSI codes written as the raw
    // byte instead of the table's text while that language is current.
    std::map<std::uint16_t, std::vector<std::uint8_t>> passThrough;
};

} // namespace rtf
