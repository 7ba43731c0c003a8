// Filing what an agent sends back in "results.zip": job status records go
// to the status pipe, report data becomes the job's outcome file, job logs
// go to job_logs, duplicate, synchronisation and archive files to the
// duplicates and artifacts folders. A received zip waits in the data folder
// ("results-<n>.zip") until every member is filed, so a daemon killed or
// short of disk space files it at the next pass; each file is written
// under a temporary name and renamed into place.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

// Where a member of a results zip goes.
struct ResultDestination {
    enum Kind {
        StatusRecords, // read as job status records
        File,          // copied to `path`
        Unknown,       // logged and left
        Refused,       // a name that could reach outside the folders
    };
    Kind kind = Unknown;
    std::string baseName; // after the last "/", "\" or ":"
    std::int32_t job = 0; // the number at the start of the base name
    std::string path;     // for File
};

// The destination of the member stored as `storedName`.
ResultDestination resultDestinationOf(const std::string &storedName);

enum class ResultsFiling {
    Filed,      // every member filed, or logged and left
    Incomplete, // a member could not be written whole: to be filed again
    Unreadable, // no zip: put aside as "<name>.damaged"
};

// Files every member of the results zip at `zipPath`; failures are logged.
ResultsFiling ProcessAgentResults(DaemonLoopState &state, const std::string &zipPath);

// Moves a results zip just received (in the temp folder) into the data
// folder to wait there until filed, then files it; a zip filed whole is
// deleted.
void keepAndFileResults(DaemonLoopState &state, const std::string &receivedPath);
// Files the results zips that wait in the data folder, oldest first.
void fileWaitingResults(DaemonLoopState &state);

// Reads the ".status" file at `path` record by record: the first record
// of a job not seen before makes its empty outcome file, and each record
// goes to SendPipeStatus as SendLastRecordOnly says. A partial record at
// the end is logged and left out.
void walkStatusRecords(DaemonLoopState &state, const std::string &path);

} // namespace qp::daemon
