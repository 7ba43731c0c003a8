// The process's environment variables.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace qp::platform {

// The variable's value, or nothing when it is not set.
std::optional<std::string> environmentVariable(const std::string &name);
// Sets the variable for this process and the programs it starts.
Status setEnvironmentVariable(const std::string &name, const std::string &value);

// The separator of folder lists such as PATH.
inline constexpr char kPathListSeparator = ':';

} // namespace qp::platform
