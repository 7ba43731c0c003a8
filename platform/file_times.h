// The time stamps of files: reading a file's last-write time and setting
// its last-access and last-write times, as FILETIME ticks (UTC).
//
// Linux keeps no settable creation time; where the system sets "creation,
// last-access and last-write" times, the last two are set.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace qp::platform {

// The file's last-write time in FILETIME ticks; the failure names the path
// and the system's reason (errno in code()).
Result<std::uint64_t> fileLastWriteTicks(const std::string &path);
// Sets the file's last-access and last-write times to `ticks` (FILETIME
// ticks, UTC, at or after 1970). Follows symbolic links.
Status setFileTimes(const std::string &path, std::uint64_t ticks);

} // namespace qp::platform
