// Compressed RTF bodies as files: the PST connector's wrappers around the
// decoder of base/compressed_rtf.h.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/compressed_rtf.h"

namespace qp::pst {

using qp::DecompressRtf;
using qp::describeDecompressRtfResult;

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

} // namespace qp::pst
