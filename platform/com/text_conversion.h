// Texts across the object layer: UTF-8 and the ANSI code page (Windows
// code page 1252) to and from the UTF-16 that BSTRs hold. Every result
// grows as needed.
//
// Broken UTF-16 (an unpaired surrogate, the odd last byte of a BSTR)
// becomes U+FFFD on the way to UTF-8, and "?" on the way to 1252.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"

namespace qp::com {

// The size a caller of WideToUtf8 gives when it gives none.
inline constexpr std::size_t kWideToUtf8DefaultSize = 256;

// The UTF-8 text `utf8` as UTF-16, or the text "N/A" when it is not
// well-formed UTF-8.
std::u16string Utf8ToWide(std::string_view utf8);

// The BSTR's text as UTF-8, in at most 2 x `size` - 4 bytes (none for a
// size below 3): a longer text is cut before the first character that does
// not fit whole. nullptr gives an empty text.
std::string WideToUtf8(BSTR text, std::size_t size = kWideToUtf8DefaultSize);
// The BSTR's whole text as UTF-8 (embedded NUL units stay).
std::string bstrToUtf8(BSTR text);

// Code-page 1252 bytes as UTF-16, one unit per byte. The five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become the
// control characters of the same number, as Windows maps them, so every
// byte comes back unchanged through ToAnsi.
std::u16string ToWide(std::string_view ansi);
// The BSTR's text in code page 1252, one byte per character; a character
// the code page cannot hold becomes "?".
std::string ToAnsi(BSTR text);
// The same for any UTF-16 text.
std::string wideToAnsi(std::u16string_view text);

} // namespace qp::com
