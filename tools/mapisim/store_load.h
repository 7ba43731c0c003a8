// mapisim load: a store description (docs/formats/mapisim-store.md) read
// whole and checked before anything is written, then written folder by
// folder, each message in one save.
#pragma once

#include <string>
#include <vector>

#include "platform/com/com_object.h"

#include "platform/mapi/mapi_interfaces.h"

namespace qp::mapisim {

// Loads the description in `json` (read from `file`, named in errors) into
// `store`. Empty on success, else the one-line reason ("FILE: line 3: ..."
// for a JSON error).
std::string loadDescription(qp::mapi::IMsgStore *store, const std::string &file, const std::string &json);

// The folder at `path` (names under the IPM subtree), made where missing.
// Throws std::runtime_error naming the call that failed.
qp::com::ComPtr<qp::mapi::IMAPIFolder> openFolder(qp::mapi::IMsgStore *store, const std::vector<std::string> &path);

} // namespace qp::mapisim
