// Compressed RTF ([MS-OXRTFCP]): the form in which Outlook items keep their
// formatted body (PR_RTF_COMPRESSED, 0x1009). A 16-byte header (COMPSIZE,
// RAWSIZE, COMPTYPE, CRC, little-endian) and either the RTF itself ("MELA")
// or LZ77-style data over a 4,096-byte dictionary preset with a fixed RTF
// prologue ("LZFu").
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qp::pst {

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

// Reads the compressed stream in the file `inputPath` and writes its RTF to
// `outputPath`. The decoder's output is limited to 20 times the input's
// size, but memory is taken only as the stream's RAWSIZE and its output
// need. Returns 1 when the output file was written whole; 0 when the input
// cannot be read, the stream fails a check or the output cannot be written,
// in which case no output file is left and `reason` (when given) says why.
int DecompressRtfFile(const std::string &inputPath, const std::string &outputPath, std::string *reason = nullptr);

// The same for a stream held in memory, written straight to `outputPath`
// (a scratch file of the job's own, such as an item's next part file, so
// no temporary beside it): 1 when written whole; 0, with no output file
// left and `reason` (when given) saying why, otherwise.
int DecompressRtfToFile(std::span<const std::uint8_t> stream, const std::string &outputPath,
                        std::string *reason = nullptr);

// A short text for a result of DecompressRtf ("CRC mismatch").
const char *describeDecompressRtfResult(int code);

} // namespace qp::pst
