// The engine library's unload.
#include "engine/job/library_unload.h"

#include "engine/job/job_initialize.h"

namespace qp::engine {

namespace {

// Destroyed when the library is unloaded, before the job state it resets:
// function-local statics go in the reverse order of their construction, and
// this one is made after the state (see armLibraryUnloadReset).
struct UnloadReset {
    ~UnloadReset() {
        try {
            resetJobState();
        } catch (...) {
            // Nothing may escape an unload.
        }
    }
};

} // namespace

void armLibraryUnloadReset() { static UnloadReset reset; }

} // namespace qp::engine
