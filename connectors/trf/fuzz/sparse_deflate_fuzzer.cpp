// libFuzzer target of the sealer's sparse-block deflate encoder (the fuzz
// preset): each input is compressed as it is and, spread over a zeroed
// field area of 36,830 bytes, as a sparse block; zlib must inflate both
// back to the same bytes, and both must fit the sealer's bound.
//   cmake --build --preset fuzz --target sparse_deflate_fuzzer
//   build/fuzz/bin/sparse_deflate_fuzzer connectors/trf/fuzz/sparse_deflate_corpus
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "connectors/trf/sealed_block.h"
#include "connectors/trf/sparse_deflate.h"

namespace {

void compressAndInflate(qp::trf::SparseDeflater &deflater, std::span<const std::uint8_t> plain) {
    std::vector<std::uint8_t> stream(plain.size() + 1024), back(plain.size() + 1);
    std::size_t length = deflater.compress(plain, stream);
    if (length < 8 || stream[0] != 0x78 || stream[1] != 0x9C)
        std::abort();
    // Sealed (padded to the next multiple of 16 above it), the stream
    // stays within the sealer's bound.
    std::size_t stored = (length / qp::trf::CipherBlockSize + 1) * qp::trf::CipherBlockSize;
    if (stored > qp::trf::sealedLengthBound(plain.size()))
        std::abort();
    uLongf backLength = back.size();
    if (uncompress(back.data(), &backLength, stream.data(), length) != Z_OK || backLength != plain.size() ||
        !std::equal(plain.begin(), plain.end(), back.begin()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static auto *deflater = new qp::trf::SparseDeflater;
    std::span<const std::uint8_t> input(data, size);
    if (size <= qp::trf::SparseDeflater::InputLimit)
        compressAndInflate(*deflater, input);

    // The sparse variant: the input read as pieces (a 2-byte offset, a
    // length byte, that many bytes), each copied into the zeroed area.
    std::vector<std::uint8_t> area(36830, 0);
    for (std::size_t at = 0; at + 3 <= size;) {
        std::size_t offset = (data[at] | data[at + 1] << 8) % area.size(), length = data[at + 2];
        at += 3;
        length = std::min({length, size - at, area.size() - offset});
        std::copy_n(data + at, length, area.begin() + static_cast<std::ptrdiff_t>(offset));
        at += length;
    }
    compressAndInflate(*deflater, area);
    return 0;
}
