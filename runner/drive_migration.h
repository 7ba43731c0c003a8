// The drive data type: one run of the file-sync program rclone that copies
// (or moves) what one source drive or folder holds to one target drive or
// folder. The sides (Google Drive, OneDrive or a local folder) come from
// the job control file's [FilesFrom] and [FilesTo] sections; the run signs
// in for them through the engine, writes rclone's configuration and key
// files into the work folder (owner-only, removed on every way out), builds
// its argument vector, runs it (runner/file_migrator.h), and turns what it
// reported into log lines, report lines and the status record. A Google to
// Google move between service accounts runs on the server side, for user
// drives in two phases through a shared drive. A logon test only signs in
// to (or looks at) one side.
#pragma once

#include "runner/runner_state.h"

namespace qp::runner {

// The files a run makes in the work folder and the mapper's program name in
// the program folder.
inline constexpr const char *kMigratorConfigFile = "rcconfig.conf";
inline constexpr const char *kSourceKeyFile = "fromJsonFile.js";
inline constexpr const char *kTargetKeyFile = "toJsonFile.js";
inline constexpr const char *kMapperLogFile = "fieldmapper.log";
inline constexpr const char *kMapperProgram = "fieldmapper";

// `MigrateDriveFiles`: one run, as the job's drive files or shared drives
// data type. Failures of the run set gFailed (3 for the source side, 4 for
// the target side, 1 for the file-sync program's); a failure left from an
// earlier data type of the job neither stops the run nor is cleared by it.
void MigrateDriveFiles(RunnerState &state);

} // namespace qp::runner
