// The drivers of the four connector data types. Each has the engine load
// the data type's reader and writer, logs on to both sides, has the reader
// list its folders (the folder callback keeps those the job selects),
// converts them one at a time and shuts the connectors down again, keeping
// the status record current and writing its progress into the job log.
// One design serves all four; email adds the same-to-same refusal, the
// per-folder target logon ("$foldername"), the target-name cuts, the
// /FAKESTALL stall and the mail-rules rewrite.
#pragma once

#include <string>

#include "runner/runner_state.h"

namespace qp::runner {

// Systems that the engine gives a twin for the target, so an email job may
// have them on both sides.
bool hasTargetTwin(int systemNumber);

// The last level of a "^" path: the text after its last "^".
std::string lastFolderLevel(const std::string &path);

// A source folder's last level made safe to stand in the target's
// Database: each "/" becomes "_" and so does each "..", so the name cannot
// leave the folder the target's path names.
std::string folderNameForPath(const std::string &level);

// The email target name cut at the first ".mbox^mbox", then at the first
// ".mbox^messages", then at the first "^#msgs" (found without regard to
// case).
std::string cutMailStoreSuffixes(std::string name);

// The drivers. They act through the engine, gFailed, the status record and
// the job log; a driver that fails sets gFailed and returns early.
void Migrate_Email(RunnerState &state);
void Migrate_AB(RunnerState &state);
void Migrate_Cal(RunnerState &state);
void Migrate_Task(RunnerState &state);

} // namespace qp::runner
