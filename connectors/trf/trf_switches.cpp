// Reading the connector's switches.
#include "connectors/trf/trf_switches.h"

#include <limits>

#include "base/ascii.h"
#include "base/switch_token.h"
#include "connectors/kit/switch_table.h"

namespace qp::trf {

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

std::vector<std::string> jobParameterTokens() { return connector::jobParameterTokens(); }

namespace {

// /MAXTRF's size is a signed 32-bit number compared as an unsigned one, so
// a negative value reads as a size above 2 GiB; no value (or a switch in
// its place) sets the default again.
void setMaxTrfSize(TrfSwitches &switches, std::string_view value) {
    if (!value.empty() && !isSwitchToken(value))
        switches.maxTrfSize = static_cast<std::uint32_t>(readDecimal(value));
    else
        switches.maxTrfSize = DefaultMaxTrfSize;
}

void setSleep(TrfSwitches &switches, std::string_view value) {
    if (!value.empty())
        switches.sleepMilliseconds = readDecimal(value);
}

// /GN: the target's root folder text, "_" standing for blanks.
void setRootName(TrfSwitches &switches, std::string_view value) {
    if (value.empty())
        return;
    std::string name(value);
    for (char &c : name)
        if (c == '_')
            c = ' ';
    switches.rootName = name;
}

void setMaxAttachSize(TrfSwitches &switches, std::string_view value) {
    if (!value.empty())
        switches.maxAttachSize = readDecimal(value);
}

using connector::setFlag;
using connector::SwitchSpelling;

// The flags are matched in any case, the switches with values exactly.
constexpr connector::SwitchRow<TrfSwitches> kSwitchTable[] = {
    {"/DEBUG", setFlag<&TrfSwitches::debug>, SwitchSpelling::AnyCase},
    {"/LSUB", setFlag<&TrfSwitches::listSubjects>, SwitchSpelling::AnyCase},
    {"/OLDSHELL", setFlag<&TrfSwitches::oldShell>, SwitchSpelling::AnyCase},
    {"/D244", setFlag<&TrfSwitches::vaultSource>, SwitchSpelling::AnyCase},
    {"/DEDUP", setFlag<&TrfSwitches::dedup>, SwitchSpelling::AnyCase},
    {"/MAXTRF", setMaxTrfSize, SwitchSpelling::AnyCase},
    {"/SLEEP", setSleep},
    {"/GN", setRootName},
    {"/MAXATTACHSIZE", setMaxAttachSize},
};

} // namespace

void applyTrfSwitches(TrfSwitches &switches, const std::vector<std::string> &tokens) {
    connector::applySwitchTable<TrfSwitches>(kSwitchTable, switches, tokens);
}

} // namespace qp::trf
