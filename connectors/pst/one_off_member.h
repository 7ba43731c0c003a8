// The members of a PST distribution list: one-off entry identifiers
// ([MS-OXCDATA] 2.2.5.1), each 24 fixed bytes (flags, provider UID,
// version, one-off flags) followed by the display name, the address type
// and the e-mail address as zero-terminated texts: UTF-16 when the one-off
// flags carry the Unicode bit, else 8-bit Windows-1252 texts (entries
// written by ANSI clients).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qp::pst {

inline constexpr std::size_t kOneOffFixedBytes = 24;
inline constexpr std::uint16_t kOneOffUnicodeFlag = 0x8000;

struct OneOffMember {
    bool ok = false;
    std::string error; // why the entry cannot be read, when !ok
    std::string name;  // UTF-8
    std::string addressType;
    std::string address; // UTF-8
};

// Decodes one entry of any length. An entry shorter than its fixed bytes,
// or one whose texts are not terminated before its end, is not read
// (`ok` false with the reason in `error`).
OneOffMember DecodeOneOffMember(std::span<const std::uint8_t> entry);

} // namespace qp::pst
