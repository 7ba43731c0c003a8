// Unicode escapes of RTF ("\u233?", "\u-10179 ?") as HTML numeric
// character references: the number rules both conversions share, and the
// textual rewriter that runs over an RTF file before HTML is extracted
// from it.
#pragma once

#include <string>
#include <string_view>

namespace rtf {

inline constexpr unsigned kReplacementCharacter = 0xFFFD;

// The UTF-16 code unit an escape's number stands for: the number itself,
// or N + 65,536 for a negative N. A number that gives no code unit (zero,
// or beyond 16 bits either way) stands for the replacement character.
unsigned unicodeEscapeUnit(long number);

inline bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// The code point of a high and a low surrogate.
inline unsigned joinSurrogates(unsigned high, unsigned low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends "&#N;" for the code point `point`.
void appendCharacterReference(std::string &output, unsigned point);

// Rewrites the Unicode escapes of an RTF text whose fallback is a question
// mark: exactly "\u", an optional "-", one to five digits, an optional
// space and "?", as the reference of the escape's code unit; a high and a
// low surrogate written one after the other become the reference of their
// code point, and a surrogate without its partner the replacement
// character. Everything else is copied as it is, "\\u" (an escaped
// backslash before a "u") included. The text comes in pieces of any size;
// an escape cut between two pieces is held back until the next one.
class UnicodeEscapeRewriter {
public:
    // Rewrites `piece`, appending what is settled to `output`.
    void feed(std::string_view piece, std::string &output);
    // Ends the text: appends what was held back.
    void finish(std::string &output);

    // The rewriting of a whole text.
    static std::string rewrite(std::string_view text);

private:
    // Rewrites `held_` up to where the rest could still change; with
    // `atEnd` all of it.
    void drain(std::string &output, bool atEnd);

    std::string held_;
};

} // namespace rtf
