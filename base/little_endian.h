// Little-endian integers in byte buffers: the only way the binary formats
// of the system read or write a number, never a struct cast. Readers take a
// span and an offset that the caller has checked against the span's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace qp {

inline std::uint16_t readU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t readU32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) | (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

inline std::uint64_t readU64(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint64_t>(readU32(bytes, at)) | (static_cast<std::uint64_t>(readU32(bytes, at + 4)) << 32);
}

inline void writeU16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeU32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline void writeU64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value) {
    writeU32(bytes, at, static_cast<std::uint32_t>(value));
    writeU32(bytes, at + 4, static_cast<std::uint32_t>(value >> 32));
}

} // namespace qp
