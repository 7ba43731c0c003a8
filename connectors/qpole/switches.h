// The Outlook Express connector's switches: the one table that reads them
// from the job's parameter list, and the toolkit settings that follow from
// them and from the logon's zone values.
#pragma once

#include <string>
#include <vector>

#include "connectors/qpole/ole_state.h"
#include "toolkit/toolkit_settings.h"

namespace qp::qpole {

// Applies the switch table to the parameter tokens: each token is compared
// exactly (case matters) with every switch name; a switch that takes a
// value reads the next token, and keeps its default when that token is
// missing, empty or itself a switch. A value token is compared with the
// switch names again in its own turn. Nothing is switched off again.
void ReadSwitches(OleState &state, const std::vector<std::string> &tokens);

// ReadSwitches on the job's parameter list (com_GetParm).
void ReadSwitches(OleState &state);

// Sets this connector's toolkit settings from the switches and the logon's
// zone values: the "From -" delimiter, the builder's options, the calendar
// reader's options, the biases, the zone text and the attachment folder.
// The plain-text-beside-HTML option is always off; the recipient limit is
// the folder's and is set per folder.
void applyToolkitSettings(const OleState &state, toolkit::ToolkitSettings &settings);

} // namespace qp::qpole
