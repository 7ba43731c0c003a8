// The connector's switch table.
#include "connectors/zoho/zoho_switches.h"

#include <charconv>

namespace qp::zoho {

namespace {

using connector::setFlag;
using connector::SwitchRow;
using S = ZohoSwitches;

// Binds each switch name to a small setter and applies that table to a list of tokens. The setters
// write straight into the caller's ZohoSwitches, so a switch that does not appear leaves its field
// as it was.
void dataDebug(S &s, std::string_view) { s.calDebug = s.contactDebug = s.mailDebug = true; }

// A number: its leading decimal digits; a value without any leaves the
// limit as it was.
void maxAttachSize(S &s, std::string_view value) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // "500KB" gives 500, since parsing stops at the first non-digit. A number too large for an int
    // reports an error, and the earlier limit stays.
    if (error == std::errc() && end != value.data())
        s.maxAttachSize = number;
}

void groupFolder(S &s, std::string_view value) {
    // An empty value keeps the folder name set before.
    if (!value.empty())
        s.groupFolder = value;
}

constexpr SwitchRow<S> kTable[] = {
    {"/DEBUG", setFlag<&S::debug>},
    {"/LSUB", setFlag<&S::lsub>},
    {"/CURLDEBUG", setFlag<&S::curlDebug>},
    {"/CALDEBUG", setFlag<&S::calDebug>},
    {"/CONTACTDEBUG", setFlag<&S::contactDebug>},
    {"/MAILDEBUG", setFlag<&S::mailDebug>},
    {"/DATADEBUG", dataDebug},
    {"/MAXATTACHSIZE", maxAttachSize},
    {"/GN", groupFolder},
};

} // namespace

std::span<const SwitchRow<S>> zohoSwitchTable() { return kTable; }

void ReadZohoSwitches(S &switches, const std::vector<std::string> &tokens) {
    connector::applySwitchTable(zohoSwitchTable(), switches, tokens);
}

void ReadZohoSwitches(S &switches) { ReadZohoSwitches(switches, connector::jobParameterTokens()); }

} // namespace qp::zoho
