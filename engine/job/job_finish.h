// The end of a job (com_FinishJob): the "too many warnings" verdict, the
// closing lines of the report data file with the job's totals, and the
// counters set back for a next job in the same process.
#pragma once

#include <cstdint>

#include "engine/job/globals.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"

namespace qp::engine {

struct EngineJob;

// The data rate of the closing report in megabytes per hour: -1 when the
// kilobyte total is -1 (unknown), 0 when it is not above 0, else
// 3600 / elapsed * kilobytes / 1024 in single precision.
float dataRate(float totalKB, unsigned long elapsedSeconds);

// `com_FinishJob` at the time `nowSeconds` (seconds since 1970):
//  1. "QP Error: too many warnings (%d out of %d items, %d percent)" and
//     fatal flags 1 when items with warnings, items and the /D299
//     percentage are all above 0 and warned * 100 / items reaches it;
//  2. the report lines "Object %d: %d" (kinds 0 to 5), "Att:", "Skipped:",
//     "Folder:", "Failed:", the time stamp, "Elapsed:" (seconds since the
//     job started, at least 1), "Datarate:", "Fatal:", "Dataamt:",
//     "ErrorCnt:", "WarningCnt:", "FileKBXfered:";
//  3. the item, warning, error, folder, skipped, attachment and per-kind
//     counts and the fatal flags back to 0, the job's start time now;
//  4. the report data file closed (the report stays off until the next job
//     starts).
// The failed-item count, the kilobyte totals and the file kilobytes keep
// their values.
void finishJob(EngineJob &job, std::int64_t nowSeconds);

} // namespace qp::engine
