// The runner's job-log lines and verbose lines.
#include "runner/runner_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "qp/com_log.h"

namespace qp::runner {

namespace {

__attribute__((format(printf, 1, 0))) std::string formatV(const char *format, va_list args) {
    // Measuring uses up a va_list, so the first pass runs on a copy and args stays fresh for the
    // second.
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // Covers an empty result as well as the negative value of a formatting error.
    if (needed <= 0)
        return {};
    // The extra byte holds the null vsnprintf writes: "abc" needs 4 bytes, and the returned string
    // takes 3.
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    return std::string(text.data(), static_cast<std::size_t>(needed));
}

} // namespace

void RunnerLog(const RunnerState &state, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    // Searching back from position 0 can match only at the start, so this is a prefix test. It
    // stands before the logging check so that errors raised before the engine starts still reach
    // the terminal.
    if (text.rfind("QP Error:", 0) == 0) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
    }
    if (!state.engineLoggingOn)
        return;
    char line[kMaxRunnerLogLine];
    (void)copyToBuffer(line, text); // a cut line is still worth logging
    com_Logit(line);
}

void verbosePrint(const RunnerState &state, const char *format, ...) {
    if (!state.settings.verbose)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

void terminalLine(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = formatV(format, args);
    va_end(args);
    std::fprintf(stderr, "qpcmd: %s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace qp::runner
