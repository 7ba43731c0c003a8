// The engine's one set of job-wide values.
#include "engine/job/globals.h"

namespace qp::engine {

EngineGlobals &globals() {
    static EngineGlobals values;
    return values;
}

} // namespace qp::engine
