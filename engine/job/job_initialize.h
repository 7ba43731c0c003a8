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

struct EngineJob;

// `ResetJobState`: replaces `job` whole with a fresh one: the parameter
// list, the settings, the per-job tables (the time-zone database among
// them), the date-range texts and counts, the item checks, the record, the
// logs' counts and settings all start again. The report data file of the
// job that ends is closed and what it left in the record is freed with its
// part files. Only what belongs to the process goes on: the program folder,
// the plain log's pending byte-order mark, the blank-folder numbers and the
// loaded connectors.
void resetJobState(EngineJob &job);

// Job start: loadTimeZoneDatabase for the job's database and the registry
// store in use, with /LOGTZDB. Each job reads the registry again.
int LoadTZDb(EngineJob &job);

// Starts a job in `job`. `systemFolder` and `workFolder` are the caller's buffers of
// at least 256 bytes: empty ones are filled with the data folder and the
// work folder, and the system folder gets a final "/". `parameters` is the
// "^"-separated parameter string; its "^" separators are overwritten with
// NULs. An empty `exeFolder` keeps the program folder of the previous job.
// Null pointers read as empty texts.
void initializeJob(EngineJob &job, char *systemFolder, char *workFolder, char *parameters, const char *exeFolder);

} // namespace qp::engine
