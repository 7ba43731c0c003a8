// Points at which a test may have the daemon killed, to show that a kill at
// that moment loses and doubles nothing. $QP_TEST_KILL_POINT names one
// point and, after a ":", the how-manyeth time through it (1 when not
// given); the daemon then sends itself SIGKILL there. Without the variable
// a point costs one comparison; builds without tests answer no variable.
#pragma once

namespace qp::daemon {

// A slot's copy is written and closed, not yet renamed into place.
inline constexpr const char *kKillPointSlotCopied = "slot-copied";
// A dupfile's first member is in the slot's copy, the others not yet.
inline constexpr const char *kKillPointUnzipToZip = "unzip-to-zip";
// The job is in its slot; its queue file is not yet renamed.
inline constexpr const char *kKillPointJobPlaced = "job-placed";

// A results zip is kept in the data folder, not yet filed.
inline constexpr const char *kKillPointResultsKept = "results-kept";
// A results zip is filed whole, not yet deleted.
inline constexpr const char *kKillPointResultsFiled = "results-filed";
// A slot zip is sent; the agent has it, the slot is not yet deleted.
inline constexpr const char *kKillPointSlotSent = "slot-sent";

// A kill job has its answer from the hosts; its outcome is not yet written.
inline constexpr const char *kKillPointKillAnswered = "kill-answered";
// Cancelled jobs' files are deleted and their numbers listed; the slots do
// not carry the list yet and the requests are still there.
inline constexpr const char *kKillPointCancelListed = "cancel-listed";

void killPoint(const char *name);

} // namespace qp::daemon
