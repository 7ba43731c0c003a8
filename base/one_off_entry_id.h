// The MAPI one-off entry id: an address that names its display name,
// address type and address itself instead of pointing into an address book.
// Pure bytes: the caller hands the texts in the form the id holds them
// (UTF-16, or 8-bit text in the code page it chose).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

// The one-off provider's UID {A41F2B81-A3BE-1910-9D6E-00DD010F5402} as it
// is stored.
inline constexpr unsigned char kOneOffProviderUid[16] = {0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3, 0x10, 0x19,
                                                         0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
// The flags word after the version: MAPI_SEND_NO_RICH_INFO, with
// MAPI_ONE_OFF_UNICODE when the texts are UTF-16.
inline constexpr std::uint16_t kOneOffNoRichInfo = 0x0001;
inline constexpr std::uint16_t kOneOffUnicodeTexts = 0x8000;

// 4 zero flag bytes, the provider UID, version 0, the flags 0x8001, then
// the three texts each ended by a NUL unit (little-endian UTF-16).
std::string oneOffEntryIdUnicode(std::u16string_view displayName, std::u16string_view addressType,
                                 std::u16string_view address);
// The same with 8-bit texts and the flags 0x0001.
std::string oneOffEntryIdEightBit(std::string_view displayName, std::string_view addressType, std::string_view address);

} // namespace qp
