// Folder names that must fit a limit: a folder level written as a
// directory (a Linux file name holds at most 255 bytes) and a folder path
// reported to the runner (the folder texts that cross the connector
// boundary hold 512 bytes). A longer name is cut and marked with a short
// digest of the whole name, so that two long names that begin alike stay
// two folders, and a rerun finds the same name again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp::qppop {

// Longest directory name a folder level becomes.
inline constexpr std::size_t kMaxLevelName = 255;
// Longest folder path reported to the runner: the boundary's 512-byte
// folder texts less room for the folder tag " {QP:<count>:FCLASS:<class>}".
inline constexpr std::size_t kMaxReportedFolderName = 480;

// `name` when it holds at most `limit` bytes; else its first bytes (never
// cutting a UTF-8 sequence), "~" and the first 8 hexadecimal digits of the
// MD5 of the whole name, `limit` bytes at most in all.
std::string fittedName(std::string_view name, std::size_t limit);

} // namespace qp::qppop
