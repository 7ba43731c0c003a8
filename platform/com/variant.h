// VARIANT: a tagged value as automation calls pass it (optional arguments,
// properties). This layer carries the types the vendor stand-ins use:
// nothing (VT_EMPTY), SQL null (VT_NULL), 16- and 32-bit integers, double,
// DATE, VARIANT_BOOL, BSTR and IDispatch.
//
// A VARIANT owns what it holds: its BSTR (freed by VariantClear) and one
// reference to its IDispatch (released by VariantClear).
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/ole_date.h"
#include "platform/com/unknown.h"

namespace qp::com {

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_NULL = 1;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_R8 = 5;
inline constexpr VARTYPE VT_DATE = 7;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_BOOL = 11;

struct VARIANT {
    VARTYPE vt;
    std::uint16_t wReserved1;
    std::uint16_t wReserved2;
    std::uint16_t wReserved3;
    union {
        std::int16_t iVal;     // VT_I2
        std::int32_t lVal;     // VT_I4
        double dblVal;         // VT_R8
        DATE date;             // VT_DATE
        VARIANT_BOOL boolVal;  // VT_BOOL
        BSTR bstrVal;          // VT_BSTR
        IDispatch *pdispVal;   // VT_DISPATCH (may be nullptr)
        std::uint64_t rawBits; // the whole value, for VariantInit
    };
};
static_assert(sizeof(VARIANT) == 16, "a VARIANT is 16 bytes here");

// Makes the variant VT_EMPTY without looking at what it held.
void VariantInit(VARIANT *variant);
// Frees what the variant holds and makes it VT_EMPTY. DISP_E_BADVARTYPE
// (the variant left as it was) for a type this layer does not carry;
// E_INVALIDARG for nullptr.
HRESULT VariantClear(VARIANT *variant);
// Clears `destination`, then makes it a copy of `source`: a new BSTR of the
// same bytes, one more reference to the IDispatch. Copying a variant onto
// itself does nothing. DISP_E_BADVARTYPE for a source type this layer does
// not carry, E_OUTOFMEMORY when the BSTR cannot be copied (the destination
// is then VT_EMPTY).
HRESULT VariantCopy(VARIANT *destination, const VARIANT *source);

} // namespace qp::com
