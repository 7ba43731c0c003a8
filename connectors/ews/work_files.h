// The Graph writers' request bodies and answers live in work files of the
// job's work folder: each is written whole before a request and removed
// once read.
#pragma once

#include <string>

namespace qp::ews {

// Removes a work file; one that is not there is no fault.
void removeWorkFile(const std::string &path);

// Writes `text` as the whole file; false when it cannot be made or
// written.
bool writeWorkFile(const std::string &path, const std::string &text);

} // namespace qp::ews
