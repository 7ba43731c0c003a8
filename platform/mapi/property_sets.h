// The property-set GUIDs of named properties and the interface identifiers
// of the MAPI stand-in, as data in one place (published values).
#pragma once

#include "platform/com/guid.h"

namespace qp::mapi {

namespace detail {
// The GUIDs of the form {000xxxxx-0000-0000-C000-000000000046}.
constexpr com::GUID oleGuid(std::uint32_t first) { return {first, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
} // namespace detail

inline constexpr com::GUID PS_MAPI = detail::oleGuid(0x00020328);
inline constexpr com::GUID PS_PUBLIC_STRINGS = detail::oleGuid(0x00020329);
inline constexpr com::GUID PS_INTERNET_HEADERS = detail::oleGuid(0x00020386);
inline constexpr com::GUID PSETID_Appointment = detail::oleGuid(0x00062002);
inline constexpr com::GUID PSETID_Task = detail::oleGuid(0x00062003);
inline constexpr com::GUID PSETID_Address = detail::oleGuid(0x00062004);
inline constexpr com::GUID PSETID_Common = detail::oleGuid(0x00062008);
inline constexpr com::GUID PSETID_Note = detail::oleGuid(0x0006200E);
inline constexpr com::GUID PSETID_Meeting{0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};

inline constexpr com::IID IID_IMAPITable = detail::oleGuid(0x00020301);
inline constexpr com::IID IID_IMAPIProp = detail::oleGuid(0x00020303);
inline constexpr com::IID IID_IMsgStore = detail::oleGuid(0x00020306);
inline constexpr com::IID IID_IMessage = detail::oleGuid(0x00020307);
inline constexpr com::IID IID_IAttachment = detail::oleGuid(0x00020308);
inline constexpr com::IID IID_IMAPIContainer = detail::oleGuid(0x0002030B);
inline constexpr com::IID IID_IMAPIFolder = detail::oleGuid(0x0002030C);
inline constexpr com::IID IID_IStorage = detail::oleGuid(0x0000000B);
// An OLE attachment's storage as one stream of compound-file bytes.
inline constexpr com::IID IID_IStreamDocfile = detail::oleGuid(0x0002032C);

} // namespace qp::mapi
