// The job's parameter list.
#include "engine/job/job_parameters.h"

#include <cctype>

#include "base/ascii.h"
#include "engine/services/escapes.h"

namespace qp::engine {

namespace {

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Switches whose following value tokens are stored as given (not
// percent-decoded) until the next switch.
bool startsUndecodedValues(std::string_view upperSwitch) {
    // Compares exactly, so the switch must already be in upper case.
    return upperSwitch == "/PROXY" || upperSwitch == "/EAA" || upperSwitch == "/FILTER";
}

} // namespace

std::string percentDecode(std::string_view text) {
    std::string out = decodeHexEscapes(text, '%');
    // A decoded NUL ends the token, as it ends the C text the connectors read.
    std::size_t nul = out.find('\0');
    if (nul != std::string::npos)
        out.resize(nul);
    return out;
}

// The result is a view into the caller's text and must not outlive it. A text of blanks only
// becomes empty.
std::string_view trimParameter(std::string_view text) {
    while (!text.empty() && isTrimmed(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back()))
        text.remove_suffix(1);
    return text;
}

// False means the token was not stored: silently when the list is full, with a problem entry when
// the token is too long.
bool AddJobParameter(JobParameterList &list, std::string_view token, bool noDecode, ProblemList &problems,
                     std::size_t limit) {
    if (list.tokens.size() >= kMaxJobParameters)
        return false;
    std::string stored = noDecode ? std::string(token) : percentDecode(token);
    // The length is measured after decoding but before trimming, so "%20abc" counts as 4
    // characters.
    if (stored.size() > limit) {
        // The number is the place the token would have taken, counted from 1; the next accepted
        // token gets that place.
        problems.push_back("QP Error: job parameter " + std::to_string(list.tokens.size() + 1) + " is " +
                           std::to_string(stored.size()) + " characters long, more than the " + std::to_string(limit) +
                           " allowed; it is ignored");
        return false;
    }
    list.tokens.emplace_back(trimParameter(stored));
    return true;
}

void buildJobParameterList(JobParameterList &list, std::string_view text, std::size_t tokenLimit, ProblemList &problems,
                           const std::function<void(std::string_view asSplit)> &onToken) {
    bool noDecode = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('^', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view raw = text.substr(pos, end - pos);
        pos = end + 1;
        // Empty pieces take no place in the list: "/A^^b" gives two tokens.
        if (raw.empty())
            continue;
        // Stops before onToken, so the callback hears of no token that a full list would turn
        // away.
        if (list.tokens.size() >= kMaxJobParameters)
            break;
        std::string token(raw);
        // Values keep their case, and each switch sets the decoding anew: in "/PROXY^a%41^/X^a%41"
        // the first value stays "a%41" and the second becomes "aA".
        if (isSwitchToken(token)) {
            token = upperAscii(token);
            noDecode = startsUndecodedValues(token);
        }
        // The callback gets the token before decoding, trimming and the length test, so it also
        // sees one that is then refused as too long.
        if (onToken)
            onToken(token);
        (void)AddJobParameter(list, token, noDecode, problems, tokenLimit);
    }
}

std::optional<std::string> getJobParameter(const JobParameterList &list, int n) {
    // Here n counts from 0, unlike the numbers in the problem texts.
    if (n < 0 || static_cast<std::size_t>(n) >= list.tokens.size())
        return std::nullopt;
    std::string_view token = list.tokens[static_cast<std::size_t>(n)];
    while (!token.empty() && isTrimmed(token.back()))
        token.remove_suffix(1);
    // The placeholder text, in any case, is returned in the form of a switch; the stored token
    // stays as it was.
    if (equalsNoCase(token, "Not Applicable"))
        return std::string("/NotApplicable");
    return std::string(token);
}

} // namespace qp::engine
