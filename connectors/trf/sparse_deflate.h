// A deflate encoder for sparse blocks: plain data that is mostly long runs
// of zero bytes, as an item's field area is (a few hundred bytes of text
// and numbers in some 36 KiB of zeros). It writes a zlib stream (RFC 1950,
// header 0x78 0x9C, Adler-32 trailer) holding one deflate block (RFC 1951),
// dynamic, fixed or stored, whichever is smallest.
//
// Its matcher never walks a long zero run byte by byte: a run of 16 or
// more zeros is covered by distance-1 matches of up to 258 bytes and
// skipped, so a block costs time in proportion to its bytes that are not
// in such runs and to the number of runs. Everything else goes through a
// small hash table with short chains and one-step lazy matching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace qp::trf {

// Whether `plain` is sparse enough for SparseDeflater: at least three
// quarters of its aligned 8-byte words are all zero (so most of its bytes
// lie in runs of 8 zeros and more), and it is at most 64 KiB.
bool isSparseBlock(std::span<const std::uint8_t> plain);

// Blocks of at most this many bytes are small: libdeflate clears its match
// finder's tables (over 100 KiB) for every stream, which costs more than
// SparseDeflater takes for the whole of such a block, and its streams of
// them are no shorter.
inline constexpr std::size_t SmallBlockLimit = 512;

// Whether the sealer gives `plain` to SparseDeflater: a small block or a
// sparse one.
inline bool takesOwnEncoder(std::span<const std::uint8_t> plain) {
    return plain.size() <= SmallBlockLimit || isSparseBlock(plain);
}

// Code lengths (1 to `maxBits`, 0 for unused symbols) for the symbols of
// `freqs` (at most 286): an optimal prefix code, limited to `maxBits` by
// moving leaves down the tree, and always complete, as inflaters require:
// when fewer than two symbols are used, a second one is given a length of
// 1 too. `lengths` has at least as many entries as `freqs`.
void buildCodeLengths(std::span<const std::uint32_t> freqs, int maxBits, std::span<std::uint8_t> lengths);

class SparseDeflater {
public:
    SparseDeflater();
    ~SparseDeflater();
    SparseDeflater(const SparseDeflater &) = delete;
    SparseDeflater &operator=(const SparseDeflater &) = delete;

    // The largest input taken (the window of a single block's worth).
    static constexpr std::size_t InputLimit = 65536;

    // Writes `plain` as one zlib stream into `out`. Returns the stream's
    // length, or 0 when it does not fit `out` or `plain` is longer than
    // InputLimit (nothing past `out` is ever written).
    std::size_t compress(std::span<const std::uint8_t> plain, std::span<std::uint8_t> out);

private:
    struct Work;
    std::unique_ptr<Work> work_;
};

} // namespace qp::trf
