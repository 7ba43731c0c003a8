// The [SwitchData] section of the job control file: its lines become the
// switch text that the engine receives ("^"-separated tokens), and the
// runner takes its own switches and flags from the same tokens.
#pragma once

#include <string>
#include <string_view>

#include "base/switch_token.h"
#include "runner/runner_state.h"

namespace qp::runner {

// `AppendSwitchLine`: a line that contains "^" is appended unchanged (it
// carries its own separators). Any other line is cut into switches: each
// switch word that begins the line or follows a blank starts a switch,
// which runs to the next blank; its value is the text after that blank up
// to the next switch word that follows a blank (or the end of the line),
// with blanks and tabs trimmed at both ends. The switch is appended followed
// by "^", and a non-empty value likewise: "/MAXDLIST 500 /DEBUG" appends
// "/MAXDLIST^500^/DEBUG^".
void AppendSwitchLine(std::string_view line, std::string &switchText);

// `ReadSwitchData`: reads [SwitchData] (lines with placeholders replaced, up
// to the next line that begins with "[") into state.switchText, leaving out
// lines that begin with "/D " or "/S " (any case); appends "/QPLT^" under
// the command line's /QPLT; then sets the runner's switches from the tokens
// (applyRunnerSwitches). A missing file or section leaves the switch text
// empty and changes nothing else.
void ReadSwitchData(RunnerState &state);

// Sets the runner's flags and switches from a switch text. Flag tokens
// (/D120B, /UNDO, /TTDEBUG...) set their flag wherever they stand and are
// left out of the token list; every other token takes the next token of
// the list as its value unless that is a switch or there is none. /LTEXT
// changes the log path's ".htm" part to ".txt".
void applyRunnerSwitches(RunnerState &state, std::string_view switchText);

} // namespace qp::runner
