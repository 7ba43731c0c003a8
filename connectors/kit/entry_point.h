// The guard every exported entry point of a connector runs its body in: no
// exception crosses the C boundary. A failure nobody caught inside is logged
// as one "QP Error:" line, recorded as the engine's extended error (code -1,
// an unexpected failure), and the entry point returns its failure result.
// ConvertFolder's body also hands back the folder's counts.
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

// The body of a ConvertFolder entry point. Both counts are zeroed first, so
// a conversion that throws reports none; `convert` returns the folder's
// outcome (its `result`, `itemsOut` and `attachmentsOut`), whose counts go
// to the caller's pointers (either may be null). Returns the outcome's
// result, or 0 when `convert` threw (the failure is logged as above).
template <typename Convert>
int convertFolderEntryPoint(const char *context, int *itemsOut, int *attachmentsOut, Convert &&convert) noexcept {
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    return entryPoint(context, 0, [&] {
        const auto outcome = std::forward<Convert>(convert)();
        if (itemsOut)
            *itemsOut = outcome.itemsOut;
        if (attachmentsOut)
            *attachmentsOut = outcome.attachmentsOut;
        return outcome.result;
    });
}

} // namespace qp::connector
