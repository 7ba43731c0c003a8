// The guard every exported entry point of a connector runs its body in: no
// exception crosses the C boundary. A failure nobody caught inside is logged
// as one "QP Error:" line, recorded as the engine's extended error (code -1,
// an unexpected failure), and the entry point returns its failure result.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace qp::connector {

// Logs "QP Error: <context>: <reason>" and records it as the extended
// error. Never throws.
void reportUnexpectedFailure(const char *context, const char *reason) noexcept;

// Runs `body` (which returns the entry point's int result) and returns its
// result, or `failure` when it threw. `context` names the connector (and,
// where it helps, the entry point) in the log line.
template <typename Body>
int entryPoint(const char *context, int failure, Body &&body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception &error) {
        reportUnexpectedFailure(context, error.what());
    } catch (...) {
        reportUnexpectedFailure(context, "unexpected failure");
    }
    return failure;
}

} // namespace qp::connector
