// Reading the job's switches through the engine.
#include "connectors/kit/job_switches.h"

#include "base/switch_token.h"
#include "connectors/kit/switch_table.h"
#include "qp/com_job.h"

namespace qp::connector {

// Each reader here walks the engine's parameter list from index 0 until com_GetParm stops
// returning 1, and keeps nothing between calls, so a later call sees the list as it is then. Names
// are compared exactly, case included. splitAt reads no list; it only cuts a text in two.
bool jobHasSwitch(std::string_view name) {
    char token[1024]; // com_GetParm's buffer size
    for (int i = 0; com_GetParm(i, token) == 1; ++i)
        if (name == token)
            return true;
    return false;
}

std::vector<std::string> jobParameterTokens() {
    std::vector<std::string> tokens;
    char token[1024]; // com_GetParm's buffer size
    for (int i = 0; com_GetParm(i, token) == 1; ++i)
        tokens.emplace_back(token);
    return tokens;
}

std::optional<std::string> jobSwitchValue(std::string_view name) {
    char token[1024]; // com_GetParm's buffer size
    for (int i = 0; com_GetParm(i, token) == 1; ++i) {
        if (name != token)
            continue;
        // This read overwrites the switch's own token, which is harmless because both branches
        // return.
        if (com_GetParm(i + 1, token) != 1 || isSwitchToken(token))
            return std::string();
        return std::string(token);
    }
    return std::nullopt;
}

std::pair<std::string, std::optional<std::string>> splitAt(std::string_view text, char separator, char fallback) {
    std::size_t at = text.find(separator);
    // The fallback counts only when the separator occurs nowhere: with '=' and ':', "a:b=c" gives
    // "a:b" and "c".
    if (at == std::string_view::npos)
        at = text.find(fallback);
    if (at == std::string_view::npos)
        return {std::string(text), std::nullopt};
    return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

} // namespace qp::connector
