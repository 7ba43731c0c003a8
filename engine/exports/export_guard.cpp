// The export guard's failure report and its test seam.
#include "engine/exports/export_guard.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include "engine/job/engine_job.h"
#include "engine/job/extended_error.h"
#include "engine/log/job_log.h"

namespace qp::engine {

namespace {

// The failure a test injected: the export it is for and its reason. The
// flag keeps the common path (nothing injected) to one load.
std::atomic<bool> failureInjected{false};
std::string injectedExport;
std::string injectedReason;

} // namespace

void reportExportFailure(const char *exportName, const char *reason) noexcept {
    try {
        std::string text = std::string(exportName) + ": " + reason;
        setExtendedError(currentJob().extendedError, -1, 0, text);
        logLine("QP Error: " + text);
    } catch (...) {
        // Nothing is left to report with: the export still returns its
        // failure result.
    }
}

void injectExportFailure(const char *exportName, const char *reason) {
    injectedExport = exportName;
    injectedReason = reason;
    failureInjected.store(true);
}

namespace detail {

void raiseInjectedFailure(const char *exportName) {
    if (!failureInjected.load(std::memory_order_relaxed) || injectedExport != exportName)
        return;
    failureInjected.store(false);
    throw std::runtime_error(injectedReason);
}

} // namespace detail

} // namespace qp::engine
