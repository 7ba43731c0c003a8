// Secrets masked in the job log.
#include "engine/log/secret_masking.h"

#include "base/ascii.h"
#include "engine/job/job_parameters.h"

namespace qp::engine {

namespace {

// Decides how much of a command-line token may appear in the log, from the token itself and the
// one before it. maskParameterForLog tries its rules in order and the first that fits wins;
// maskPasswordFields serves both as the rule for ordinary tokens and as a late one for secret
// tokens.
bool containsNoCase(std::string_view text, std::string_view part) {
    return findNoCase(text, part) != std::string_view::npos;
}

// Tokens whose following value is a secret.
bool namesSecret(std::string_view previous) {
    for (std::string_view marker : {"AUTH", "PASSWORD", "GWAPPKEY", "SMIME", "MASTERUSER"})
        if (containsNoCase(previous, marker))
            return true;
    std::string upper = upperAscii(previous);
    return upper == "/D334" || upper == "/PROXYUSERPWD";
}

} // namespace

std::string maskPasswordFields(std::string_view text) {
    static constexpr std::string_view kField = "password=";
    // The search runs on the upper-case copy and the offsets are used in the original, so both
    // must have the same length.
    std::string upper = upperAscii(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t found = upper.find("PASSWORD=", pos);
        if (found == std::string::npos)
            break;
        std::size_t valueStart = found + kField.size();
        std::size_t valueEnd = text.find(';', valueStart);
        if (valueEnd == std::string_view::npos)
            valueEnd = text.size();
        out.append(text.substr(pos, valueStart - pos));
        out.append(kMaskedSecret);
        // The ";" is left for the next piece: "a;Password=x;b" becomes "a;Password=*****;b".
        pos = valueEnd;
    }
    out.append(text.substr(pos));
    return out;
}

std::string maskParameterForLog(std::string_view previous, std::string_view token) {
    if (isSwitchToken(token))
        return std::string(token);
    // namesSecret does not match /PROXY, so its scrambled value has to be caught before that test.
    if (upperAscii(previous) == "/PROXY" && !token.empty() && token[0] == '~')
        return std::string(kMaskedSecret);
    if (!namesSecret(previous))
        return maskPasswordFields(token);

    // A master-user value is the user's suffix, a blank and the master
    // password: only the part before the blank shows.
    if (containsNoCase(previous, "MASTERUSER")) {
        std::size_t blank = token.find(' ');
        return blank == std::string_view::npos ? std::string(kMaskedSecret)
                                               : std::string(token.substr(0, blank + 1)) + std::string(kMaskedSecret);
    }
    // "|" is looked for first, so in "user|a/b" the slash inside the secret does not move the cut.
    // A separator at position 0 shows nothing and falls through to the rules below.
    std::size_t separator = token.find('|');
    if (separator == std::string_view::npos)
        separator = token.find('/');
    if (separator != std::string_view::npos && separator > 0)
        return std::string(token.substr(0, separator + 1)) + std::string(kMaskedSecret);
    if (containsNoCase(token, "password="))
        return maskPasswordFields(token);
    return std::string(kMaskedSecret);
}

} // namespace qp::engine
