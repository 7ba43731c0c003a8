// The Outlook and Exchange connector's switch table.
#include "connectors/mapi/switches.h"

#include <cstdint>
#include <cstdlib>

#include "base/switch_token.h"
#include "connectors/kit/switch_table.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::exh {

namespace {

using Flag = bool ExhSwitches::*;
using Number = int ExhSwitches::*;
using Text = std::string ExhSwitches::*;

// A value for a switch whose value may itself look like a switch.
bool hasValue(std::string_view value) { return !value.empty(); }

// A value for a switch whose value is never a switch.
bool hasPlainValue(std::string_view value) { return !value.empty() && !isSwitchToken(value); }

// Decimal conversion of a value: its leading digits with a sign, 0 without;
// out-of-range values stop at the int's ends.
int numberOf(std::string_view value) {
    const std::string text(value);
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(number);
}

// Whether a text value fits its field; a longer one is refused with a line
// naming the switch (a cut folder name or path would name another one).
bool fitsField(const ExhState &state, std::string_view value) {
    if (value.size() <= kSwitchTextLimit)
        return true;
    const std::string name(state.switchName);
    com_Log("QP Error: switch %s: its value of %zu characters is longer than %zu and is not used", name.c_str(),
            value.size(), kSwitchTextLimit);
    return false;
}

template <Flag Member, bool Value = true>
void setFlag(ExhState &state, std::string_view) {
    state.switches.*Member = Value;
}

template <Number Member>
void setNumber(ExhState &state, std::string_view value) {
    if (hasValue(value))
        state.switches.*Member = numberOf(value);
}

template <Number Member>
void setPlainNumber(ExhState &state, std::string_view value) {
    if (hasPlainValue(value))
        state.switches.*Member = numberOf(value);
}

template <Text Member>
void setText(ExhState &state, std::string_view value) {
    if (hasValue(value) && fitsField(state, value))
        state.switches.*Member = value;
}

template <Text Member>
void setPlainText(ExhState &state, std::string_view value) {
    if (hasPlainValue(value) && fitsField(state, value))
        state.switches.*Member = value;
}

// /SMIME: a certificate path and, after a "|", its password, each up to
// kSmimePartLimit characters (not the common text limit: a key file's path
// alone often exceeds it).
void setSmime(ExhState &state, std::string_view value) {
    if (!hasPlainValue(value))
        return;
    const std::size_t bar = value.find('|');
    const std::size_t pathLength = bar == std::string_view::npos ? value.size() : bar;
    const std::size_t passwordLength = bar == std::string_view::npos ? 0 : value.size() - bar - 1;
    if (pathLength > kSmimePartLimit || passwordLength > kSmimePartLimit) {
        // The value holds a password: only its lengths are named.
        com_Log("QP Error: switch /SMIME: its certificate path (%zu characters) or password (%zu characters) is "
                "longer than %zu and is not used",
                pathLength, passwordLength, kSmimePartLimit);
        return;
    }
    state.switches.smime = value;
}

// A folder name with "/" between its levels.
template <Text Member>
void setFolderName(ExhState &state, std::string_view value) {
    if (!hasValue(value))
        return;
    const std::optional<std::string> escaped = escapeLevels(value);
    if (escaped && fitsField(state, *escaped))
        state.switches.*Member = *escaped;
    else if (!escaped)
        (void)fitsField(state, value);
}

// A name whose blanks the parameter list carries as "_".
template <Text Member>
void setBlankedName(ExhState &state, std::string_view value) {
    if (!hasValue(value) || !fitsField(state, value))
        return;
    std::string name(value);
    for (char &c : name)
        if (c == '_')
            c = ' ';
    state.switches.*Member = name;
}

void setCharset(ExhState &state, std::string_view value) {
    if (hasValue(value))
        setText<&ExhSwitches::charset>(state, value.substr(0, value.find(' ')));
}

// /EID: entry-id mode with a value; alone it names each item's file by its
// entry id.
void setEntryIdMode(ExhState &state, std::string_view value) {
    state.switches.eidGiven = true;
    setPlainText<&ExhSwitches::eid>(state, value);
}

void setMaxPst(ExhState &state, std::string_view value) {
    state.switches.pstSwitch = true;
    state.switches.maxPst = hasPlainValue(value) ? numberOf(value) : kDefaultMaxPstKilobytes;
}

void setDataDebug(ExhState &state, std::string_view value) {
    state.switches.mailDebug = true;
    state.switches.conDebug = true;
    setPlainText<&ExhSwitches::dataDebug>(state, value);
}

// /D226 turns the meeting duplicate database on; a value that is not a
// switch is the path of its file DSN.
void setMeetingDb(ExhState &state, std::string_view value) {
    state.switches.meetingDb = true;
    setPlainText<&ExhSwitches::d226>(state, value);
}

void setMsgFolder(ExhState &state, std::string_view value) {
    state.switches.msgFileMode = true;
    if (!hasValue(value) || !fitsField(state, value))
        return;
    state.switches.d54 = value;
    if (state.switches.d54.back() != '/')
        state.switches.d54 += '/';
}

using Row = connector::SwitchRow<ExhState>;
using S = ExhSwitches;

constexpr Row kSwitchTable[] = {
    {"/DEBUG", setFlag<&S::debug>},
    {"/HPW", setFlag<&S::hpw>},
    {"/TEV", setFlag<&S::tev>},
    {"/D254", setFlag<&S::d254>},
    {"/D208", setFlag<&S::d208>},
    {"/D217", setFlag<&S::d217>},
    {"/FAKEIT", setNumber<&S::fakeIt>},
    {"/JOBNO", setNumber<&S::jobNo>},
    {"/CHARSET", setCharset},
    {"/NMS", setFlag<&S::nms>},
    {"/FEMS", setFlag<&S::fems>},
    {"/D117", setFlag<&S::d117>},
    {"/NHS", setFlag<&S::nhs>},
    {"/D89", setFlag<&S::d89>},
    {"/OLDPST", setFlag<&S::oldPst>},
    {"/NOUNICODE", setFlag<&S::noUnicode>},
    {"/NOPRPW", setFlag<&S::noPrPw>},
    {"/PFN", setText<&S::pfn>},
    {"/OAPROXY", setText<&S::oaProxy>},
    {"/OAPROXY2", setText<&S::oaProxy2>},
    {"/AUTHHTTP", setNumber<&S::authHttp>},
    {"/MSN", setNumber<&S::msn>},
    {"/D32", setFlag<&S::d32>},
    {"/MAXPST", setMaxPst},
    {"/D294", setFlag<&S::d294>},
    {"/D51", setFlag<&S::d51>},
    {"/GAL", setText<&S::gal>},
    {"/CF", setFolderName<&S::cf>},
    {"/CAF", setFolderName<&S::caf>},
    {"/CAT", setFolderName<&S::cat>},
    {"/CAN", setFolderName<&S::can>},
    {"/CAP", setFolderName<&S::cap>},
    {"/D151", setFlag<&S::d151>},
    {"/D150", setFlag<&S::d150>},
    {"/SSTORE", setFlag<&S::sstore>},
    {"/GN", setBlankedName<&S::gn>},
    {"/SKIP", setBlankedName<&S::skip>},
    {"/NOSUBFOLD", setFlag<&S::noSubFolder>, connector::SwitchSpelling::Prefix},
    {"/D49", setNumber<&S::d49>},
    {"/D54", setMsgFolder},
    {"/QPGUI", setFlag<&S::qpGui>},
    {"/D214", setFlag<&S::d214>},
    {"/D90", setFlag<&S::d90>},
    {"/SMIME", setSmime},
    {"/D1", setFlag<&S::d1>},
    {"/D88", setFlag<&S::d88>},
    {"/D33", setFlag<&S::d33>},
    {"/D130", setFlag<&S::d130>},
    {"/D29", setFlag<&S::d29>},
    {"/D218", setFlag<&S::d218>},
    {"/DEDUP", setFlag<&S::dedup>},
    {"/SRCTAG", setFlag<&S::srcTag>},
    {"/D171", setFlag<&S::d171>},
    {"/D125", setFlag<&S::d125>},
    {"/D139", setFlag<&S::d139>},
    {"/ORWEN", setFlag<&S::orwen>},
    {"/TAVELO", setFlag<&S::tavelo>},
    {"/FAKEFULL", setFlag<&S::fakeFull>},
    {"/D120", setFlag<&S::d120>},
    {"/DELETEMSG", setFlag<&S::deleteMsg>},
    {"/UNID", setFlag<&S::unid>},
    {"/LOGUUID", setFlag<&S::logUuid>},
    {"/LSUB", setFlag<&S::lsub>},
    {"/EMPTYFOLDER", setFlag<&S::emptyFolder>},
    {"/API", setFlag<&S::api>},
    {"/D114", setFlag<&S::d114>},
    {"/MINMSGSIZE", setNumber<&S::minMsgSize>},
    {"/MAXATTACHSIZE", setNumber<&S::maxAttachSize>},
    {"/D224", setFlag<&S::d224>},
    {"/D231", setPlainNumber<&S::d231>},
    {"/D71", setFlag<&S::d71>},
    {"/VIAQP", setText<&S::viaQp>},
    {"/EID", setEntryIdMode},
    {"/RTFATTACH", setFlag<&S::rtfAttach>},
    {"/D181", setNumber<&S::d181>},
    {"/D106", setFlag<&S::d106>},
    {"/D93", setFlag<&S::d93>},
    {"/D222", setText<&S::d222>},
    {"/MAILDEBUG", setFlag<&S::mailDebug>},
    {"/CONDEBUG", setFlag<&S::conDebug>},
    {"/DATADEBUG", setDataDebug},
    {"/ODF", setPlainNumber<&S::odf>},
    {"/D174", setFlag<&S::d174>},
    {"/D190", setFlag<&S::d190>},
    {"/D210", setNumber<&S::d210>},
    {"/D219", setFlag<&S::d219>},
    {"/FAS", setFlag<&S::fas>},
    {"/D17", setFlag<&S::d17>},
    {"/D221", setFlag<&S::d221>},
    {"/D182", setFlag<&S::d182>},
    {"/D110", setFlag<&S::d110>},
    {"/D68", setFlag<&S::d68>},
    {"/D28", setFlag<&S::d28>},
    {"/D50", setFlag<&S::d50>},
    {"/NOHTML", setFlag<&S::noHtml>},
    {"/D87", setFlag<&S::d87>},
    {"/NODELETETEMP", setFlag<&S::noDeleteTemp>},
    {"/D289", setFlag<&S::d289>},
    {"/D230", setFlag<&S::d230>},
    {"/ALLDAY", setFlag<&S::allDay>},
    {"/D47", setNumber<&S::d47>},
    {"/D121", setFlag<&S::d121>},
    {"/D227", setFlag<&S::d227>},
    {"/D179", setFlag<&S::d179>},
    {"/D127", setFlag<&S::d179, false>},
    {"/D226", setMeetingDb},
};

// The .msg folder must take files; it is made when missing. A folder that
// still cannot take them leaves .msg file mode on with no folder.
void checkMsgFolder(ExhSwitches &switches) {
    if (switches.d54.empty() || switches.qpGui)
        return;
    if (com_ValidateOutputDir(switches.d54.c_str(), 1) == 1)
        return;
    (void)com_mkdir(switches.d54.c_str());
    if (com_ValidateOutputDir(switches.d54.c_str(), 1) == 1)
        return;
    com_Log("QP Warning: .msg folder %s cannot be written", switches.d54.c_str());
    switches.d54.clear();
}

} // namespace

std::optional<std::string> escapeLevels(std::string_view text) {
    std::string escaped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '/') {
            escaped += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '/') {
            escaped += '/';
            ++i;
        } else {
            escaped += '^';
        }
        if (escaped.size() >= kEscapedTextLimit)
            return std::nullopt;
    }
    return escaped;
}

void ReadSwitches(ExhState &state, const std::vector<std::string> &tokens) {
    connector::applySwitchTable<ExhState>(kSwitchTable, state, tokens);
    state.switchName = {};
    checkMsgFolder(state.switches);
}

void ReadSwitches(ExhState &state) { ReadSwitches(state, connector::jobParameterTokens()); }

} // namespace qp::exh
