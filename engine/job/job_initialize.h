// Job start inside the engine (com_Initialize): resets the job state,
// settles the work, system, log and program folders, turns the parameter
// string into the parameter list and the engine's settings, prepares the job
// log and the report data file, writes the job's opening lines, and loads
// the per-job tables. Loading the connectors comes later.
//
// Job start itself never fails: each problem is logged and the job goes on
// with that setting off.
#pragma once

#include <cstddef>

namespace qp::engine {

// Size the caller's system and work folder buffers hold at least.
inline constexpr std::size_t kFolderArgumentSize = 256;
// Longest detach notice template read at job start.
inline constexpr std::size_t kMaxDetachNotice = 1000;

// Whether the next job start is the first of this process: the /SHOWLOGFILE
// message box belongs to that one only.
bool &firstJobOfProcess();

// `ResetJobState`: empties the parameter list and the per-job tables (the
// time-zone database among them), the date-range texts and the
// out-of-range counts, and starts the item checks (the logon size total,
// the filter notice, the duplicate store) and the body-text state (header
// mode, sent-items folder) afresh.
void resetJobState();

// Starts a job. `systemFolder` and `workFolder` are the caller's buffers of
// at least 256 bytes: empty ones are filled with the data folder and the
// work folder, and the system folder gets a final "/". `parameters` is the
// "^"-separated parameter string; its "^" separators are overwritten with
// NULs. An empty `exeFolder` keeps the program folder of the previous job.
// Null pointers read as empty texts.
void initializeJob(char *systemFolder, char *workFolder, char *parameters, const char *exeFolder);

} // namespace qp::engine
