// The Outlook Express connector's switch table.
#include "connectors/qpole/switches.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/switch_token.h"
#include "base/text_buffer.h"
#include "connectors/kit/switch_table.h"
#include "qp/com_job.h"

namespace qp::qpole {

namespace {

// The message delimiter of this connector's mail files, which the builder
// escapes in copied body lines and the parser looks for.
constexpr const char *kMessageDelimiter = "From -";

// The member and its value are fixed at compile time, so one template gives each plain on/off row
// its own function with the handler signature. The token is ignored: the switch name alone
// decides.
template <bool OleSwitches::*Flag, bool Value = true>
void setSwitch(OleState &state, std::string_view) {
    state.switches.*Flag = Value;
}

// A value the switch can take: the next token unless it is missing, empty
// or a switch.
bool isValue(std::string_view value) { return !value.empty() && !isSwitchToken(value); }

// Decimal conversion of a value: its leading digits with a sign, 0 without;
// out-of-range values stop at the int's ends.
int numberOf(std::string_view value) {
    // strtoll reads up to a terminating null, which a string_view does not promise, hence the
    // copy.
    const std::string text(value);
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    // strtoll has already stopped at the ends of long long, so these tests only narrow to int:
    // "99999999999" gives 2147483647 instead of a wrapped number.
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(number);
}

template <std::string OleSwitches::*Text>
void setText(OleState &state, std::string_view value) {
    if (isValue(value))
        state.switches.*Text = value;
}

// Text without leading digits still counts as a value and is stored as 0: "/MAXATTACHSIZE abc"
// sets 0, while the name alone keeps the default.
template <int OleSwitches::*Number>
void setNumber(OleState &state, std::string_view value) {
    if (isValue(value))
        state.switches.*Number = numberOf(value);
}

// The name alone sets d153. Only the first character of the value is looked at, so "1" and "10"
// both set d153AddressFirst, while "0" changes nothing more.
void setD153(OleState &state, std::string_view value) {
    state.switches.d153 = true;
    if (isValue(value) && value.front() == '1')
        state.switches.d153AddressFirst = true;
}

// This handler and the next two set zero or false where a setSwitch row sets true, so they matter
// only while the member still holds something else.
void setD84(OleState &state, std::string_view) { state.switches.utcFlag = 0; }
void setD133(OleState &state, std::string_view) { state.switches.cloneStep = 0; }
void setD242(OleState &state, std::string_view) { state.switches.organizerFromOwner = false; }

void setRootName(OleState &state, std::string_view value) {
    if (isValue(value))
        state.RootName = cutUtf8(value, kPathFieldLimit);
}

void setZimbraFolders(OleState &state, std::string_view value) {
    if (!isValue(value))
        return;
    // The file name is completed with the system folder.
    char path[512] = "";
    // A value that copyToBuffer refuses leaves zimbraFoldersFile as it was. The copy is needed
    // because com_AddSystemDir works on the text in place.
    if (!copyToBuffer(path, value))
        return;
    (void)com_AddSystemDir(path);
    state.switches.zimbraFoldersFile = path;
}

void setEvcs(OleState &state, std::string_view value) {
    state.switches.evcs = true;
    // Without a value both low bits are set (3); "/EVCS 1" keeps just the lowest, and "/EVCS 0"
    // sets evcs with no attachment bits.
    state.switches.evcsAttachmentBits = isValue(value) ? numberOf(value) : 3;
}

// The offset goes to the state, from where applyToolkitSettings hands it to the calendar reader as
// the daylight bias; the switches must therefore be read first.
void setDstOffset(OleState &state, std::string_view value) {
    if (isValue(value))
        state.DstOffset = numberOf(value);
}

void setAttachDir(OleState &state, std::string_view value) {
    if (!isValue(value))
        return;
    state.switches.attachDir = value;
    // back() needs a non-empty text, which isValue has ensured. "att" becomes "att/" and "att/"
    // stays, so a file name can be appended directly.
    if (state.switches.attachDir.back() != '/')
        state.switches.attachDir += '/';
}

// Each handler is given the token after its name, wanted or not, so rows with and without a value
// differ only in their function. "/D226" and "/D230" share one flag; either is enough.
constexpr connector::SwitchRow<OleState> kSwitchTable[] = {
    {"/LOGUUID", setSwitch<&OleSwitches::logUuid>},
    {"/D153", setD153},
    {"/CURLDEBUG", setSwitch<&OleSwitches::curlDebug>},
    {"/D179", setSwitch<&OleSwitches::d179>},
    {"/D301", setSwitch<&OleSwitches::d301>},
    {"/D288", setSwitch<&OleSwitches::d288>},
    {"/D149", setSwitch<&OleSwitches::d149>},
    {"/UTF8", setSwitch<&OleSwitches::utf8>},
    {"/CP850", setSwitch<&OleSwitches::cp850>},
    {"/QPGUI", setSwitch<&OleSwitches::qpGui>},
    {"/DEBUG", setSwitch<&OleSwitches::debug>},
    {"/NOINVENTORY", setSwitch<&OleSwitches::noInventory>},
    {"/SSTORE", setSwitch<&OleSwitches::sstore>},
    {"/FAS", setSwitch<&OleSwitches::fas>},
    {"/ACTDIR", setSwitch<&OleSwitches::actDir>},
    {"/CSVTASK", setSwitch<&OleSwitches::csvTask>},
    {"/XIMIAN", setSwitch<&OleSwitches::ximian>},
    {"/OED", setSwitch<&OleSwitches::oed>},
    {"/DEDUP", setSwitch<&OleSwitches::dedup>},
    {"/EIH", setSwitch<&OleSwitches::eih>},
    {"/D68", setSwitch<&OleSwitches::d68>},
    {"/D74", setSwitch<&OleSwitches::d74>},
    {"/D81", setSwitch<&OleSwitches::d81>},
    {"/LSUB", setSwitch<&OleSwitches::lsub>},
    {"/D77", setSwitch<&OleSwitches::d77>},
    {"/D84", setD84},
    {"/UNID", setSwitch<&OleSwitches::unid>},
    {"/NHS", setSwitch<&OleSwitches::nhs>},
    {"/D133", setD133},
    {"/D220", setSwitch<&OleSwitches::d220>},
    {"/D242", setD242},
    {"/D226", setSwitch<&OleSwitches::keepBareUid>},
    {"/D230", setSwitch<&OleSwitches::keepBareUid>},
    {"/GN", setRootName},
    {"/ZFOLDERS", setZimbraFolders},
    {"/D223", setText<&OleSwitches::fieldLabelFile>},
    {"/D160", setText<&OleSwitches::prodIdFilter>},
    {"/D159", setText<&OleSwitches::ownerAddress>},
    {"/EVCS", setEvcs},
    {"/D161", setSwitch<&OleSwitches::d161>},
    {"/MAXATTACHSIZE", setNumber<&OleSwitches::maxAttachSize>},
    {"/DSTOFFSET", setDstOffset},
    {"/ATTACHDIR", setAttachDir},
    {"/D55", setText<&OleSwitches::d55Domain>},
    {"/D47", setNumber<&OleSwitches::d47Reminder>},
};

} // namespace

void ReadSwitches(OleState &state, const std::vector<std::string> &tokens) {
    connector::applySwitchTable<OleState>(kSwitchTable, state, tokens);
}

void ReadSwitches(OleState &state) { ReadSwitches(state, connector::jobParameterTokens()); }

// Takes the state as it is now, so it must run after the switches and the zone values are in
// place, and again after they change. Options this connector leaves off are written as well, which
// replaces whatever the settings object held before.
void applyToolkitSettings(const OleState &state, toolkit::ToolkitSettings &settings) {
    const OleSwitches &s = state.switches;
    // Builder and parser.
    settings.MessageSeparator = kMessageDelimiter;
    settings.RawMessageCopy = s.d81 ? 1 : 0;
    settings.DigestMessageId = s.dedup;
    settings.KeepHeaderPart = s.eih;
    settings.ReuseHeaderPart = s.d68;
    settings.HeadersOnly = s.d74;
    settings.TextWithHtml = false;
    // Never set in this connector.
    settings.GroupRecipients = false;
    settings.PlainAddresses = false;
    settings.HeaderBlockMode = false;
    settings.ForcedCharset.clear();
    settings.HtmlAsBase64 = false;
    settings.PlaceholderAddress.clear();
    settings.ZoneText = state.UtcOffsetText;
    settings.RecipientLimit = state.RecipientCap;
    // Calendar reader.
    settings.LocalBias = state.LocalBias;
    settings.LocalDaylightBias = state.DstOffset;
    settings.SourceIsUtf8 = s.utf8;
    settings.IcsInputCp850 = s.cp850;
    settings.IndividualAttendeesOnly = s.d149;
    settings.ConfidentialIsPrivate = s.d220;
    settings.LoggedOnUserAddress = s.ownerAddress;
    settings.LogSubjects = s.lsub;
    settings.ToolkitDebug = s.debug;
    settings.AttachmentFolder = s.attachDir;
}

} // namespace qp::qpole
