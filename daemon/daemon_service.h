// qpcd as a program: its command line, installing and removing its systemd
// unit, and the run in the foreground as the unit starts it, until SIGTERM
// or SIGINT sets the stop event. Exit codes: 0 for success, for a unit that
// is already installed, for the usage text and for a stop on a signal; 1 for
// a real failure (a daemon that cannot start or stops on an error, a failed
// install or removal), so that systemd's Restart=on-failure sees it.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace qp::platform {
class StopEvent;
}

namespace qp::daemon {

inline constexpr const char *kServiceName = "Quorvane Daemon";
inline constexpr const char *kServiceDisplayName = "Quorvane Console Daemon v3";
inline constexpr const char *kServiceDescription = "Background process for Quorvane Console";
inline constexpr const char *kUnitFileName = "quorvane-daemon.service";
inline constexpr const char *kPidFileName = "qpcd.pid";

// The program: `arguments` without the program's name. Prints to standard
// output; returns the exit code.
int runQpcd(const std::vector<std::string> &arguments);

// The folder the unit goes into: $QP_UNIT_DIR, else /etc/systemd/system/
// (ending in "/").
std::string unitFolder();
// The unit's text for the program at `programPath`.
std::string unitFileText(const std::string &programPath);

// Writes the unit. Each result message (printed or shown in a message box
// when `interactive`, and logged) goes through `report`. 0 or 1 as the exit
// code.
int InstallDaemonService(bool interactive);
// Stops a running daemon of this data folder (SIGTERM to the process in
// "qpcd.pid", up to 30 s) and deletes the unit.
int RemoveDaemonService();

// The service: sets up, takes the lock on "qpcd.pid", runs until `stop` is
// set, and ends. The exit code.
int DaemonServiceMain(platform::StopEvent &stop);

} // namespace qp::daemon
