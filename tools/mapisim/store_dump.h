// mapisim dump: every folder below the IPM subtree with every property of
// every folder, message, recipient and attachment, as text or as the JSON
// description that load reads.
#pragma once

#include <string>

#include "platform/mapi/mapi_interfaces.h"

namespace qp::mapisim {

// The dump as text (one line a property) or, with `json`, the description
// without the values the store makes (entry ids, keys, its times).
// Throws std::runtime_error naming the call that failed.
std::string dumpStore(qp::mapi::IMsgStore *store, bool json);

} // namespace qp::mapisim
