// Header texts: decoding RFC 2047 encoded words into the engine's UTF-8
// working form, and encoding 8-bit header texts as Q-encoded words.
#pragma once

#include <string>

namespace qp::engine {

// What header decoding and encoding take from the job's switches.
struct HeaderTextOptions {
    bool d164 = false;             // /D164: header words in code page 38598
    bool d188 = false;             // /D188: repair DOS umlauts in encoded words
    bool d306 = false;             // /D306: encoding leaves header texts alone
    std::string charset;           // /CHARSET: the charset encoded words are written in
    bool charsetGroupWise = false; // /CHARSET "... GW": convert only, no encoded words
};

// Longest decoded header text, and longest encoded one.
inline constexpr std::size_t kDecodedHeaderLimit = 4799;
inline constexpr std::size_t kEncodedHeaderLimit = 2000;
// Longest encoded word (RFC 2047 section 2).
inline constexpr std::size_t kEncodedWordLimit = 75;
// Longest charset name taken from an encoded word.
inline constexpr std::size_t kEncodedWordCharsetLimit = 2047;

// Decodes the encoded words of a header text in place and converts the whole
// text to UTF-8 from the code page of the last charset named (the plain
// parts too, as mail systems label a whole header by its words). White
// space between two encoded words is dropped (RFC 2047 section 6.2: a
// sender splits a long text into several words that way); white space
// between an encoded word and plain text stays, as does all other text.
// White space inside an encoded word, which only a header folded in the
// middle of a word has, is passed over. With `latin1Default`, a text that
// names no charset is read as Latin-1.
//
// A malformed encoded word (the text ends inside its charset name, or its
// encoding letter is not followed by "?") ends the text just before it.
// "/D188" repairs DOS umlauts inside encoded words of non-UTF charsets and
// "/D164" shifts DOS Hebrew letters for "ISO-8859-8-i".
//
// Returns the code page of the last charset named, or 0 when none was (the
// text then stays as it is).
int decodeHeaderText(std::string &text, bool latin1Default, const HeaderTextOptions &settings);

// Encodes a header text in place for a message file (RFC 2047). Each run of
// words that hold 8-bit bytes (or would read as an encoded word) becomes
// Q-encoded words ("=?UTF-8?Q?...?=", or the "/CHARSET" name after the
// text was converted to it), blanks inside the run included, and so are
// words of line ends alone between two such words (a reader would drop
// them as white space between encoded words); plain words
// stay as they are, and the white space between a run and a plain word
// stays outside the encoded words, so every reader finds the words. An
// encoded word is at most 75 characters; a longer run goes on in the next
// word after a blank, split between characters (never inside a UTF-8
// character; in another charset only between its words). Inside a word
// only letters, digits and "!*+-/" stand as they are, a blank is "_" and
// every other byte is "=XX", which is safe in any header. A text without
// 8-bit bytes is not changed. The result stops before a piece that would
// take it beyond kEncodedHeaderLimit bytes.
//
// `charsetName` receives the charset of `codePage` (the code page the
// caller's text is in), "ISO-8859-1" for a text without 8-bit bytes, or the
// "/CHARSET" name. With "/D306" nothing changes, `charsetName` included.
void encodeHeaderText(std::string &text, int codePage, std::string &charsetName, const HeaderTextOptions &settings);

} // namespace qp::engine
