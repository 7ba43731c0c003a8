// Whether the job control file asks for a job that can be done: a
// [Migrating] line the runner understands, at least one data type, both
// sides of every connector data type it enables naming a known system, and
// the folder sections that delimit each other. A job that fails these
// would otherwise end as "completed" having moved nothing, or move other
// folders than meant; instead each fault is logged as a "QP Error:" line
// that says what is wrong and where, and the job's data types do not run.
#pragma once

#include <string_view>

#include "runner/runner_state.h"

namespace qp::runner {

// Whether a [Migrating] line reads as single-digit flags separated by
// single blanks ("1 0 0 0", "1 0 0 0 1 0 0"); blanks and tabs after the
// last flag are allowed.
bool migratingLineUnderstood(std::string_view line);

// Checks the job control file state.settings.jobFilePath as read into
// state.job. Logs one "QP Error:" line per fault and returns false when
// there is any. The sides are not checked in logon-test mode (a side
// without a system tries the Transport File there), and the folder
// sections only when a connector data type is to be migrated (not in
// inventory or logon-test mode). The [TranslationTable] section is the
// translation table reader's to check.
bool checkJobRequest(const RunnerState &state);

} // namespace qp::runner
