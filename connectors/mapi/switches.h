// The Outlook and Exchange connector's switches: the one table that reads
// them from the job's parameter list, and the "/" escaping of folder names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/mapi/exh_state.h"

namespace qp::exh {

// The most bytes an escaped text may have (it stays under this).
inline constexpr std::size_t kEscapedTextLimit = 1024;

// A folder path as the user writes it, with MAPI's level separator: every
// single "/" becomes "^", every "//" one "/". nullopt when the result
// would not stay under kEscapedTextLimit bytes.
std::optional<std::string> escapeLevels(std::string_view text);

// Applies the switch table to the parameter tokens, in list order: each
// token is compared exactly with every switch name ("/NOSUBFOLD" as the
// beginning of a token). A switch with a value takes the next token when
// there is one and it is not empty; the switches whose value is never a
// switch (/MAXPST, /SMIME, /EID, /DATADEBUG, /ODF, /D226, /D231) ignore a
// next token that is a switch. A value token is also compared with the
// switch names in its own turn. A text value longer than its field is
// refused with a "QP Error:" line naming the switch and keeps the default.
// Then the /D54 folder is tested for writing and made when missing (unless
// /QPGUI); when it still cannot be written it becomes "" and .msg file mode
// stays on.
void ReadSwitches(ExhState &state, const std::vector<std::string> &tokens);

// ReadSwitches on the job's parameter list (com_GetParm).
void ReadSwitches(ExhState &state);

} // namespace qp::exh
