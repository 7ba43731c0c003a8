// Base64 groups: the alphabet of RFC 4648 and one group of three bytes as
// four characters. The engine's encoders and the message toolkit's share
// this one group encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qp {

// The six-bit value of a Base64 character, or -1 for "=" and every
// character outside the alphabet ("-" and "_" included: the URL-safe form is
// only ever written).
int base64Value(unsigned char c);

// Writes `count` bytes (1 to 3) of `bytes` as four characters into `out`:
// a short group is completed with zero bits and "=" padding. With
// `urlSafe`, "+" and "/" are written as "-" and "_" (the padding stays).
void encodeBase64Group(const std::uint8_t *bytes, std::size_t count, char out[4], bool urlSafe = false);

} // namespace qp
