// How the runner reports a job's progress: the JobStatusRecord it keeps in
// memory and appends to the job's status file at every progress step (or,
// in monitor mode, sends to the console's monitor socket as a
// MonitorStatusRecord), and the StatusCallback through which the engine and
// the connectors report items, keep-alives and file-transfer progress.
//
// Item reports and folder reports write the record only at every fourth
// status event (one counter shared by both callbacks and the email driver's
// folder steps); keep-alives, transfer updates, logons, phase changes and
// the job end write at once.
#pragma once

#include <cstdint>
#include <string>

#include "qp/connector.h"
#include "runner/runner_state.h"

namespace qp::runner {

// The monitor window's title: "Migration Monitor", or "Migration Monitor
// <n>" with a nonzero instance number. The socket has this name in the
// data folder.
std::string monitorWindowTitle(int instanceNumber);

// Monitor mode at start: logs "Searching for <title>" and connects to the
// monitor socket. False after logging "Unable to locate parent window"
// when there is none (the job then ends at once).
bool FindMonitorWindow(RunnerState &state);

// Resets the status record for the job or a data type (every field 0 but
// the reserved word at byte 312) and fills in the runner's process id. The
// job-wide kilobyte total and the write counter are kept.
void resetStatus(RunnerState &state);

// `WriteSlot`: fills in the job number, the host text and the processor
// load (sampled at most once a second; records closer together repeat the
// last sample), then appends the record to the status file with the time of the
// write (UTC) in one write (the file stays open from its first record:
// runner/status_file.h), or in monitor mode sends the monitor record (a monitor that
// has gone away is not reported). Returns 1 when written or sent; 0 when
// the status file cannot be opened or written (the next write tries again).
int WriteSlot(RunnerState &state);

// Seconds since the runner started (0 when the clock stands before it).
std::int32_t elapsedSeconds(const RunnerState &state);

// One status event: every fourth one writes the record (the counter goes
// back to 0 when it writes).
void countStatusEvent(RunnerState &state);

// `SetStatusSourceText`: the status record's source text "<database>/<user>"
// (or whichever of the two is not empty; one final "/" removed), cut to 255
// bytes. Returns 1 when the text is not empty, else 0.
int SetStatusSourceText(RunnerState &state, const std::string &database, const std::string &user);

// Whether the writer answered 1235 (the target takes no more items) during
// the folder being converted, or else the last one (the engine's global
// slot 22). The job ends there, whether or not the reader stopped the
// folder itself.
bool targetStoppedTakingItems();

// The StatusCallback's work on the given state (the callback below passes
// the runner's one state). `text` NULL counts as an item report.
int reportStatus(RunnerState &state, MessageRecord *record, const char *text, int reason, int *out1, int *out2,
                 int *stop);

// `StatusCallback` as the engine and the connectors call it (the connector
// contract's callback of that name). Sets *out1, *out2 and *stop to 0 (the
// runner asks a reader to stop only after an item not written when the
// work folder can take no file or the target takes no more items) and
// counts the call:
//  - "keepalive": writes the record;
//  - "ftp start": sets the counts and action aside, action 20;
//    "ftp update:<n>:<m>": mailbox count n, message count m, writes (only n
//    without the second number, no write); "ftp finish": restores and writes;
//  - "MailboxMessageCount" and "Beginning message download": ignored;
//  - anything else is an item: elapsed time, the item's size from the
//    engine into the kilobyte total and the data rate, the count of its
//    StatusReason (0 written, with its attachments; 1 duplicate; 2 out of
//    range; others skipped), and a status event. The job's totals count
//    the items written and those reported as not written (failed).
// Always returns 0.
int StatusCallback(MessageRecord *record, char *text, int reason, int *out1, int *out2, int *stop);

} // namespace qp::runner
