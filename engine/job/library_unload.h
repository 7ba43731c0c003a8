// What the engine does when the library is unloaded (dlclose or the end of
// the process): the per-job tables are released as at job start. Loading
// the library does nothing.
#pragma once

namespace qp::engine {

// Arms the release at unload. Job start calls it right after resetting the
// job state, so that everything the release touches was created before it
// and is still there when it runs.
void armLibraryUnloadReset();

} // namespace qp::engine
