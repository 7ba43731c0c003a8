// The integer types, result codes and success tests of the object layer
// (platform/com/): the vendor stand-ins built on it (the GroupWise object
// server, compound files, the MAPI stand-in) hand their results back in
// these types. Further codes of those stand-ins sit beside these.
//
// An HRESULT is a signed 32-bit value: bit 31 set is a failure, so every
// non-negative value (S_OK, S_FALSE) is a success.
#pragma once

#include <cstdint>

namespace qp::com {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using USHORT = std::uint16_t;
// A Windows-style truth value: nonzero is true. (No TRUE and FALSE names
// here: glib, under the compound-file layer, defines them as macros.)
using BOOL = int;

constexpr bool SUCCEEDED(HRESULT result) { return result >= 0; }
constexpr bool FAILED(HRESULT result) { return result < 0; }

// An HRESULT from its unsigned 32-bit spelling (0x80004002).
constexpr HRESULT hresultFromBits(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = hresultFromBits(0x80004002);
inline constexpr HRESULT E_POINTER = hresultFromBits(0x80004003);
inline constexpr HRESULT E_FAIL = hresultFromBits(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = hresultFromBits(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresultFromBits(0x80070057);
inline constexpr HRESULT E_ACCESSDENIED = hresultFromBits(0x80070005);
// A variant of a type this layer does not carry.
inline constexpr HRESULT DISP_E_BADVARTYPE = hresultFromBits(0x80020008);
// A dispatch method failed; the GroupWise multi-login answers with it when
// the object server has no multi-login.
inline constexpr HRESULT DISP_E_EXCEPTION = hresultFromBits(0x80020009);
// No usable registration for the class (its key, its library, or the
// library's DllGetClassObject is missing).
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hresultFromBits(0x80040154);
// A class factory that cannot make objects as part of an outer object.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresultFromBits(0x80040110);
// A server's DllGetClassObject asked for a class it does not serve.
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresultFromBits(0x80040111);
// CoCreateInstance before CoInitialize.
inline constexpr HRESULT CO_E_NOTINITIALIZED = hresultFromBits(0x800401F0);
// A stream seek with an unknown origin or to before the stream's start.
inline constexpr HRESULT STG_E_INVALIDFUNCTION = hresultFromBits(0x80030001);

} // namespace qp::com
