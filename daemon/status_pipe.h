// The console's view of the jobs: every job status record the agents send
// back becomes one 1604-byte PipeStatusRecord, written to the status
// socket "qpcd-status.sock" in the daemon's data folder (LogToPipe) or
// appended to "pipe.dat" there. docs/daemon.md describes the record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "daemon/daemon_loop_state.h"

namespace qp::daemon {

inline constexpr std::size_t kPipeStatusRecordSize = 1604;
inline constexpr std::size_t kJobStatusRecordSize = 660;
inline constexpr const char *kStatusPipeFileName = "pipe.dat";
inline constexpr const char *kStatusSocketName = "qpcd-status.sock";

using PipeStatusBytes = std::array<std::uint8_t, kPipeStatusRecordSize>;

// The pipe record for the 660 bytes of a job status record, field by field.
PipeStatusBytes pipeStatusRecordOf(const std::uint8_t *statusRecord);

// Opens the socket or the file; logs what it did. On failure nothing is
// kept open and each later write logs its error.
void OpenStatusPipe(DaemonLoopState &state);
// Writes the pipe record of one job status record (660 bytes) and logs it.
void SendPipeStatus(DaemonLoopState &state, const std::uint8_t *statusRecord);
// Closes the pipe when it is open.
void CloseStatusPipe(DaemonLoopState &state);

} // namespace qp::daemon
