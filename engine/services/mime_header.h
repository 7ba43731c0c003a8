// Header texts: decoding RFC 2047 encoded words into the engine's UTF-8
// working form, and encoding 8-bit header texts as Q-encoded words.
#pragma once

#include <string>

#include "engine/switches.h"

namespace qp::engine {

// Longest decoded header text, and longest encoded one.
inline constexpr std::size_t kDecodedHeaderLimit = 4799;
inline constexpr std::size_t kEncodedHeaderLimit = 2000;
// Longest charset name taken from an encoded word.
inline constexpr std::size_t kEncodedWordCharsetLimit = 2047;

// Decodes the encoded words of a header text in place and converts the whole
// text to UTF-8 from the code page of the last charset named (the plain
// parts too, as mail systems label a whole header by its words). Text
// between encoded words, blanks included, stays as it is. With
// `latin1Default`, a text that names no charset is read as Latin-1.
//
// A malformed encoded word (the text ends inside its charset name, or its
// encoding letter is not followed by "?") ends the text just before it.
// "/D188" repairs DOS umlauts inside encoded words of non-UTF charsets and
// "/D164" shifts DOS Hebrew letters for "ISO-8859-8-i".
//
// Returns the code page of the last charset named, or 0 when none was (the
// text then stays as it is).
int decodeHeaderText(std::string &text, bool latin1Default, const EngineSwitches &settings);

// Encodes a header text in place for a message file. The bytes from the
// first special character or 8-bit byte up to the last 8-bit byte form one
// Q-encoded word ("=?UTF-8?Q?...?=", or the "/CHARSET" name after the text
// was converted to it), with every 8-bit byte and special as "=xx"; plain
// letters inside stay as they are, while "_" and control characters inside
// are escaped too, so that decoding gives the text back. A text without
// 8-bit bytes is not changed. The result stops before a piece that would
// take it beyond kEncodedHeaderLimit bytes, closing its word.
//
// `charsetName` receives the charset of `codePage` (the code page the
// caller's text is in), "ISO-8859-1" for a text without 8-bit bytes, or the
// "/CHARSET" name. With "/D306" nothing changes, `charsetName` included.
void encodeHeaderText(std::string &text, int codePage, std::string &charsetName,
                      const EngineSwitches &settings);

} // namespace qp::engine
