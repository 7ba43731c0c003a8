// The job control file: the [Migrating] line of data-type flags, the twelve
// side sections (`SideSpec`: tag, four logon texts, check value), and, for
// local batch runs, the [BatchData] line of the job. [SwitchData] is read
// in switch_data.h, [TranslationTable] in translation_table_reader.h.
//
// Every reader searches for its own section from the first line, so
// sections may stand in any order. Headers compare with case as whole
// lines, except the side sections, whose header only has to begin the line.
#pragma once

#include <string_view>

#include "runner/control_file_reader.h"
#include "runner/runner_state.h"

namespace qp::runner {

// `ReadJobControlFile`: reads [BatchData] (under /QP12 with a job number),
// [Migrating] and the side sections [EmailFrom] ... [RulesTo] in that order
// into state.job, and logs the positions. Returns 1 when read; 0 when the
// file cannot be opened ("QP Error: Cannot open JobControlFile, errno=%d"
// with the path and the system's reason), has no [Migrating] header or no
// line after it, or a logon text grows beyond its limit when its
// placeholders are replaced. Each of these logs a "QP Error:" line that
// names the file and the fault, and leaves the reason in
// state.jobFileReadFailure.
int ReadJobControlFile(RunnerState &state);

// The flags of a [Migrating] line: single digits at fixed places, email 0,
// contacts 2, calendar 4, tasks 6; then drive files, shared drives and
// rules, each two places after the flag before it and read only when the
// character after that flag is a blank.
MigratingFlags parseMigratingLine(std::string_view line);

// `GenericLoadSpec`: reads one side section into `side`. A missing section
// leaves the side with position 0 and empty texts. Returns false only when
// a logon text grows beyond its limit when its placeholders are replaced.
bool GenericLoadSpec(JobFileReader &reader, RunnerState &state, SideSection section, SideSpec &side);

// `ReadBatchDataLine`: the job number's line of [BatchData] (the n-th line
// after the header) split at tabs into "$var1" to "$var8", the field after
// the last tab included; fields after the eighth are ignored. A file that
// ends earlier changes nothing.
void ReadBatchDataLine(JobFileReader &reader, RunnerState &state);

} // namespace qp::runner
