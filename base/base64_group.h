// Base64 groups: one group of three bytes as four characters of the
// alphabet of RFC 4648. The engine's encoders and the message toolkit's share
// this one group encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qp {

// Writes `count` bytes (1 to 3) of `bytes` as four characters into `out`:
// a short group is completed with zero bits and "=" padding. With
// `urlSafe`, "+" and "/" are written as "-" and "_" (the padding stays).
void encodeBase64Group(const std::uint8_t *bytes, std::size_t count, char out[4], bool urlSafe = false);

} // namespace qp
