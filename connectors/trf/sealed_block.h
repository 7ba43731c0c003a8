// Sealed blocks: how every piece of item data is stored. A plain buffer is
// compressed as one zlib stream (level 6), padded with 1 to 16 zero bytes
// to the next multiple of 16 above the stream's length, and enciphered
// block by block (block_cipher.h). Opening deciphers and inflates again.
// The compressed length (the stream alone) and the stored length (stream
// and padding) travel beside the block; the file holds both as 16-bit
// numbers, which the writer checks (fitsBlockLengths) before it stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "connectors/trf/block_cipher.h"

namespace qp::trf {

inline constexpr int SealLevel = 6;
// The largest length a block's 16-bit fields can carry.
inline constexpr std::size_t BlockLengthLimit = 0xFFFF;

struct SealedLengths {
    std::size_t compressed = 0;
    std::size_t stored = 0;
};

// The most bytes a sealed block of `plainLength` plain bytes can take.
std::size_t sealedLengthBound(std::size_t plainLength);

// Whether both lengths fit the 16-bit fields of the file.
constexpr bool fitsBlockLengths(SealedLengths lengths) {
    return lengths.compressed <= BlockLengthLimit && lengths.stored <= BlockLengthLimit;
}

// Seals and opens blocks, keeping its compressor and its inflater from one
// block to the next (a block costs no new stream).
class BlockSealer {
public:
    BlockSealer();
    ~BlockSealer();
    BlockSealer(const BlockSealer &) = delete;
    BlockSealer &operator=(const BlockSealer &) = delete;

    // Seals `plain` into `out`, whose size less 16 is the room the zlib
    // stream may take. Returns zlib's result code: Z_OK with `lengths` set,
    // Z_BUF_ERROR when the stream does not fit, or another zlib failure.
    int seal(const BlockCipher &cipher, std::span<const std::uint8_t> plain, std::span<std::uint8_t> out,
             SealedLengths &lengths);

    // Deciphers `stored` in place (its whole 16-byte blocks) and inflates
    // its first `compressedLength` bytes into `out`, never writing past it.
    // Returns zlib's result code: Z_OK with `plainLength` set; Z_BUF_ERROR
    // when the plain data would not fit `out`; Z_DATA_ERROR for a stream
    // that is damaged, cut short, or longer than `stored`.
    int open(const BlockCipher &cipher, std::span<std::uint8_t> stored, std::size_t compressedLength,
             std::span<std::uint8_t> out, std::size_t &plainLength);

    // The same with errors as values, sealing into, resp. opening into, an
    // area of the sealer's own: the bytes stay valid until the next call.
    struct Sealed {
        SealedLengths lengths;
        std::span<const std::uint8_t> bytes; // the stored bytes
    };
    Result<Sealed> seal(const BlockCipher &cipher, std::span<const std::uint8_t> plain);
    // At most `plainLimit` plain bytes are taken.
    Result<std::span<const std::uint8_t>> open(const BlockCipher &cipher, std::span<std::uint8_t> stored,
                                               std::size_t compressedLength, std::size_t plainLimit);

private:
    struct Streams;
    std::unique_ptr<Streams> streams_;
};

} // namespace qp::trf
