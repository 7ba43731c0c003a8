// The daemon's own log, "qpcd.log" in its data folder: one line per
// message, "<month>/<day>/<year> <hh>:<mm>:<ss>:<mmm>: (qpc): <message>" in
// local time, the file opened and closed for every line, so a line written
// is on disk whatever happens next and an administrator may move the file
// at any time. Errors also go to the system log (reportDaemonEvent).
#pragma once

#include <string>
#include <string_view>

#include "qp/time_types.h"

namespace qp::daemon {

// A formatted message longer than this is cut...
inline constexpr std::size_t kDaemonLogLongMessage = 512;
// ...to this many bytes (never inside a UTF-8 sequence) and "...".
inline constexpr std::size_t kDaemonLogCutLength = 250;

// Formats (printf rules) and appends one line. Before the folders are set
// up (InitDaemonFolders), or when the file cannot be opened, the line is
// lost.
void DaemonLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Appends `message` as one line, cut as described.
void daemonLogText(std::string_view message);

// The message as the log keeps it: cut when longer than 512 bytes.
std::string cutDaemonLogMessage(std::string_view message);
// The whole line for `message` at local time `local`, line end included.
std::string daemonLogLine(std::string_view message, const SYSTEMTIME &local);
// The local time now, from the platform's clock and zone.
SYSTEMTIME daemonLocalTime();

// Puts the current "qpcd.log" aside as
// "qpcd-backup-<MMDDYYYY>-<hh>-<mm>-<ss>.log" (local time now), or with
// "-2", "-3"... before ".log" when that name is taken: a log is never
// deleted. Gives the backup's name, or "" when there was no log or it could
// not be moved (it then stays as it is, and a line says why).
std::string rotateDaemonLog();

// An error report for the administrator: to the system log under the
// source "Quorvane Daemon", and to the daemon's log.
void reportDaemonEvent(const std::string &message);

} // namespace qp::daemon
