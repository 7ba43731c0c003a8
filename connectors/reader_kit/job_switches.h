// A connector's view of the job's switches: the engine's parameter list,
// read token by token through com_GetParm.
#pragma once

#include <string_view>

namespace qp::connector {

// Whether the job's parameter list holds the switch (given upper-case, as
// the list keeps switches: "/LOGUUID").
bool jobHasSwitch(std::string_view name);

} // namespace qp::connector
