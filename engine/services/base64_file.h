// Base64 decoding of a part file in place and Base64 encoding of one file
// into another. Both stream the file in chunks, so a part of any size goes
// through in bounded memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::engine {

// Results of decodeBase64File.
enum class Base64FileResult {
    Done = 0,           // decoded, or left alone because it is not Base64
    CannotOpen = 1,     // the file cannot be opened, or it is empty
    CannotWriteWork = 2 // the work file "base64.tmp" cannot be written
};

// True when the first bytes of a file may be Base64 text: every byte is CR,
// LF or a printable character from 0x21 to 0x7F, and blanks and tabs appear
// only at the end of a line (some mailers leave them there).
bool looksLikeBase64(std::string_view sample);

// How much of a part file's start the Base64 test looks at.
inline constexpr std::size_t kBase64SampleSize = 1024;

// Whether a part that begins with `sample` (its first kBase64SampleSize
// bytes, or all of it when shorter) is decoded as Base64: it looks like
// Base64 and holds no "%ImFilePath%" marker.
bool decodesAsBase64(std::string_view sample);

// Decodes the Base64 file at `path` in place through "<workFolder>base64.tmp"
// (`workFolder` ends in "/"). A file whose first 1,024 bytes hold
// "%ImFilePath%", or that does not look like Base64, is left alone (Done).
// Characters outside the alphabet, line breaks included, are skipped. The
// file is replaced only when the work file is complete.
Base64FileResult decodeBase64File(const std::string &path, const std::string &workFolder);

// Writes the Base64 form of `inputPath` to `outputPath`, 72 characters to a
// line, each line and the text ending in CR LF. False when a file cannot be
// opened or written.
bool encodeFileToBase64(const std::string &inputPath, const std::string &outputPath);

} // namespace qp::engine
