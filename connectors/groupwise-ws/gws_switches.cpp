// The connector's switch table.
#include "connectors/groupwise-ws/gws_switches.h"

#include <cstdlib>
#include <string_view>

namespace qp::gws {

namespace {

using connector::setFlag;
using connector::SwitchRow;
using connector::SwitchSpelling;
using S = GwsSwitches;

// A value is the next token, whatever it is, when there is one.
template <std::string S::*Member>
void text(S &s, std::string_view value) {
    // An empty value keeps the default, so /GN without a name leaves "root".
    if (!value.empty())
        s.*Member = value;
}

// The member's type is a parameter because the table fills both int and long long members; atoll
// reads the wider one and the cast fits it to the member.
template <typename Number, Number S::*Member>
void number(S &s, std::string_view value) {
    // The copy into a string supplies the terminator atoll needs, which a string_view does not
    // promise. A value that does not start with a number gives 0, not the default: "/D70 x" sets
    // the mask to 0, not 3.
    if (!value.empty())
        s.*Member = static_cast<Number>(std::atoll(std::string(value).c_str()));
}

void dataDebug(S &s, std::string_view value) {
    // The three flags are set before the value is looked at, so "/DATADEBUG /D127" turns on all
    // three and leaves the name empty.
    s.mailDebug = s.calDebug = s.conDebug = true;
    if (!value.empty() && value.front() != '/')
        s.dataDebugName = value;
}

void fakeServer(S &s, std::string_view) { s.fakeServer = s.calTest = true; }

// A new switch needs its member in GwsSwitches and a row here. The member's type decides the
// handler: setFlag for a bool, text for a string, number for an integer.
constexpr SwitchRow<S> kTable[] = {
    {"/HPW", setFlag<&S::hidePassword>},
    {"/LOGUUID", setFlag<&S::logUuid>},
    {"/MAILRULES", setFlag<&S::mailRules>},
    {"/DEBUG", setFlag<&S::debug>},
    {"/CURLDEBUG", setFlag<&S::curlDebug>},
    {"/D127", setFlag<&S::recurrenceSeries>},
    {"/D331", setFlag<&S::plainTypography>},
    {"/D114", setFlag<&S::folderStructureOnly>},
    {"/LSUB", setFlag<&S::logSubjects>},
    {"/MAILDEBUG", setFlag<&S::mailDebug>},
    {"/CALDEBUG", setFlag<&S::calDebug>},
    {"/CONDEBUG", setFlag<&S::conDebug>},
    {"/DATADEBUG", dataDebug},
    {"/CALTEST", setFlag<&S::calTest>},
    {"/FAKESERVER", fakeServer},
    {"/TRUSTED", setFlag<&S::trusted>},
    {"/GWAPPKEY", text<&S::appKeyPath>},
    {"/D300", setFlag<&S::resourceMailboxCalendar>},
    {"/D332", setFlag<&S::anyCalendarContainer>},
    {"/D276", setFlag<&S::frequentContacts>, SwitchSpelling::PrefixAnyCase},
    {"/D70", number<int, &S::SharedFolderMask>},
    {"/D327", text<&S::failedIdsPath>},
    {"/D328", setFlag<&S::retryFailedIds>},
    {"/MAXATTACHSIZE", number<long long, &S::maxAttachSize>},
    {"/GWMAXATTACHSIZE", number<long long, &S::gwMaxAttachKb>},
    {"/D340", number<int, &S::NoEndRecurrenceDays>},
    {"/GN", text<&S::rootFolderName>},
    {"/GWCF", text<&S::ContactsFolderName>},
    {"/GWCAF", text<&S::CalendarFolderName>},
    {"/GWTF", text<&S::TasksFolderName>},
    {"/D159", text<&S::OrganizerIdentity>},
};

} // namespace

// The span refers to the constant table itself, which has static storage, so callers may keep it.
std::span<const SwitchRow<GwsSwitches>> gwsSwitchTable() { return kTable; }

GwsSwitches ReadGwsSwitches(const std::vector<std::string> &tokens) {
    GwsSwitches switches;
    connector::applySwitchTable<GwsSwitches>(kTable, switches, tokens);
    return switches;
}

// The token list may be a temporary: text values are assigned to std::string members, which hold
// their own copies.
GwsSwitches ReadGwsSwitches() { return ReadGwsSwitches(connector::jobParameterTokens()); }

} // namespace qp::gws
