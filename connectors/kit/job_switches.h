// A connector's view of the job's switches: the engine's parameter list,
// read token by token through com_GetParm.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qp::connector {

// Whether the job's parameter list holds the switch (given upper-case, as
// the list keeps switches: "/LOGUUID").
bool jobHasSwitch(std::string_view name);

// The value given with a switch: the token after it in the parameter list,
// unless that token is itself a switch ("/" and a letter, with no second
// "/" before its first "=" or ":"; so "/home/ann/x.err" is a value).
// nullopt when the list does not hold the switch; "" when no value follows.
std::optional<std::string> jobSwitchValue(std::string_view name);

} // namespace qp::connector
