// Engine export of batch data iteration: a thin shim over batch_data.
#include "base/text_buffer.h"
#include "engine/exports/export_guard.h"
#include "engine/job/batch_data.h"
#include "engine/job/engine_job.h"
#include "qp/com_job.h"

using namespace qp::engine;

// Steps through the job's batch data, handing the fields to up to ten caller buffers and the new
// position back through the same pointer that supplied the old one. Null buffers are skipped; the
// others must hold QP_BATCH_FIELD_BUFFER bytes, and they are written whatever the result code.
// With a null position the call starts at 0.
QP_EXTERN_C int com_NextData(const char *prototype, char *var1, char *var2, char *var3, char *var4, char *var5,
                             char *var6, char *var7, char *var8, char *var9, char *var10, int *position,
                             int lineCount) {
    return runGuarded("com_NextData", static_cast<int>(BatchDataError), [&] {
        char *out[kBatchFieldCount] = {var1, var2, var3, var4, var5, var6, var7, var8, var9, var10};
        BatchFields fields;
        long long where = position ? *position : 0;
        int result = nextData(currentJob().batchData, prototype ? prototype : "", fields, where, lineCount);
        for (int i = 0; i < kBatchFieldCount; ++i)
            if (out[i])
                qp::copyToBuffer(out[i], QP_BATCH_FIELD_BUFFER, fields[static_cast<std::size_t>(i)]);
        if (position)
            *position = static_cast<int>(where);
        return result;
    });
}
