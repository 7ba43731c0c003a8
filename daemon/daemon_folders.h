// The daemon's folders: "qpcd/" in the data folder with its queues, results,
// logs and its own temporary folder, all for the daemon's user only (mode
// 0700). Whoever can write a queue can queue jobs, kills and uploads, and
// the fixed names of the daemon's working files ("qpcd.cfg",
// "tempfile.zip") in a shared temporary folder would let another user plant
// a link the daemon writes through; so the temporary folder is "qpcd/tmp/".
#pragma once

#include <string>

#include "base/result.h"

namespace qp::daemon {

// Every text ends in "/".
struct DaemonFolders {
    std::string data;       // <data folder>qpcd/: qpcd.log, qpcd.ini, qpcd.pid, the upload slots, pipe.dat
    std::string stdJobs;    // queue of standard jobs
    std::string hipriJobs;  // queue of high-priority jobs
    std::string jobResults; // job outcome files, "<job>.out"
    std::string jobLogs;    // job logs the agents return
    std::string agentLogs;  // agent logs
    std::string duplicates; // made; the daemon puts nothing there
    std::string artifacts;  // made; the daemon puts nothing there
    std::string temp;       // the daemon's working files
    bool ready = false;     // set up by InitDaemonFolders
};

// The daemon's folders in this process.
DaemonFolders &daemonFolders();

// The first call in a process makes the folders (the data folder when
// missing, then "qpcd/" and each sub-folder, one level at a time, mode
// 0700; existing ones are brought to 0700); every call then rotates the log
// (rotateDaemonLog) unless `rotateLog` is false. Fails, naming the folder and the reason, when a folder
// cannot be made or made private; the daemon does not start then.
Status InitDaemonFolders(bool rotateLog = true);

// Forgets the folders, so that the next InitDaemonFolders makes them anew
// (tests that change the data folder).
void forgetDaemonFolders();

} // namespace qp::daemon
