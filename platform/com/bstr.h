// BSTR: the object layer's length-prefixed UTF-16 string.
//
// A BSTR points at the first UTF-16 unit (char16_t; wchar_t is 32-bit
// here). The 32-bit byte length sits in the four bytes before it, and a
// NUL unit follows the text (not counted), so a BSTR also reads as a
// NUL-terminated text when it holds no NUL of its own. The length rules:
// a BSTR may hold NUL units, and may have an odd byte length (made by
// SysAllocStringByteLen); readers go by the length, never by a NUL.
// nullptr is a valid BSTR: the null string, which reads as empty.
//
// All four functions use malloc and free, so a BSTR made in one library may
// be freed in another.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace qp::com {

using BSTR = char16_t *;
using UINT = std::uint32_t;

// A copy of the NUL-terminated `text`; nullptr for nullptr or when memory
// runs out.
BSTR SysAllocString(const char16_t *text);
// A BSTR of `length` units copied from `text`, NUL units included; with
// `text` nullptr the units are zero. nullptr when memory runs out or the
// byte length would not fit in 32 bits.
BSTR SysAllocStringLen(const char16_t *text, UINT length);
// A BSTR of `length` bytes copied from `bytes` (zeros for nullptr); the
// length may be odd.
BSTR SysAllocStringByteLen(const char *bytes, UINT length);
// Frees a BSTR; nullptr is allowed.
void SysFreeString(BSTR text);
// The length in UTF-16 units (an odd last byte is not counted); 0 for
// nullptr.
UINT SysStringLen(BSTR text);
// The length in bytes; 0 for nullptr.
UINT SysStringByteLen(BSTR text);

// The whole units of a BSTR (empty for nullptr), and whether an odd last
// byte follows them.
std::u16string_view bstrUnits(BSTR text);
bool bstrHasOddByte(BSTR text);

// A BSTR that frees itself.
struct BstrDeleter {
    void operator()(char16_t *text) const { SysFreeString(text); }
};
using UniqueBstr = std::unique_ptr<char16_t, BstrDeleter>;

// A BSTR holding `text` (an empty text gives an empty BSTR, not nullptr);
// a null holder only when memory runs out.
UniqueBstr makeBstr(std::u16string_view text);

} // namespace qp::com
