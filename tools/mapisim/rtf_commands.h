// mapisim's rtf commands: compressed RTF streams from and to RTF files.
#pragma once

#include <string>
#include <vector>

namespace qp::mapisim {

// `arguments` after "rtf": "compress IN OUT [--uncompressed]" (an "LZFu"
// stream, or "MELA") or "decompress IN OUT". OUT is written whole or not
// at all. Returns the exit code (0, 1 failed, 2 wrong use).
int runRtfCommand(const std::vector<std::string> &arguments);

} // namespace qp::mapisim
