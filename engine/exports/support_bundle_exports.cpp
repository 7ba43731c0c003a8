// Engine export of the support bundle: a thin shim over engine/log/support_bundle.
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/log/support_bundle.h"
#include "qp/com_log.h"

using namespace qp::engine;

QP_EXTERN_C int com_EmailLogFiles(const char *jobFile) {
    return runGuarded("com_EmailLogFiles", 0, [&] {
        emailLogFiles(currentJob().log.settings, jobFile ? jobFile : "");
        return 0;
    });
}
