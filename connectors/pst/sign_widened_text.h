// Text that reached a property as sign-widened 8-bit text: each byte of
// 0x80 and above became the UTF-16 unit 0xFF80 to 0xFFFF. Such a text is
// mended by reading each of those units' low byte as Windows-1252. A text
// with any unit from 0x80 to 0xFF7F cannot be sign-widened 8-bit text and
// stays as it is: full-width and half-width forms (U+FF01 to U+FF7F, as
// Japanese mail writes them) are genuine. A text of ASCII and U+FF80 to
// U+FFFF only (half-width katakana "ﾄﾞﾗﾏ") cannot be told apart from
// sign-widened text and is mended.
#pragma once

#include <string>
#include <string_view>

namespace qp::pst {

// True when every unit is below 0x80 or from 0xFF80 up.
bool CanOnlyBeSignWidened(std::u16string_view text);

// Reads each unit from 0xFF80 up as the Windows-1252 character of its low
// byte; other units stay.
void MendSignWidenedUnits(std::u16string &text);

} // namespace qp::pst
