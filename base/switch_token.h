// The rule that tells a switch from a value in the job's parameter list,
// shared by the runner, the engine and every connector.
#pragma once

#include <string_view>

namespace qp {

// Whether `token` is a switch: "/" and an ASCII letter, with no second "/"
// before its first "=" or ":". So "/DEDUP" and "/LOG=/var/x" are switches,
// and a path such as "/home/ann/x.err" is a value.
bool isSwitchToken(std::string_view token);

} // namespace qp
