// Reading the job's switches through the engine.
#include "connectors/reader_kit/job_switches.h"

#include "qp/com_job.h"

namespace qp::connector {

bool jobHasSwitch(std::string_view name) {
    char token[1024];  // com_GetParm's buffer size
    for (int i = 0; com_GetParm(i, token) == 1; ++i)
        if (name == token)
            return true;
    return false;
}

namespace {

// Tells a switch from a value that is a path: a second slash before any "=" or ":" makes it a
// path. "/home/user" is a value, "/OUT=/tmp/x" a switch, as only "OUT" is searched; "/tmp" counts
// as a switch.
bool isSwitchToken(std::string_view token) {
    if (token.size() < 2 || token[0] != '/')
        return false;
    char letter = token[1];
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')))
        return false;
    std::size_t end = token.find_first_of("=:");
    return token.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1).find('/') ==
           std::string_view::npos;
}

} // namespace

// No value means the switch is absent; an empty string means it is there with no value after it.
// The first occurrence decides.
std::optional<std::string> jobSwitchValue(std::string_view name) {
    char token[1024];  // com_GetParm's buffer size
    for (int i = 0; com_GetParm(i, token) == 1; ++i) {
        if (name != token)
            continue;
        // This overwrites the token just matched, which is harmless because both paths return.
        if (com_GetParm(i + 1, token) != 1 || isSwitchToken(token))
            return std::string();
        return std::string(token);
    }
    return std::nullopt;
}

} // namespace qp::connector
