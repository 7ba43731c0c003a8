// Ways to make a sealed block's zlib stream at level 6, timed on the plain
// blocks of real Transport Files (bench/transport_file_digest.py FILE
// --blocks OUT writes them):
//
//     sealing_bench BLOCKS [PASSES [WAY]]
//
// (WAY: only the ways whose name holds that text, for profiling one.)
// The sealer's way ("the sealer: ...") is the writer's: the sparse-block
// encoder for the small and the sparse blocks, libdeflate for the others.
//
// For each way: microseconds per block (the best of PASSES passes over all
// blocks; default 5), by kind of block, and the bytes of the streams. Every
// stream is inflated by zlib and must give back its block's bytes, with a
// zlib header naming the default level (what level 6 writes); a way that
// fails that is reported and the program exits 1.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connectors/trf/sparse_deflate.h"

namespace {

struct Block {
    std::string kind;
    std::vector<std::uint8_t> plain;
};

// Reads records of a NUL-ended kind, a 4-byte little-endian length and that many bytes; the length
// bytes 00 10 00 00 mean 4,096. A file that ends inside a record yields the whole records before
// it, and one that cannot be opened yields none.
std::vector<Block> readBlocks(const char *path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Block> blocks;
    std::string kind;
    while (std::getline(in, kind, '\0')) {
        std::uint8_t size[4];
        if (!in.read(reinterpret_cast<char *>(size), 4))
            break;
        std::uint32_t length = size[0] | size[1] << 8 | size[2] << 16 | std::uint32_t(size[3]) << 24;
        Block block{kind, std::vector<std::uint8_t>(length)};
        if (length && !in.read(reinterpret_cast<char *>(block.plain.data()), length))
            break;
        blocks.push_back(std::move(block));
    }
    return blocks;
}

// One way of compressing: `out` has room for the block's bound; returns the
// stream's length, 0 on failure.
using Compress = std::function<std::size_t(const std::vector<std::uint8_t> &, std::uint8_t *, std::size_t)>;

struct Way {
    const char *name;
    Compress compress;
};

// The smallest window (9 to 15 bits) that holds the whole block.
int windowBitsFor(std::size_t length) {
    // The bits grow until the window covers the block plus 262 bytes: a block of 250 needs 512 and
    // stays at 9, 251 takes 10 and 1,000 takes 11. Blocks above 32,506 bytes also stop at 15,
    // zlib's largest window, without that margin.
    int bits = 9;
    while (bits < 15 && (std::size_t(1) << bits) < length + 262)
        ++bits;
    return bits;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sealing_bench BLOCKS [PASSES [WAY]]\n");
        return 2;
    }
    auto blocks = readBlocks(argv[1]);
    // Text that is not a number reads as 0 and is raised to one pass, which the code below needs:
    // the first pass fills the counts and checks the streams.
    int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (blocks.empty()) {
        std::fprintf(stderr, "sealing_bench: no blocks in %s\n", argv[1]);
        return 1;
    }

    // The zeroed fields matter: deflateInit reads zalloc, zfree and opaque, and null there selects
    // zlib's own allocator.
    z_stream kept{};
    deflateInit(&kept, 6);
    // Indexed by window bits, 9 to 15. Each stream is set up at the first block that needs it and
    // later only reset, so the set-up time falls in the first pass alone.
    std::array<z_stream, 16> fitted{};
    std::array<bool, 16> fittedReady{};
    z_stream rle{};
    deflateInit2(&rle, 6, Z_DEFLATED, 15, 8, Z_RLE);
    libdeflate_compressor *compressor = libdeflate_alloc_compressor(6);
    libdeflate_compressor *fast = libdeflate_alloc_compressor(1);
    libdeflate_compressor *middle = libdeflate_alloc_compressor(4);
    qp::trf::SparseDeflater sparse;

    // Compresses the whole block in one call, so a result other than Z_STREAM_END means no
    // complete stream, for instance because the room ran out, and is reported as 0. The stream
    // must be freshly initialised or reset.
    auto finish = [](z_stream &z, const std::vector<std::uint8_t> &in, std::uint8_t *out, std::size_t room) {
        z.next_in = const_cast<Bytef *>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out;
        z.avail_out = static_cast<uInt>(room);
        return deflate(&z, Z_FINISH) == Z_STREAM_END ? room - z.avail_out : 0;
    };
    std::vector<Way> ways = {
        {"zlib, a new stream per block (compress2)",
         [](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             uLongf length = room;
             return compress2(out, &length, in.data(), in.size(), 6) == Z_OK ? length : 0;
         }},
        {"zlib, one stream reset per block",
         [&](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             deflateReset(&kept);
             return finish(kept, in, out, room);
         }},
        {"zlib, window and memory fitted to the block",
         [&](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             int bits = windowBitsFor(in.size());
             z_stream &z = fitted[bits];
             if (!fittedReady[bits]) {
                 // The memory level follows the window: 9 bits give level 2, 15 bits give 8, which
                 // is zlib's default.
                 deflateInit2(&z, 6, Z_DEFLATED, bits, std::clamp(bits - 7, 1, 8), Z_DEFAULT_STRATEGY);
                 fittedReady[bits] = true;
             } else {
                 deflateReset(&z);
             }
             return finish(z, in, out, room);
         }},
        {"libdeflate level 6, one compressor",
         [&](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             return libdeflate_zlib_compress(compressor, in.data(), in.size(), out, room);
         }},
        {"the sealer: sparse-block encoder where the block is small or sparse, else libdeflate",
         [&](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             // 0 stands both for a block the sparse encoder was not chosen for and for one it gave
             // no stream for. Either way libdeflate does the block, and in the second case the
             // time of both is counted.
             std::size_t length = 0;
             if (qp::trf::takesOwnEncoder(in))
                 length = sparse.compress(in, std::span(out, room));
             return length ? length : libdeflate_zlib_compress(compressor, in.data(), in.size(), out, room);
         }},
        {"the sparse-block encoder for every block",
         [&](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             return sparse.compress(in, std::span(out, room));
         }},
        {"(not the format's level: libdeflate level 1)",
         [&](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             return libdeflate_zlib_compress(fast, in.data(), in.size(), out, room);
         }},
        {"(not the format's level: libdeflate level 4)",
         [&](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             return libdeflate_zlib_compress(middle, in.data(), in.size(), out, room);
         }},
        {"(not the format's level: zlib Z_RLE)",
         [&](const auto &in, std::uint8_t *out, std::size_t room) -> std::size_t {
             deflateReset(&rle);
             return finish(rle, in, out, room);
         }},
    };

    // `back` has room for 65,537 bytes; for a longer block uncompress returns an error, and the
    // block counts as not coming back.
    std::vector<std::uint8_t> out(2 * 65536 + 1024), back(65536 + 1);
    bool sound = true;
    std::printf("%zu blocks; microseconds per block (best of %d passes) and stream bytes\n", blocks.size(), passes);
    for (auto &way : ways) {
        // The match is case-sensitive and may pick several ways: "sparse" selects both the sealer
        // and the sparse encoder used for every block. A text that matches nothing leaves just the
        // heading and exit code 0.
        if (argc > 3 && !std::strstr(way.name, argv[3]))
            continue;
        std::map<std::string, double> best;
        std::map<std::string, std::size_t> counts, bytes;
        for (int pass = 0; pass < passes; ++pass) {
            std::map<std::string, double> seconds;
            for (auto &block : blocks) {
                auto start = std::chrono::steady_clock::now();
                std::size_t length = way.compress(block.plain, out.data(), out.size());
                // Assignment evaluates its right side first, so the clock is read before the map
                // lookup on the left, which is therefore not timed.
                seconds[block.kind] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // Counting and checking happen once, after the clock has been read; adding in each
                // pass would multiply the counts and sizes by the number of passes.
                if (pass == 0) {
                    ++counts[block.kind];
                    bytes[block.kind] += length;
                    uLongf plainLength = back.size();
                    bool same = length > 2 && uncompress(back.data(), &plainLength, out.data(), length) == Z_OK &&
                                plainLength == block.plain.size() &&
                                std::equal(block.plain.begin(), block.plain.end(), back.begin());
                    // The top two bits of the second header byte give the level class, and 2 is
                    // the default. Ways whose name begins with "(" are excused from this test but
                    // must still inflate to the same bytes, so that first character of a name has
                    // an effect.
                    bool level6Header = length > 2 && (out[1] >> 6) == 2;
                    if (!same || (!level6Header && way.name[0] != '(')) {
                        std::fprintf(stderr, "%s: a %s of %zu bytes does not come back (or no level-6 header)\n",
                                     way.name, block.kind.c_str(), block.plain.size());
                        sound = false;
                    }
                }
            }
            // A new map entry starts at 0, which min would then keep, so the first pass stores its
            // time as it is.
            for (auto &[kind, s] : seconds)
                best[kind] = pass == 0 ? s : std::min(best[kind], s);
        }
        double total = 0;
        std::size_t totalBytes = 0;
        std::printf("%s:\n", way.name);
        for (auto &[kind, s] : best) {
            // Adds up the minimum of each kind, and these may come from different passes: two
            // kinds taking 3 and 4 s, then 2 and 5 s, give 2 + 4 = 6 s although both passes took 7
            // s.
            total += s;
            totalBytes += bytes[kind];
            std::printf("  %-8s %7zu blocks %9.2f us/block %12zu bytes\n", kind.c_str(), counts[kind],
                        s / counts[kind] * 1e6, bytes[kind]);
        }
        std::printf("  all      %7zu blocks %9.2f us/block %12zu bytes, %.3f s a pass\n", blocks.size(),
                    total / blocks.size() * 1e6, totalBytes, total);
    }
    libdeflate_free_compressor(compressor);
    libdeflate_free_compressor(fast);
    libdeflate_free_compressor(middle);
    deflateEnd(&kept);
    deflateEnd(&rle);
    for (int bits = 0; bits < 16; ++bits)
        if (fittedReady[bits])
            deflateEnd(&fitted[bits]);
    return sound ? 0 : 1;
}
