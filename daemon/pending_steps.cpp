// The main loop's steps that wait for their work to be built.
#include "daemon/pending_steps.h"

#include "daemon/daemon_log.h"

namespace qp::daemon {

namespace {

void notBuilt(const char *name) { DaemonLog("%s is not built yet", name); }

// Says it once per run, for the steps of every pass.
void notBuiltOnce(const char *name, bool &said) {
    if (said)
        return;
    said = true;
    notBuilt(name);
}

} // namespace

void ScanCanceledJobs(DaemonLoopState &state) { notBuiltOnce("ScanCanceledJobs", state.cancelScanNotBuiltSaid); }

JobHandling Do_Kill(DaemonLoopState &state) {
    DaemonLog("at Do_Kill for job %d, job to kill is %d", state.job.number, state.job.jobId);
    notBuilt("Do_Kill");
    return JobHandling::Waits;
}

JobHandling Do_Upload(DaemonLoopState &state) {
    DaemonLog("at Do_Upload of local file %s", state.job.localFile.c_str());
    notBuilt("Do_Upload");
    return JobHandling::Waits;
}

JobHandling Do_TestHost(DaemonLoopState &state) {
    DaemonLog("at Do_TestHost");
    for (const HostEntry &host : state.config.hosts) {
        if (host.name == state.job.hostName) {
            notBuilt("Do_TestHost");
            return JobHandling::Waits;
        }
    }
    DaemonLog("host %s not found in host list", state.job.hostName.c_str());
    return JobHandling::NotHandled;
}

} // namespace qp::daemon
