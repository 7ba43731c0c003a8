// The Transport File connector's switches, read from the job's parameter
// list (com_GetParm) at every real logon and every GetLogonParameters call.
// A setting once made stays for the life of the loaded library: reading
// again changes only what the parameters name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/switch_token.h"

namespace qp::trf {

// The split size when /MAXTRF names none.
inline constexpr std::uint64_t DefaultMaxTrfSize = 3100000000ull;
inline constexpr int DefaultMaxAttachSize = 9999999;

struct TrfSwitches {
    bool debug = false;                           // /DEBUG: the connector's "debug: " lines
    bool listSubjects = false;                    // /LSUB: one line per item read
    bool oldShell = false;                        // /OLDSHELL: the viewer opens files through the shell
    bool vaultSource = false;                     // /D244: the logon is refused
    bool dedup = false;                           // /DEDUP: items recorded as migrated (interrupted_item.h)
    std::uint64_t maxTrfSize = DefaultMaxTrfSize; // /MAXTRF: split above this many bytes
    int sleepMilliseconds = 0;                    // /SLEEP: wait before each item stored; below 1 none
    std::optional<std::string> rootName;          // /GN: the target's root folder text, "_" made blanks
    int maxAttachSize = DefaultMaxAttachSize;     // /MAXATTACHSIZE
};

// Applies the switches found in `tokens` (the job's parameter list in
// order) to `switches`.
void applyTrfSwitches(TrfSwitches &switches, const std::vector<std::string> &tokens);

// The job's parameter list, read through com_GetParm.
std::vector<std::string> jobParameterTokens();

// A decimal number as the C library's atoi reads it (leading blanks, a
// sign, digits; anything else ends it; no digits give 0), kept within the
// signed 32-bit range.
int readDecimal(std::string_view text);

} // namespace qp::trf
