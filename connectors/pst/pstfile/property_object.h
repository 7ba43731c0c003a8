// The property interface of the PST/OST file library: const_property_object,
// which a property context (property_bag.h) and a table row offer alike, and
// the value readers built on its operations (8-bit and UTF-16 text, and the
// items of a multi-valued variable-size value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "connectors/pst/pstfile/hnid_stream.h"

namespace fairport {

// A property id: 16 bits; 0x8000 and above are named (name_id_map.h).
using prop_id = std::uint16_t;
// The stored property type word.
using prop_type = std::uint16_t;

inline constexpr prop_type prop_type_string8 = 0x001E;
inline constexpr prop_type prop_type_unicode = 0x001F;
inline constexpr prop_type prop_type_object = 0x000D;

class const_property_object {
public:
    virtual ~const_property_object() = default;

    // Every operation but has_prop raises key_not_found<prop_id> for an id
    // that is not present.
    //
    // The ids present, ascending.
    virtual std::vector<prop_id> list_props() const = 0;
    // The type word stored for `id`.
    virtual prop_type type_of(prop_id id) const = 0;
    virtual bool has_prop(prop_id id) const = 0;
    // The byte size of a variable-size value.
    virtual std::size_t value_size(prop_id id) const = 0;
    // A read-only, seekable stream over the value from its first byte.
    virtual hnid_stream_device open_value_stream(prop_id id) const = 0;
    // Fixed-size values. value_8 raises database_corrupt when the value
    // holds fewer than 8 bytes.
    virtual std::uint8_t value_1(prop_id id) const = 0;
    virtual std::uint16_t value_2(prop_id id) const = 0;
    virtual std::uint32_t value_4(prop_id id) const = 0;
    virtual std::uint64_t value_8(prop_id id) const = 0;
    // The whole value.
    virtual std::vector<std::uint8_t> value_bytes(prop_id id) const = 0;

    // The value as text: a value of type 0x001E is 8-bit text, decoded as
    // Windows-1252 (windows_1252.h); any other is UTF-16LE, two bytes a unit
    // (an odd last byte is dropped).
    std::u16string read_text(prop_id id) const;
    // The items of a multi-valued variable-size value: a 4-byte count N, N
    // 4-byte offsets, then the items, item i from offset i to offset i + 1
    // and the last to the end of the value. Raises std::length_error
    // "multi-valued property too short" for a value shorter than 4 + 4N
    // bytes, std::length_error "multi-valued property offsets inconsistent"
    // for an offset below the one before it, and database_corrupt for an
    // offset past the end of the value.
    std::vector<std::vector<std::uint8_t>> read_multi(prop_id id) const;
};

// The text of 8-bit or UTF-16LE value bytes, as read_text decodes them.
std::u16string decode_text(prop_type type, const std::vector<std::uint8_t> &bytes);

} // namespace fairport
