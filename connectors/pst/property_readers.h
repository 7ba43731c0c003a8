// The PST connector's typed property readers. Each reads one property of a
// property context or a table row (fairport::const_property_object) into a
// value the message record can take, and answers 1 when it did and 0 when
// the property is missing. Named ids (0x8000 and above) are first resolved
// through the store's named-property map (named_property_resolver.h) when
// the reader's PropSet is one it resolves; a name the map does not hold
// reads as missing. A property whose type word has the 0x2000 bit set
// (compressed) reads as missing after a warning (reader_warnings.h). A
// damaged value raises the library's errors, which fail the item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/node.h"
#include "connectors/pst/pstfile/property_object.h"
#include "qp/time_types.h"

namespace qp::pst {

// The property sets of named ids (the readers' PropSet argument).
enum PropSet : int {
    kPropSetNone = 0,
    kPropSetAddress = 1,     // PSETID_Address
    kPropSetAppointment = 2, // PSETID_Appointment
    kPropSetCommon = 3,      // PSETID_Common
    kPropSetTask = 4,        // PSETID_Task
};

inline constexpr std::size_t kReadTextSize = 512;

// The type word's bit for a compressed value.
inline constexpr std::uint16_t kCompressedPropertyFlag = 0x2000;

// The text as UTF-8 in `out`, always terminated, cut at a character
// boundary to fit: 1 and the text, or 0 and an empty text. PropSet 1 and 2
// resolve named ids. A text that can only be sign-widened 8-bit text
// (sign_widened_text.h) is mended first; the text ends at its first zero
// unit. A text beginning with the byte 0x01 loses it and the character after
// it (the subject-prefix marker and its length).
int ReadText(const fairport::const_property_object &object, std::uint16_t id, std::span<char, kReadTextSize> out,
             int propSet);

// The 4-byte value: 1 and the value, or 0 and 0. PropSet 2, 3 and 4
// resolve named ids.
int ReadLong(const fairport::const_property_object &object, std::uint16_t id, std::int32_t &out, int propSet);

// 1 and 0 or 1 (any nonzero 4-byte value is 1), or 0 and 0. PropSet 2 and
// 3 resolve named ids.
int ReadBool(const fairport::const_property_object &object, std::uint16_t id, std::int32_t &out, int propSet);

// The 8-byte value: 1 and the time, or 0 with `out` unchanged. A value
// shorter than 8 bytes reads as missing. PropSet 2, 3 and 4 resolve named
// ids.
int ReadTime(const fairport::const_property_object &object, std::uint16_t id, FILETIME &out, int propSet);

// PidLidPercentComplete (0x8102 in PSETID_Task) as the 8-byte floating-point
// value: 1 and the value, or 0 and 0.0 (also for a value shorter than 8
// bytes).
int ReadPercentComplete(const fairport::const_property_object &object, double &out);

// Writes the value of `id` to the file `path`, copying it chunk by chunk
// through the value stream: as its bytes when `bytes` is set or for PR_HTML
// (0x1013), else as text (a body) in UTF-8 up to its first zero unit, with
// no terminator, sign-widened text mended as ReadText mends it. Returns 1
// when the file was written, with the number of bytes it holds in
// `*written` when given; 0 when the property is missing or compressed (no
// file is made) or the file cannot be created or written.
int WritePropToFile(const fairport::const_property_object &object, std::uint16_t id, const std::string &path,
                    bool bytes, std::uint64_t *written = nullptr);

// The bytes of the value of `id` (a compressed RTF body), read whole.
// Returns 1 with them in `bytes`; 0, with `bytes` empty, when the property
// is missing or compressed (as WritePropToFile).
int ReadPropBytes(const fairport::const_property_object &object, std::uint16_t id, std::vector<std::uint8_t> &bytes);

// Writes the whole data of node `n` (an attachment's OLE object storage)
// to the file `path`, chunk by chunk. Returns 1 when the file was written
// (its size in `*written` when given), 0 when it cannot be created or
// written; the library's errors pass.
int WriteNodeToFile(const fairport::node &n, const std::string &path, std::uint64_t *written = nullptr);

} // namespace qp::pst
