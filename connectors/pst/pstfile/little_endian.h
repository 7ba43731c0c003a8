// Little-endian numbers in byte buffers: the only way the library reads a
// number from the file. Every read checks its range against the span and
// raises database_corrupt when the bytes are not there, so a reader that
// miscounts never reads outside a page or block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "connectors/pst/pstfile/exceptions.h"

namespace fairport {

// Reads a `width`-byte (1, 2, 4 or 8) little-endian number at `at`.
inline std::uint64_t read_le(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    if (at > bytes.size() || width > bytes.size() - at)
        throw database_corrupt("structure runs past the end of its bytes");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
    return value;
}

inline std::uint8_t read_u8(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint8_t>(read_le(bytes, at, 1));
}
inline std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(read_le(bytes, at, 2));
}
inline std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(read_le(bytes, at, 4));
}
inline std::uint64_t read_u64(std::span<const std::uint8_t> bytes, std::size_t at) { return read_le(bytes, at, 8); }

} // namespace fairport
