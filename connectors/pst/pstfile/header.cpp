// Header checks and ROOT values.
#include "connectors/pst/pstfile/header.h"

#include "connectors/pst/pstfile/crc.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

namespace {

// Tests a header's bytes against one layout and pulls the ROOT values out of them. check_header
// goes from size to version to CRCs, so a header that belongs to another layout ends in
// invalid_format before a checksum is computed at all. read_header_values repeats none of these
// tests, so it belongs after a check_header call that returned normally with the same layout.
constexpr std::size_t partial_crc_offset = 4;
constexpr std::size_t full_crc_offset = 524;
constexpr std::size_t crc_start = 8;
constexpr std::size_t partial_crc_length = 471; // offsets 8 to 478
constexpr std::size_t full_crc_length = 516;    // offsets 8 to 523
constexpr std::size_t wVer_offset = 10;
constexpr std::size_t wVerClient_offset = 12;

// Both fields are bid_width bytes wide: with the Unicode layout the NBT root's BID is read at 216
// and its file offset at 224.
page_ref read_bref(std::span<const std::uint8_t> header, std::size_t at, const layout &l) {
    return page_ref{read_le(header, at, l.bid_width), read_le(header, at + l.bid_width, l.bid_width)};
}

} // namespace

bool layout_accepts_version(const layout &l, std::uint16_t wVer) {
    if (l.four_k_pages)
        return wVer == 36;
    if (l.bid_width == 4)
        return wVer < 20;
    // The cast makes values below 20 wrap, so one comparison covers both ends: 23 gives 3 and
    // passes, 19 gives 65535 and fails.
    return static_cast<std::uint16_t>(wVer - 20) <= 3;
}

void check_header(std::span<const std::uint8_t> header, const layout &l) {
    if (header.size() < l.header_size)
        throw database_corrupt("header shorter than its layout");
    if (!layout_accepts_version(l, read_u16(header, wVer_offset)))
        throw invalid_format();
    const std::uint32_t partial = compute_crc(header.subspan(crc_start, partial_crc_length));
    const std::uint32_t stored_partial = read_u32(header, partial_crc_offset);
    if (partial != stored_partial)
        throw crc_fail("header dwCRCPartial failure", 0, 0, partial, stored_partial);
    // The ANSI header is 512 bytes long, so a read at offset 524 would lie past its end.
    if (!l.has_full_crc)
        return;
    const std::uint32_t full = compute_crc(header.subspan(crc_start, full_crc_length));
    const std::uint32_t stored_full = read_u32(header, full_crc_offset);
    if (full != stored_full)
        throw crc_fail("header dwCRCFull failure", 0, 0, full, stored_full);
}

header_values read_header_values(std::span<const std::uint8_t> header, const layout &l) {
    header_values v;
    v.wVer = read_u16(header, wVer_offset);
    v.wVerClient = read_u16(header, wVerClient_offset);
    v.file_eof = read_le(header, l.eof_offset, l.bid_width);
    v.nbt_root = read_bref(header, l.nbt_root_offset, l);
    v.bbt_root = read_bref(header, l.bbt_root_offset, l);
    v.crypt_method = read_u8(header, l.crypt_offset);
    return v;
}

} // namespace fairport
