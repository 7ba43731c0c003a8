// zlib streams and Twofish together: sealing and opening blocks. A block
// made mostly of zero runs (an item's field area) is deflated by our own
// sparse-block encoder, which skips the runs instead of hashing every byte
// of them, and so is a small block (a few hundred bytes, where libdeflate's
// clearing of its tables would cost the most); any other block by
// libdeflate's zlib-format compressor at level 6. Both write the header zlib writes at level 6 (0x78 0x9C). Blocks are
// opened by libdeflate's zlib decompressor, and by zlib when it refuses
// one (for zlib's account of what is wrong).
#include "connectors/trf/sealed_block.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "connectors/trf/sparse_deflate.h"

namespace qp::trf {

namespace {
std::string zlibFailure(const char *what, int code) {
    return std::string(what) + " failed (zlib " + std::to_string(code) + (code == Z_BUF_ERROR ? ", no room" : "") +
           (code == Z_DATA_ERROR ? ", damaged data or wrong key" : "") + ")";
}
} // namespace

namespace {
// The most bytes a stream of `plainLength` plain bytes can take.
std::size_t streamLengthBound(std::size_t plainLength) {
    return libdeflate_zlib_compress_bound(nullptr, plainLength); // any compressor of the library
}
} // namespace

std::size_t sealedLengthBound(std::size_t plainLength) {
    return (streamLengthBound(plainLength) / CipherBlockSize + 1) * CipherBlockSize;
}

struct BlockSealer::Streams {
    libdeflate_compressor *compressor = nullptr;     // made at the first block, kept for the next
    std::unique_ptr<SparseDeflater> sparse;          // likewise
    libdeflate_decompressor *decompressor = nullptr; // likewise
    z_stream inflater{};
    bool inflaterReady = false;
    std::vector<std::uint8_t> sealArea;
    std::vector<std::uint8_t> openArea;

    ~Streams() {
        libdeflate_free_compressor(compressor);
        libdeflate_free_decompressor(decompressor);
        if (inflaterReady)
            inflateEnd(&inflater);
    }
};

BlockSealer::BlockSealer() : streams_(std::make_unique<Streams>()) {}
BlockSealer::~BlockSealer() = default;

int BlockSealer::seal(const BlockCipher &cipher, std::span<const std::uint8_t> plain, std::span<std::uint8_t> out,
                      SealedLengths &lengths) {
    lengths = {};
    if (out.size() < CipherBlockSize || plain.size() > UINT_MAX)
        return Z_BUF_ERROR;
    if (!streams_->compressor && !(streams_->compressor = libdeflate_alloc_compressor(SealLevel)))
        return Z_MEM_ERROR;
    std::size_t room = std::min<std::size_t>(out.size() - CipherBlockSize, UINT_MAX);
    // 0 when the stream does not fit the room (neither compressor ever
    // writes past it). A block that the sparse encoder cannot fit is tried
    // by libdeflate too.
    std::size_t compressed = 0;
    if (takesOwnEncoder(plain)) {
        if (!streams_->sparse)
            streams_->sparse = std::make_unique<SparseDeflater>();
        compressed = streams_->sparse->compress(plain, out.first(room));
    }
    if (compressed == 0)
        compressed = libdeflate_zlib_compress(streams_->compressor, plain.data(), plain.size(), out.data(), room);
    if (compressed == 0)
        return Z_BUF_ERROR;

    std::size_t stored = (compressed / CipherBlockSize + 1) * CipherBlockSize; // 1 to 16 zero bytes
    std::fill(out.begin() + compressed, out.begin() + stored, std::uint8_t(0));
    cipher.encrypt(out.first(stored));
    lengths = {compressed, stored};
    return Z_OK;
}

int BlockSealer::open(const BlockCipher &cipher, std::span<std::uint8_t> stored, std::size_t compressedLength,
                      std::span<std::uint8_t> out, std::size_t &plainLength) {
    plainLength = 0;
    if (compressedLength > stored.size() || compressedLength > UINT_MAX)
        return Z_DATA_ERROR;
    cipher.decrypt(stored);
    std::size_t room = std::min<std::size_t>(out.size(), UINT_MAX);
    // libdeflate inflates the stream; one it refuses is inflated again by
    // zlib, whose result tells what is wrong (damaged data, a stream cut
    // short, no room) exactly as before.
    if (!streams_->decompressor)
        streams_->decompressor = libdeflate_alloc_decompressor();
    if (streams_->decompressor) {
        std::size_t used = 0, produced = 0;
        if (libdeflate_zlib_decompress_ex(streams_->decompressor, stored.data(), compressedLength, out.data(), room,
                                          &used, &produced) == LIBDEFLATE_SUCCESS) {
            plainLength = produced;
            return Z_OK;
        }
    }
    z_stream &z = streams_->inflater;
    int result = streams_->inflaterReady ? inflateReset(&z) : inflateInit(&z);
    if (result != Z_OK)
        return result;
    streams_->inflaterReady = true;
    z.next_in = stored.data();
    z.avail_in = static_cast<uInt>(compressedLength);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(room);
    result = inflate(&z, Z_FINISH);
    if (result == Z_STREAM_END) {
        plainLength = room - z.avail_out;
        return Z_OK;
    }
    if (result == Z_NEED_DICT || (result == Z_BUF_ERROR && z.avail_out > 0))
        return Z_DATA_ERROR; // the stream needs input that is not there
    return result;
}

Result<BlockSealer::Sealed> BlockSealer::seal(const BlockCipher &cipher, std::span<const std::uint8_t> plain) {
    // The areas only ever grow, so a block costs no clearing of a whole area.
    std::size_t need = streamLengthBound(plain.size()) + CipherBlockSize;
    if (streams_->sealArea.size() < need)
        streams_->sealArea.resize(need);
    SealedLengths lengths;
    int result = seal(cipher, plain, std::span(streams_->sealArea).first(need), lengths);
    if (result != Z_OK)
        return Result<Sealed>::failure(zlibFailure("sealing a block", result), result);
    return Sealed{lengths, std::span<const std::uint8_t>(streams_->sealArea).first(lengths.stored)};
}

Result<std::span<const std::uint8_t>> BlockSealer::open(const BlockCipher &cipher, std::span<std::uint8_t> stored,
                                                        std::size_t compressedLength, std::size_t plainLimit) {
    using Plain = std::span<const std::uint8_t>;
    if (streams_->openArea.size() < plainLimit)
        streams_->openArea.resize(plainLimit);
    std::size_t plainLength = 0;
    int result = open(cipher, stored, compressedLength, std::span(streams_->openArea).first(plainLimit), plainLength);
    if (result != Z_OK)
        return Result<Plain>::failure(zlibFailure("opening a block", result), result);
    return Plain(streams_->openArea).first(plainLength);
}

} // namespace qp::trf
