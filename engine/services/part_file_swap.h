// Replacing a part file by the work file its decoder wrote, so that a
// decoded part appears all at once or not at all.
#pragma once

#include <string>

#include "base/result.h"

namespace qp::engine {

// Deletes `target` and moves `workFile` to its name. The work folder may be
// on another file system than the part; the move then copies. On failure the
// work file is removed and the target is left as it was where possible.
Status replaceWithWorkFile(const std::string &workFile, const std::string &target);

} // namespace qp::engine
