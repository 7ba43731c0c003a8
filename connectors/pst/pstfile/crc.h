// The checksums of [MS-PST]: the CRC of the file header and the signature of
// pages and blocks.
#pragma once

#include <cstdint>
#include <span>

#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

// [MS-PST]'s ComputeCRC: the reflected CRC-32 of polynomial EDB88320 with the
// running value starting at `crc` (0 for a fresh sum) and no final inversion.
std::uint32_t compute_crc(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// [MS-PST]'s ComputeSig of a page or block: the low 32 bits of offset XOR BID,
// folded to 16 bits.
std::uint16_t compute_signature(ulonglong address, block_id id);

// The table compute_crc uses ([MS-PST] CrcTableOffset32), for its test.
extern const std::uint32_t crc_table[256];

} // namespace fairport
