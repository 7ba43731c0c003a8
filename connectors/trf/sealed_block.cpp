// zlib and Twofish together: sealing and opening blocks.
#include "connectors/trf/sealed_block.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace qp::trf {

namespace {
std::string zlibFailure(const char *what, int code) {
    return std::string(what) + " failed (zlib " + std::to_string(code) + (code == Z_BUF_ERROR ? ", no room" : "") +
           (code == Z_DATA_ERROR ? ", damaged data or wrong key" : "") + ")";
}
} // namespace

std::size_t sealedLengthBound(std::size_t plainLength) {
    return (compressBound(static_cast<uLong>(plainLength)) / CipherBlockSize + 1) * CipherBlockSize;
}

struct BlockSealer::Streams {
    z_stream deflater{};
    z_stream inflater{};
    bool deflaterReady = false;
    bool inflaterReady = false;
    std::vector<std::uint8_t> sealArea;
    std::vector<std::uint8_t> openArea;

    ~Streams() {
        if (deflaterReady)
            deflateEnd(&deflater);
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
    z_stream &z = streams_->deflater;
    int result = streams_->deflaterReady ? deflateReset(&z) : deflateInit(&z, SealLevel);
    if (result != Z_OK)
        return result;
    streams_->deflaterReady = true;
    std::size_t room = std::min<std::size_t>(out.size() - CipherBlockSize, UINT_MAX);
    z.next_in = const_cast<Bytef *>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(room);
    result = deflate(&z, Z_FINISH);
    if (result != Z_STREAM_END)
        return result == Z_OK || result == Z_BUF_ERROR ? Z_BUF_ERROR : result;

    std::size_t compressed = room - z.avail_out;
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
    z_stream &z = streams_->inflater;
    int result = streams_->inflaterReady ? inflateReset(&z) : inflateInit(&z);
    if (result != Z_OK)
        return result;
    streams_->inflaterReady = true;
    std::size_t room = std::min<std::size_t>(out.size(), UINT_MAX);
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
    std::size_t need = compressBound(static_cast<uLong>(plain.size())) + CipherBlockSize;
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
