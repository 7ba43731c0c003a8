// The lookup of a folder by name in the folder table, which the contact,
// calendar and task writers share.
#pragma once

#include <string>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// `FindFolderIndex`: every "/" of `name` counts as "^". A name without
// "^" is compared with the last level of each entry's path, any other with
// the whole path, without regard to case (each comparison logged under
// /DEBUG). The index of the first match in the folder table, -1 for none.
int FindFolderIndex(const ExhState &state, const std::string &name);

} // namespace qp::exh
