// The property readers' warning hook.
#include "connectors/pst/reader_warnings.h"

#include <string>

namespace qp::pst {

namespace {

// Holds one hook for the whole process and hands it each warning as a finished line.
ReaderWarningHook warningHook = nullptr;

} // namespace

ReaderWarningHook SetReaderWarningHook(ReaderWarningHook hook) {
    const ReaderWarningHook previous = warningHook;
    warningHook = hook;
    return previous;
}

void WarnCompressedProperty(const char *kind, int propId) {
    if (!warningHook)
        return;
    const std::string line = std::string("QP Warning: compressed property found for ") + kind +
                             " propid=" + std::to_string(propId) + ", please contact Quorvane";
    // The text dies with `line` on return, so a hook that keeps it must copy it.
    warningHook(line.c_str());
}

} // namespace qp::pst
