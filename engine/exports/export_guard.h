// Keeps C++ exceptions inside the engine: every export runs its C++ body
// through runGuarded, so an unexpected failure (out of memory, a bug) is
// logged and recorded as the extended error instead of crossing the C
// boundary, and the export returns its fallback result.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "engine/job/engine_job.h"
#include "engine/job/extended_error.h"
#include "engine/log/job_log.h"

namespace qp::engine {

template <typename Body, typename Result>
Result runGuarded(const char *exportName, Result fallback, Body &&body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (const std::exception &e) {
        try {
            std::string text = std::string(exportName) + ": " + e.what();
            setExtendedError(currentJob().extendedError, -1, 0, text);
            logLine("QP Error: " + text);
        } catch (...) {
        }
    } catch (...) {
        try {
            std::string text = std::string(exportName) + ": unexpected failure";
            setExtendedError(currentJob().extendedError, -1, 0, text);
            logLine("QP Error: " + text);
        } catch (...) {
        }
    }
    return fallback;
}

} // namespace qp::engine
