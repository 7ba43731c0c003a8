// Where platform services report lines: the engine's log once it is open,
// standard error before that.
#include "platform/log_sink.h"

#include <cstdio>
#include <string>

namespace qp::platform {

namespace {
LogSink &currentSink() {
    static LogSink sink;
    return sink;
}
} // namespace

void setLogSink(LogSink sink) { currentSink() = std::move(sink); }

void logLine(std::string_view line) {
    if (currentSink()) {
        currentSink()(line);
        return;
    }
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace qp::platform
