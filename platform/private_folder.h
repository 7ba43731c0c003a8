// A folder that only its owner may enter: made with mode 0700 when it is
// missing, and brought back to 0700 when it is there with wider rights. A
// queue that others can write lets them queue work; a folder that others
// can change lets them plant links its owner then writes through.
#pragma once

#include <string>

#include "base/result.h"

namespace qp::platform {

// Makes `path` (one level; its parent must exist) with mode 0700, or
// checks the existing one: it must be a folder, not a symbolic link, and
// belong to this process's user; its mode is then set to 0700. The failure
// names the path and the reason.
Status ensurePrivateFolder(const std::string &path);

} // namespace qp::platform
