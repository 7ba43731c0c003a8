// The process's job and the job lent to the exports.
#include "engine/job/engine_job.h"

namespace qp::engine {

namespace {

// The process's own job, made on first use and released when the library
// is unloaded.
EngineJob &processJob() {
    static EngineJob job;
    return job;
}

EngineJob *lentJob = nullptr;

} // namespace

EngineJob &currentJob() { return lentJob ? *lentJob : processJob(); }

CurrentJobScope::CurrentJobScope(EngineJob &job) : previous_(lentJob) { lentJob = &job; }

CurrentJobScope::~CurrentJobScope() { lentJob = previous_; }

} // namespace qp::engine
