// The one-off entry identifier of a contact group's member ([MS-OXCDATA]
// OneOffEntryId): four flag bytes, the 16-byte provider UID, two version
// bytes, two flag bytes whose high bit marks Unicode texts, then three
// zero-terminated texts: display name, address type and address. Nothing
// here trusts the entry: every text is looked for within the bytes the
// entry holds, and one without its terminator ends the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace qp::ews {

// The texts start here; the Unicode flag is bit 0x80 of the byte before.
inline constexpr std::size_t kOneOffTextsOffset = 24;
// The most input bytes one text takes, its terminator included.
inline constexpr std::size_t kOneOffStringLimit = 1023;
// The most UTF-8 bytes a Unicode text gives.
inline constexpr std::size_t kOneOffUnicodeOutLimit = 512;

// Copies one zero-terminated text from the start of `bytes` into `out`:
// without `unicode` the bytes up to the first zero byte as they stand,
// with it the 16-bit little-endian units up to the first zero unit as
// UTF-8 (a surrogate without its partner becomes U+FFFD; at most 512
// bytes, never cut inside a character). Returns the input bytes taken,
// terminator included (one byte, or two with `unicode`); 0, with `out`
// empty, when no terminator lies within the first 1,023 bytes of `bytes`
// (a text cut short, or one with a last odd byte).
std::size_t CopyOneOffString(std::span<const std::uint8_t> bytes, bool unicode, std::string &out);

// One member as its entry names it.
struct OneOffMember {
    bool read = false; // all three texts were found
    bool unicode = false;
    std::string name, addressType, address; // UTF-8 with `unicode`, else the entry's own bytes
    std::string problem;                    // why it was not read ("" when it was)
};

// Walks a decoded entry: the flags, then the three texts from offset 24,
// each within the entry's bytes.
OneOffMember ReadOneOffEntry(std::span<const std::uint8_t> entry);

} // namespace qp::ews
