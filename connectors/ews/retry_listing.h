// The item list of a retry run (/D328): the items that the previous run's
// failed-items file names for a folder, in place of the folder's listing.
#pragma once

#include <optional>
#include <string>

#include "toolkit/failed_ids_file.h"

namespace qp::ews {

// Writes "<Id>;<ChangeKey>\n" to `itemList` for each item that the
// previous run's list names under `folderPath`, and counts them in `found`.
// nullopt when the list cannot be opened (the folder is then listed as
// usual); else 0, or 1 when `itemList` cannot be written. A list without a
// block for the folder (or one that is no failed-items list at all) is
// said in a "QP Warning:" and nothing of the folder is retried.
std::optional<int> writeRetryList(const toolkit::FailedIdsFile &failedIds, const std::string &folderPath,
                                  const std::string &itemList, bool debug, int &found);

} // namespace qp::ews
