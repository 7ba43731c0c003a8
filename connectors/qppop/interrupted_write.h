// A message file written and renamed into place by a run that was killed
// before the job recorded the item as migrated. Under /DEDUP the next run
// hands the same item over again, as the first item it writes into that
// folder (items are handed over in the same order, and every item before it
// was recorded). The writer compares that first item's composed bytes with
// the folder's newest message file (by last-write time) as the folder held
// it before the run; when they are equal the file is the item, and it is
// not written a second time. One comparison per folder and run; a folder
// the killed run never reached compares with its newest file and differs.
#pragma once

#include <string>

namespace qp::qppop {

// The path of the newest message file (not hidden, not a folder) in
// `directory` (ends in "/"); "" when it holds none or cannot be listed.
std::string newestMessageFile(const std::string &directory);

// Whether the files at `a` and `b` hold the same bytes; false when either
// cannot be read.
bool sameFileBytes(const std::string &a, const std::string &b);

} // namespace qp::qppop
