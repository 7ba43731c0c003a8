// Reading the connector's switches.
#include "connectors/trf/trf_switches.h"

#include <limits>

#include "platform/ascii.h"
#include "qp/com_job.h"

namespace qp::trf {

bool isSwitchToken(std::string_view token) {
    if (token.size() < 2 || token[0] != '/' || !((token[1] >= 'A' && token[1] <= 'Z') || (token[1] >= 'a' && token[1] <= 'z')))
        return false;
    std::size_t end = token.find_first_of("=:");
    std::string_view head = token.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    return head.find('/') == std::string_view::npos;
}

int readDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > std::numeric_limits<int>::max() + 1ll)
            value = std::numeric_limits<int>::max() + 1ll;
    }
    if (negative)
        return static_cast<int>(-value);
    return static_cast<int>(std::min<long long>(value, std::numeric_limits<int>::max()));
}

std::vector<std::string> jobParameterTokens() {
    std::vector<std::string> tokens;
    char token[1024];  // com_GetParm's buffer size
    for (int i = 0; com_GetParm(i, token) == 1; ++i)
        tokens.emplace_back(token);
    return tokens;
}

void applyTrfSwitches(TrfSwitches &switches, const std::vector<std::string> &tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string &token = tokens[i];
        const std::string *next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
        bool hasValue = next && !next->empty();
        if (equalsNoCase(token, "/DEBUG")) {
            switches.debug = true;
        } else if (equalsNoCase(token, "/LSUB")) {
            switches.listSubjects = true;
        } else if (equalsNoCase(token, "/OLDSHELL")) {
            switches.oldShell = true;
        } else if (equalsNoCase(token, "/D244")) {
            switches.vaultSource = true;
        } else if (equalsNoCase(token, "/MAXTRF")) {
            // The size is a signed 32-bit number compared as an unsigned
            // one, so a negative value reads as a size above 2 GiB.
            if (hasValue && !isSwitchToken(*next))
                switches.maxTrfSize = static_cast<std::uint32_t>(readDecimal(*next));
            else
                switches.maxTrfSize = DefaultMaxTrfSize;
        } else if (token == "/SLEEP") {
            if (hasValue)
                switches.sleepMilliseconds = readDecimal(*next);
        } else if (token == "/GN") {
            if (hasValue) {
                std::string name = *next;
                for (char &c : name)
                    if (c == '_')
                        c = ' ';
                switches.rootName = name;
            }
        } else if (token == "/MAXATTACHSIZE") {
            if (hasValue)
                switches.maxAttachSize = readDecimal(*next);
        }
    }
}

} // namespace qp::trf
