// Binary data dumped into the job log, 16 bytes a line.
#pragma once

#include <cstddef>
#include <string>

namespace qp::engine {

inline constexpr std::size_t kDumpBytesPerLine = 16;
inline constexpr std::size_t kDumpLineLength = 79;

// One dump line of 79 characters: each of the 16 bytes as two hex digits and
// a blank (columns 0-47), two blanks, the 16 bytes as characters from column
// 50 ("." for bytes outside 0x20-0x7E), blanks to the end.
std::string dumpLine(const unsigned char *bytes, bool upperCaseHex);

// Logs `length` / 16 dump lines of `data` (a last group of fewer than 16
// bytes is left out).
void logDump(const unsigned char *data, std::size_t length, bool upperCaseHex);

} // namespace qp::engine
