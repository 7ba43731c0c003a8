// The PST connector's switches and the folder paths users give it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "connectors/pst/logon_state.h"

namespace qp::pst {

// `ReadSwitches` on the given parameter tokens: each token is compared
// exactly (the engine keeps switches upper-case) with /LSUB, /LOGUUID,
// /DEBUG, /MAXATTACHSIZE, /CHARSET, /GN, /CF, /CAF and /CAT; a switch that
// takes a value takes the next token and ignores an empty one. The value
// token is examined again as a token of its own. Texts longer than their
// fields are cut with a warning.
void ReadSwitches(PstLogonState &state, const std::vector<std::string> &tokens);

// ReadSwitches on the job's parameter list (com_GetParm).
void ReadSwitches(PstLogonState &state);

// `ToCaretPath`: a user's folder path in '^' form: each '/' becomes '^',
// except that two '/' in a row stand for one literal '/' ("Top/Sub//Name"
// gives "Top^Sub/Name"). A path longer than 1023 bytes is cut first, with
// a warning, so the result fits a folder setting; it is never longer than
// the path.
std::string ToCaretPath(std::string_view path);

} // namespace qp::pst
