// Binary dumps in the job log.
#include "engine/log/log_dump.h"

#include "engine/log/job_log.h"

namespace qp::engine {

// Turns memory into fixed-width hex and text lines for the job log; dumpLine overwrites columns of
// a blank line, so the gaps need no code.
std::string dumpLine(const unsigned char *bytes, bool upperCaseHex) {
    const char *hex = upperCaseHex ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string line(kDumpLineLength, ' ');
    for (std::size_t i = 0; i < kDumpBytesPerLine; ++i) {
        line[3 * i] = hex[bytes[i] >> 4];
        line[3 * i + 1] = hex[bytes[i] & 15];
        line[50 + i] = bytes[i] >= 0x20 && bytes[i] <= 0x7E ? static_cast<char>(bytes[i]) : '.';
    }
    return line;
}

void logDump(const unsigned char *data, std::size_t length, bool upperCaseHex) {
    // dumpLine reads 16 bytes whatever is left, so a short tail must not reach it: 40 bytes give
    // two lines.
    for (std::size_t at = 0; at + kDumpBytesPerLine <= length; at += kDumpBytesPerLine)
        logFormat("%s", dumpLine(data + at, upperCaseHex).c_str());
}

} // namespace qp::engine
