// Keeps C++ exceptions inside the engine: every export runs its C++ body
// through runGuarded, so an unexpected failure (out of memory, a bug) is
// logged as one "QP Error: <export>: <reason>" line and recorded as the
// job's extended error (code -1) instead of crossing the C boundary, and the
// export returns its failure result. scripts/check-exports fails on an export
// of engine/exports/ that does not run through it.
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace qp::engine {

// Logs "QP Error: <exportName>: <reason>" in the current job's log and
// records "<exportName>: <reason>" as its extended error (code -1,
// detail 0). Never throws.
void reportExportFailure(const char *exportName, const char *reason) noexcept;

// Test seam: the next guarded run of the export named `exportName` throws
// std::runtime_error(reason) in place of its body, once, so a test can walk
// the exports' failure paths without breaking each one's inside.
void injectExportFailure(const char *exportName, const char *reason);

namespace detail {

// Throws the failure injected for `exportName`, if there is one.
void raiseInjectedFailure(const char *exportName);

// An export's failure result: the value given, or what the function given
// returns (for an export that also empties an output when it fails).
template <typename Failure>
using FailureResult = typename std::conditional_t<std::is_invocable_v<Failure &>, std::invoke_result<Failure &>,
                                                  std::decay<Failure>>::type;

} // namespace detail

// Runs `body` and returns its result; when it throws, reports the failure
// and returns `failure`, or calls it when it is a function (which must not
// throw).
template <typename Failure, typename Body>
detail::FailureResult<Failure> runGuarded(const char *exportName, Failure &&failure, Body &&body) noexcept {
    try {
        detail::raiseInjectedFailure(exportName);
        return std::forward<Body>(body)();
    } catch (const std::exception &error) {
        reportExportFailure(exportName, error.what());
    } catch (...) {
        reportExportFailure(exportName, "unexpected failure");
    }
    if constexpr (std::is_invocable_v<Failure &>)
        return failure();
    else
        return failure;
}

// A failure result for an export with a text output: `result`, with the
// caller's text `out` (when there is one) left empty.
template <typename Result>
auto failureEmptying(char *out, Result result) {
    return [out, result] {
        if (out)
            out[0] = '\0';
        return result;
    };
}

// The same for an export that returns nothing.
template <typename Body>
void runGuarded(const char *exportName, Body &&body) noexcept {
    try {
        detail::raiseInjectedFailure(exportName);
        std::forward<Body>(body)();
    } catch (const std::exception &error) {
        reportExportFailure(exportName, error.what());
    } catch (...) {
        reportExportFailure(exportName, "unexpected failure");
    }
}

} // namespace qp::engine
