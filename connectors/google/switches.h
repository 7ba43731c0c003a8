// ReadSwitches: the Google connector's switches as one table of the kit's
// SwitchRow, and ScrambleProxyText, which gives a "~"-scrambled /PROXY
// value back in clear.
//
// A switch is a parameter equal, byte for byte, to a row's name (the
// engine upper-cases switches). A switch with a value takes the parameter
// after it, which is examined as a switch in its turn. The value syntaxes:
// text (taken when not empty, whatever it begins with), number (its leading
// digits after blanks and a sign, 0 without), pair (cut at the first "|"
// into two globals), list (up to four items separated by "/", "," or ";"),
// digit ("1" or "2"), and "no slash" rows, which ignore a value that is
// itself a switch (base/switch_token.h). A value longer than its global
// is refused with one "QP Error:" line naming the switch, never the value.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/google/google_switches.h"
#include "connectors/kit/switch_table.h"

namespace qp::google {

struct SwitchTarget {
    GoogleSwitches &switches;
    std::string_view switchName; // the row being applied
};

std::span<const connector::SwitchRow<SwitchTarget>> switchTable();

// The switches' defaults: the struct's, with the service account of the
// GoogleServiceAccount setting (empty: none is built in).
GoogleSwitches defaultSwitches();

// Applies the table to the tokens in order.
void ReadSwitches(GoogleSwitches &switches, const std::vector<std::string> &tokens);
// The same on the job's parameter list (com_GetParm).
void ReadSwitches(GoogleSwitches &switches);

// Mode 2 rewrites a "~"-scrambled text in place as its clear text (the
// reverse of the engine's encrypt2, ending at a decoded byte 0); other
// modes and texts without "~" leave it unchanged.
void ScrambleProxyText(int mode, std::string &text);

} // namespace qp::google
