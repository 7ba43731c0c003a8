// mapisim's profile commands: profiles of the stand-in in the registry
// store, made, listed and deleted through its profile admin.
#pragma once

#include <string>
#include <vector>

namespace qp::mapisim {

// `arguments` after "profile": "add NAME (--store FILE [--password P] |
// --server S --mailbox M)", "list" or "delete NAME". Returns the exit code
// (0 done, 1 failed with the reason on standard error, 2 wrong use).
int runProfileCommand(const std::vector<std::string> &arguments);

} // namespace qp::mapisim
