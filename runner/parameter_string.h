// The `JobParameterString` the runner hands to the engine: "^"-separated
// tokens in a fixed order (job number, log path, the [SwitchData] tokens,
// the runner's fixed switches, the per-user state files the command line
// selects, /DEBUG), and the step that builds it and starts the engine.
#pragma once

#include <string>

#include "runner/runner_state.h"

namespace qp::runner {

// The per-user state file texts ("switch^path^"), all in the job folder and
// named after the command line's user name; empty when not wanted.
// `DupFile`: "/DEDUP^<job folder><user>.dup^" (/DUPSW).
std::string dupFileText(const RunnerState &state);
// `SyncStateFile`: "/D280^", "/D120^", "/D303^" or "/D257^" (the last of
// these, in this order, whose "B" flag [SwitchData] holds) with
// "<job folder><user>.syn^" (/SYNSW); empty without such a flag.
std::string syncStateFileText(const RunnerState &state);
// `ThreadFile`: "/D320^<job folder><user>.thr^" (/THRSW and /D320B).
std::string threadFileText(const RunnerState &state);
// `FailedIdsFile`: "/D327^<job folder><user>.err^" (/ERRSW and /D327B).
std::string failedIdsFileText(const RunnerState &state);

// The parameter string from the state's job number, log path, switch text,
// job folder and selectors: "^/JOBNO^<n>^/LN^<log>^<switch text>/LTEXT^
// /D254^/QPC^" and then the state files and "/DEBUG^" where selected.
std::string jobParameterString(const RunnerState &state);

// The path of the `InProgressFile`: "<job folder><n>.inprogress", or in the
// temp folder under /QP12.
std::string inProgressFilePath(const RunnerState &state);

// `BuildParameterString`: reads [SwitchData] (setting the runner's own
// switches), settles the job folder from the log path, writes the
// `InProgressFile` (the process id; skipped silently when it cannot be
// created), builds the parameter string and starts the engine with
// com_Initialize (system folder, temp folder, parameter string, program
// folder). From then on the runner's lines reach the job log.
void BuildParameterString(RunnerState &state);

} // namespace qp::runner
