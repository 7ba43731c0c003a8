// The job's parameter list (`JobParameterList`): the tokens of the
// "^"-separated parameter string the runner hands to com_Initialize, in
// order, at most 100. Connectors read it back token by token (com_GetParm)
// and the engine reads its own switches from it.
//
// A token is a switch when it begins with "/" followed by a letter and holds
// no second "/" before its first "=" or ":" ("/DEBUG", "/D251", "/LN"), so
// a path such as "/home/ann/box.trf" stays a value. Only switches are
// upper-cased. Every token is percent-decoded ("%41" is "A") except the
// value tokens after "/PROXY", "/EAA" and "/FILTER", and trimmed of blanks,
// tabs, CR and LF at both ends.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/switch_token.h"

namespace qp::engine {

inline constexpr std::size_t kMaxJobParameters = 100;
// Longest stored token: a 1024-byte slot (com_Initialize), or 512 bytes
// when com_UpdateParams rebuilds the list from a string of at most 2047.
inline constexpr std::size_t kMaxTokenLength = 1023;
inline constexpr std::size_t kMaxUpdateTokenLength = 511;
inline constexpr std::size_t kMaxUpdateStringLength = 2047;

// Lines the caller logs once the job log is open ("QP Error: ..."); they
// never quote a token, which may be a password.
using ProblemList = std::vector<std::string>;

struct JobParameterList {
    std::vector<std::string> tokens;
};

// "%" followed by two hex digits becomes that byte; anything else is kept as
// it stands (a "%" without two hex digits stays). A decoded NUL ends the text.
std::string percentDecode(std::string_view text);

// Blanks, tabs, CR and LF removed at both ends.
std::string_view trimParameter(std::string_view text);

// `AddJobParameter`: appends one token, percent-decoded unless `noDecode`,
// then trimmed. Tokens beyond the 100th are dropped silently. A token longer
// than `limit` is refused: the list is unchanged and a "QP Error:" line
// (naming its position, not its text) goes to `problems`. True when stored.
bool AddJobParameter(JobParameterList &list, std::string_view token, bool noDecode, ProblemList &problems,
                     std::size_t limit = kMaxTokenLength);

// Builds the list from a parameter string: splits at every "^" (no empty
// tokens), upper-cases switches, keeps the no-decode rule, and stores each
// token with AddJobParameter. `onToken` sees each token that is stored or
// refused as it was split (upper-cased when a switch, not yet decoded or
// trimmed); the splitting stops once the list holds 100 tokens.
void buildJobParameterList(JobParameterList &list, std::string_view text, std::size_t tokenLimit, ProblemList &problems,
                           const std::function<void(std::string_view asSplit)> &onToken = {});

// com_GetParm: token n with trailing blanks, tabs, CR and LF removed and
// "Not Applicable" (any case) read as "/NotApplicable"; nothing when there
// is no token n.
std::optional<std::string> getJobParameter(const JobParameterList &list, int n);

} // namespace qp::engine
