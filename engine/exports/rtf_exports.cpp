// Engine export of the RTF to HTML conversion: a thin shim over
// platform/rtf/rtf_file_conversion.
#include "engine/exports/export_guard.h"
#include "engine/job/engine_job.h"
#include "engine/job/switches.h"
#include "platform/rtf/rtf_file_conversion.h"
#include "qp/com_rtf.h"

using namespace qp::engine;

// Converts an RTF file through the shared converter and hands back its result, with the code page
// going out through an optional pointer. That value is zeroed on entry and in the failure handler,
// so no stale number survives a call that did not convert.
QP_EXTERN_C int com_Convert_RTF(const char *path, const char *workDir, int *codePage) {
    return runGuarded(
        "com_Convert_RTF",
        [codePage] {
            if (codePage)
                *codePage = 0;
            return 0;
        },
        [&] {
            if (codePage)
                *codePage = 0;
            // A null path is answered before the job is looked up.
            if (!path)
                return 0;
            const rtf::RtfFileConversion done =
                rtf::convertRtfFile(path, workDir ? workDir : "", currentJob().switches.rtfConverter);
            if (codePage)
                *codePage = done.codePage;
            return done.result;
        });
}
