// ReadSwitches: the connector's switches as one table of data (the kit's
// SwitchRow), each row naming a switch, and the small text services that
// belong to them: ConvertFolderPath, ParseProxyField and the computer's
// proxy.
//
// A switch is a token equal, byte for byte, to a row's name (the engine
// upper-cases switches). A switch with a value takes the next token as it
// stands, unless its row refuses a value that is itself a switch; every
// token is examined as a switch too, also one that served as a value.
// Reading the switches only sets values (apart from /D207 and /D327, which
// put one back), so reading them twice gives the same settings.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/ews/ews_settings.h"
#include "connectors/kit/proxy_endpoint.h"
#include "connectors/kit/switch_table.h"
#include "toolkit/toolkit_settings.h"

namespace qp::ews {

struct SwitchTarget {
    EwsSettings &settings;
    toolkit::ToolkitSettings &toolkit;
};

std::span<const connector::SwitchRow<SwitchTarget>> switchTable();

// Applies the table to the tokens in order.
void ReadSwitches(EwsSettings &settings, toolkit::ToolkitSettings &toolkit, const std::vector<std::string> &tokens);
// The same on the job's parameter list (com_GetParm).
void ReadSwitches(EwsSettings &settings, toolkit::ToolkitSettings &toolkit);

// A folder path typed with "/" in the system's form: "//" is one "/",
// every other "/" becomes "^"; at most 1,023 characters.
std::string ConvertFolderPath(std::string_view path);

// ParseProxyField and the computer's proxy (connectors/kit/proxy_endpoint.h).
using connector::computerProxy;
using connector::ParseProxyField;

} // namespace qp::ews
