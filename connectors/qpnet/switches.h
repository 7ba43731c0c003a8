// The Thunderbird connector's switches: the one table that reads them from
// the job's parameter list, and the toolkit settings that follow from them.
#pragma once

#include <string>
#include <vector>

#include "connectors/qpnet/net_state.h"

namespace qp::qpnet {

// `ReadSwitches` on the given parameter tokens: each token is compared,
// case-sensitively and whole, with every switch name; a switch that takes a
// value takes the next token when it is not empty (/DE also refuses a
// switch and then clears its extension). The value token is compared with
// the switch names again in its own turn. Nothing is ever switched off
// again, so a switch once seen stays for as long as the library is loaded.
void ReadSwitches(NetState &state, const std::vector<std::string> &tokens);

// ReadSwitches on the job's parameter list (com_GetParm).
void ReadSwitches(NetState &state);

// Sets this connector's toolkit settings from the switches and the logon's
// zone values: the parser's and the builder's options. The message
// delimiter and the zone text are the state's own and stay as they are.
void applyToolkitSettings(const NetState &state, toolkit::ToolkitSettings &settings);

} // namespace qp::qpnet
