// The file header of a PST or OST file: the checks that decide whether a
// layout accepts it, and the ROOT values the database reads from it.
#pragma once

#include <cstdint>
#include <span>

#include "connectors/pst/pstfile/layout.h"
#include "connectors/pst/pstfile/primitives.h"

namespace fairport {

// The header values the database uses.
struct header_values {
    std::uint16_t wVer = 0;
    std::uint16_t wVerClient = 0;
    ulonglong file_eof = 0; // ROOT ibFileEof
    page_ref nbt_root;      // ROOT BREFNBT
    page_ref bbt_root;      // ROOT BREFBBT
    std::uint8_t crypt_method = 0;
};

// True when `wVer` belongs to the layout (ANSI: below 20, Unicode: 20 to 23,
// 4 KB-page OST: 36).
bool layout_accepts_version(const layout &l, std::uint16_t wVer);

// Checks `header` (l.header_size bytes): raises invalid_format when its wVer
// does not fit the layout, then crc_fail "header dwCRCPartial failure" or
// "header dwCRCFull failure" when a CRC differs.
void check_header(std::span<const std::uint8_t> header, const layout &l);

// The values of a header of l.header_size bytes.
header_values read_header_values(std::span<const std::uint8_t> header, const layout &l);

} // namespace fairport
