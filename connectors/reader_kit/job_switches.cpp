// Reading the job's switches through the engine.
#include "connectors/reader_kit/job_switches.h"

#include "qp/com_job.h"

namespace qp::connector {

bool jobHasSwitch(std::string_view name) {
    char token[1024];  // com_GetParm's buffer size
    for (int i = 0; com_GetParm(i, token) == 1; ++i)
        if (name == token)
            return true;
    return false;
}

} // namespace qp::connector
