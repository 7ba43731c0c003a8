// The on-disk block: its aligned stretch in the file (data, padding, trailer)
// and the checks, decoding and inflation of a block read. Works on bytes
// only; the database reads the stretch.
#pragma once

#include <cstdint>
#include <vector>

#include "connectors/pst/pstfile/layout.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

// The length of the stretch of a block of `stored_size` data bytes: the size
// plus the trailer, rounded up to the alignment. Raises unexpected_block
// "nonsensical block size" when it exceeds the layout's largest stretch.
ulonglong block_stretch_size(std::uint16_t stored_size, const layout &l);

// Raises unexpected_block "nonsensical block location; past eof" unless the
// stretch of `stretch` bytes at `address` ends at or before `file_eof`.
void check_block_location(ulonglong address, ulonglong stretch, ulonglong file_eof, block_id id);

// Checks the trailer of a stretch read for `info` in the layout's order,
// decodes an external block's data by `crypt_method` and, in the 4 KB-page
// OST layout, inflates a compressed block. Returns the stretch (data first)
// or, for an inflated block, exactly the inflated bytes.
std::vector<std::uint8_t> finish_block_read(std::vector<std::uint8_t> stretch, const block_info &info, const layout &l,
                                            std::uint8_t crypt_method);

} // namespace fairport
