// The two encodings of [MS-PST] data blocks (bCryptMethod 1, permutation,
// and 2, cyclic) and their decoding in place.
#pragma once

#include <cstdint>
#include <span>

#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

// bCryptMethod values of the header.
enum crypt_method : std::uint8_t { crypt_none = 0, crypt_permute = 1, crypt_cyclic = 2 };

// [MS-PST]'s mpbbCrypt: three 256-byte tables, mpbbR, mpbbS and mpbbI.
extern const std::uint8_t mpbbCrypt[768];

// Decodes `bytes` in place by `method`; the cyclic decoding keys on the low
// 32 bits of `id`. Any other method leaves the bytes as they are.
void decode_block_bytes(std::span<std::uint8_t> bytes, std::uint8_t method, block_id id);

} // namespace fairport
