// Engine export of the support bundle: a thin shim over engine/log/support_bundle.
#include "engine/job/engine_job.h"
#include "engine/log/support_bundle.h"
#include "qp/com_log.h"

QP_EXTERN_C int com_EmailLogFiles(const char *jobFile) {
    try {
        qp::engine::emailLogFiles(qp::engine::currentJob().log.settings, jobFile ? jobFile : "");
    } catch (...) {
    }
    return 0;
}
