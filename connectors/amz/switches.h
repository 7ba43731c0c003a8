// ReadSwitches: the WorkMail connector's switches as the kit's switch
// table (connectors/kit/switch_table.h). Every token of the job's
// parameter list is compared with the table; a switch that takes a value
// reads the token after it, which is not skipped but examined again as a
// token of its own. The message toolkit's settings that follow from the
// switches are set here too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connectors/amz/amz_state.h"
#include "toolkit/toolkit_settings.h"

namespace qp::amz {

// Applies the switches of `tokens` to `state` and `toolkit`; afterwards
// /NOEWSPROXY empties the proxy setting. Under /DEBUG it logs the
// impersonation and delegate values it found, the secret access key as
// "*****".
void readSwitches(AmzState &state, toolkit::ToolkitSettings &toolkit, const std::vector<std::string> &tokens);

// ReadSwitches of the job: readSwitches on the job's parameter list.
void ReadSwitches(AmzState &state, toolkit::ToolkitSettings &toolkit);

} // namespace qp::amz
