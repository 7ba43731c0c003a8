// The upload slots "HostZip<n>.zip" in the daemon's data folder. A slot is
// changed on a copy that then replaces it by rename, so a daemon stopped
// at any moment leaves the slot as it was or as it is meant to be; a member
// put in replaces one of the same name. A slot that is not a zip is put
// aside as "HostZip<n>.damaged" (never deleted) and a fresh one begins.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"

namespace qp::daemon {

// "<data folder>HostZip<n>.zip".
std::string hostZipPath(std::size_t n);

// Puts the file at `localPath` into the zip at `zipPath` as the member
// `memberName`, creating the zip when missing. Every other member is kept.
// A failure (logged, and named in the result) leaves the zip as it was;
// success is not logged (the caller says what it put in).
Status putFileIntoHostZip(const std::string &zipPath, const std::string &localPath, const std::string &memberName);

} // namespace qp::daemon
