// Where platform services write the lines they must report (a message box
// that was answered from configuration, a failed registry write). The engine
// points this at its job log once the log is open; until then lines go to
// standard error.
#pragma once

#include <functional>
#include <string_view>

namespace qp::platform {

using LogSink = std::function<void(std::string_view line)>;

// Sets the sink; an empty function restores standard error.
void setLogSink(LogSink sink);
void logLine(std::string_view line);

} // namespace qp::platform
