// Compressed RTF ([MS-OXRTFCP]): the form in which Outlook items keep their
// formatted body (PR_RTF_COMPRESSED, 0x1009). A 16-byte header (COMPSIZE,
// RAWSIZE, COMPTYPE, CRC, little-endian) and either the RTF itself ("MELA")
// or LZ77-style data over a 4,096-byte dictionary preset with a fixed RTF
// prologue ("LZFu"). Pure and in memory: the PST connector and the MAPI
// stand-in both build on it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qp {

// The results of DecompressRtf: 1 on success, else one of these.
enum DecompressRtfCode : int {
    kRtfDecompressed = 1,
    kRtfNoInput = -1,            // the input pointer is null
    kRtfNegativeInputSize = -2,  // the input size is negative
    kRtfNoOutput = -3,           // the output buffer is null
    kRtfNoOutputSize = -4,       // the output size is null or negative
    kRtfUnknownType = -7,        // COMPTYPE is neither "LZFu" nor "MELA"
    kRtfSizeMismatch = -8,       // the input is not COMPSIZE + 4 bytes
    kRtfOutputTooSmall = -9,     // RAWSIZE is larger than the output buffer
    kRtfHeaderTooShort = -10,    // COMPSIZE below 12: no room for the header
    kRtfCrcMismatch = -11,       // the CRC of the data does not match
    kRtfLiteralMissing = -12,    // the input ends where a literal byte is due
    kRtfLiteralOverflow = -13,   // a literal would pass the end of the output
    kRtfReferenceCut = -14,      // the input ends inside a reference
    kRtfReferenceOverflow = -15, // a reference would pass the end of the output
};

// Expands the compressed RTF stream `input` (`inputSize` bytes) into
// `output`, which holds `*outputSize` bytes. Returns 1 with the number of
// RTF bytes in `*outputSize`, or a negative DecompressRtfCode; for
// kRtfOutputTooSmall `*outputSize` is set to the RAWSIZE needed. The
// header is checked in the order COMPTYPE, COMPSIZE, RAWSIZE, CRC; an input
// shorter than its 16-byte header fails with kRtfHeaderTooShort. "MELA"
// data is copied unchanged and has no CRC to check. On a failure the
// output may hold part of the decoded text.
int DecompressRtf(const std::uint8_t *input, int inputSize, std::uint8_t *output, int *outputSize);

// Expands a whole stream into `output` (replaced), which may grow to
// `limit` bytes; memory is taken as RAWSIZE says once the header has
// passed. Returns 1 or a negative DecompressRtfCode (output then empty).
int decompressRtfStream(std::span<const std::uint8_t> input, std::uint64_t limit, std::vector<std::uint8_t> &output);

// Compresses `rtf` into a whole stream: "LZFu" (the compression of
// [MS-OXRTFCP], longest matches first, ended by the end reference), or,
// with `uncompressed`, "MELA" (the RTF as it is, CRC 0). RAWSIZE is the
// RTF's size; inputs of 4 GB or more are not streams.
std::vector<std::uint8_t> CompressRtf(std::span<const std::uint8_t> rtf, bool uncompressed = false);

// A short text for a result of DecompressRtf ("CRC mismatch").
const char *describeDecompressRtfResult(int code);

} // namespace qp
