// Reads the engine's switches from the job parameter list into their
// settings, in two passes at job start:
//  - the flag switches, compared without regard to case with each token as
//    it is split (upper-cased when a switch, not yet trimmed), so a token
//    with a trailing blank does not match;
//  - the switches read from the stored list (upper-cased and trimmed),
//    compared exactly, in the order of the list; a switch that takes a value
//    takes the token after it. The value token is read as a switch on its
//    own too when the walk reaches it, so "/LN^/DEBUG" names the log
//    "/DEBUG" and turns debugging on.
// "Unless a switch" value forms take the next token only when it is not a
// switch (job_parameters.h), so "/DEDUP^/home/ann/md5.dat" names a file.
//
// Text settings are bounded: a value longer than kMaxSettingText is refused
// with a "QP Error:" line and the setting keeps its value.
#pragma once

#include <cstddef>
#include <string_view>

#include "engine/job/globals.h"
#include "engine/job/job_parameters.h"
#include "engine/job/switches.h"
#include "engine/log/job_log.h"

namespace qp::engine {

inline constexpr std::size_t kMaxSettingText = 255;
inline constexpr std::size_t kMaxDetachMessage = 250;

// What the switches change: the engine's settings, the log settings, the
// job-wide values and (for /ULMEX) the list itself. Problems are "QP Error:"
// lines for the caller to log.
struct SwitchTargets {
    EngineSwitches &switches;
    LogSettings &log;
    EngineGlobals &globals;
    JobParameterList &list;
    ProblemList &problems;
};

// The flag switches: sets the flag when `asSplit` is one of them. True when
// it matched.
bool applyFlagSwitch(EngineSwitches &switches, std::string_view asSplit);

// The switches read from the stored list, walked from the first token to
// the last (tokens added during the walk are walked too).
void readListSwitches(SwitchTargets &targets);

// After com_UpdateParams: only /D318, /PROXY and /QPLT are read again;
// settings the new list no longer names keep their values.
void rereadUpdatedSwitches(SwitchTargets &targets);

// The leading decimal number of a value: leading blanks and a sign allowed,
// the rest ignored, 0 when there are no digits; kept within 64 bits.
long long readSwitchNumber(std::string_view value);

} // namespace qp::engine
