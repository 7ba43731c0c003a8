// Block trailers, decoding and inflation.
#include "connectors/pst/pstfile/block_format.h"

#include <span>
#include <zlib.h>

#include "connectors/pst/pstfile/crc.h"
#include "connectors/pst/pstfile/data_encoding.h"
#include "connectors/pst/pstfile/exceptions.h"
#include "connectors/pst/pstfile/little_endian.h"

namespace fairport {

namespace {

// The trailer fields of the three layouts (offsets within the trailer).
struct block_trailer {
    std::uint16_t cb = 0;
    std::uint16_t signature = 0;
    std::uint32_t crc = 0; // of the stored bytes
    block_id id = 0;
    std::uint16_t object_type = 0;       // OST only
    std::uint16_t uncompressed_size = 0; // OST only
};

// The order of id and CRC depends on the BID width: with 4-byte BIDs the id is at 4 and the CRC at
// 8, otherwise the CRC is at 4 and the 8-byte id at 8. The last two fields stay 0 outside the 4
// KB-page layout.
block_trailer read_trailer(std::span<const std::uint8_t> trailer, const layout &l) {
    block_trailer t;
    t.cb = read_u16(trailer, 0);
    t.signature = read_u16(trailer, 2);
    if (l.bid_width == 4) {
        t.id = read_u32(trailer, 4);
        t.crc = read_u32(trailer, 8);
    } else {
        t.crc = read_u32(trailer, 4);
        t.id = read_u64(trailer, 8);
    }
    if (l.four_k_pages) {
        t.object_type = read_u16(trailer, 16);
        t.uncompressed_size = read_u16(trailer, 18);
    }
    return t;
}

// The block's one zlib stream must inflate to exactly `size` bytes.
std::vector<std::uint8_t> inflate_block(std::span<const std::uint8_t> stored, std::uint16_t size, block_id id) {
    std::vector<std::uint8_t> inflated(size);
    // Goes in as the room available and comes back as the bytes written, so a stream that ends
    // early is caught by the comparison below.
    uLongf length = size;
    const int result = uncompress(inflated.data(), &length, stored.data(), static_cast<uLong>(stored.size()));
    if (result != Z_OK || length != size)
        throw unexpected_block("uncompress size doesn't match block trailer", id);
    return inflated;
}

} // namespace

ulonglong block_stretch_size(std::uint16_t stored_size, const layout &l) {
    const ulonglong align = l.block_alignment;
    // With an alignment of 64 and a trailer of 16, 48 data bytes fill 64 exactly, while 49 need
    // 128.
    const ulonglong stretch = (stored_size + l.block_trailer_size + align - 1) / align * align;
    if (stretch > l.max_block_stretch)
        throw unexpected_block("nonsensical block size");
    return stretch;
}

void check_block_location(ulonglong address, ulonglong stretch, ulonglong file_eof, block_id id) {
    // Comparing address first keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. With an end of file at 1,000, 100 bytes at 900 pass and 101 do not.
    if (address > file_eof || stretch > file_eof - address)
        throw unexpected_block("nonsensical block location; past eof", id);
}

std::vector<std::uint8_t> finish_block_read(std::vector<std::uint8_t> stretch, const block_info &info, const layout &l,
                                            std::uint8_t crypt_method) {
    // Must come first: the trailer is cut from the end of the stretch and the data from its start,
    // and both need these lengths.
    if (stretch.size() < l.block_trailer_size || stretch.size() - l.block_trailer_size < info.size)
        throw unexpected_block("nonsensical block size", info.id);
    const block_trailer t = read_trailer(std::span<const std::uint8_t>(stretch).last(l.block_trailer_size), l);
    if (t.id != info.id)
        throw unexpected_block("wrong block id", info.id);
    if (t.cb != info.size)
        throw unexpected_block("wrong block size", info.id);
    if (l.four_k_pages && t.uncompressed_size != info.inflated_size)
        throw unexpected_block("wrong uncompressed size", info.id);
    // The signature is computed from address and id together, which ties the block to its place in
    // the file as well as to its id.
    const std::uint16_t signature = compute_signature(info.address, info.id);
    if (t.signature != signature)
        throw sig_mismatch("block sig mismatch", info.address, info.id, signature, t.signature);
    if (l.four_k_pages) {
        if (t.object_type != 2)
            throw sig_mismatch("block object type mismatch", info.address, info.id, signature, t.signature);
        if (t.cb > t.uncompressed_size)
            throw unexpected_block("cb > uncompressed_size", info.id);
    }
    const std::span<std::uint8_t> data(stretch.data(), info.size);
    // A changed byte in the block (a damaged disk, a cut copy) shows here,
    // before its bytes can reach an item unnoticed.
    const std::uint32_t crc = compute_crc(data);
    // The CRC covers the stored bytes, so it has to be compared before decoding changes them in
    // place.
    if (crc != t.crc)
        throw crc_fail("block crc mismatch", info.address, info.id, crc, t.crc);
    // Internal blocks are not encoded; decoding one would garble the ids and sizes it holds. The
    // span points into stretch, so both returns below see the decoded bytes.
    if (!bid_is_internal(info.id))
        decode_block_bytes(data, crypt_method, info.id);
    // Equal sizes mean that the data was stored uncompressed. Inflation comes after decoding
    // because the compressed stream is what was encoded.
    if (l.four_k_pages && t.uncompressed_size != t.cb)
        return inflate_block(data, t.uncompressed_size, info.id);
    return stretch;
}

} // namespace fairport
