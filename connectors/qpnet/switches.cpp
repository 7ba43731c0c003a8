// The Thunderbird connector's switch table.
#include "connectors/qpnet/switches.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/switch_token.h"
#include "base/text_buffer.h"
#include "connectors/kit/switch_table.h"

namespace qp::qpnet {

namespace {

// The flag is a template argument, so each instantiation is a plain function with the signature
// that a table row needs. It ignores the value and can only turn the flag on: repeating a switch
// changes nothing, and no switch sets a flag back to false.
template <bool NetSwitches::*Flag>
void setSwitch(NetState &state, std::string_view) {
    state.switches.*Flag = true;
}

// A number as the switch's value: its leading decimal digits (with a
// sign), 0 when there are none; out-of-range values stop at the int's ends.
int numberOf(std::string_view value) {
    // strtol needs a terminating NUL, which a string_view does not promise, hence the copy.
    const std::string text(value);
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // These checks matter where long is wider than int: "3000000000" gives 2147483647 instead of a
    // wrapped number. Where both have 32 bits, strtol already stops at the same ends.
    if (number > INT32_MAX)
        return INT32_MAX;
    if (number < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(number);
}

// This mode and the mix mode are kept in the state itself, not among the switches, and setting one
// does not clear the other.
void setGenericMbox(NetState &state, std::string_view) { state.GenericMboxMode = true; }
void setMix(NetState &state, std::string_view) { state.MixMode = true; }

// Without a value, both the delimiter and CustomDelimiter stay as they were. An underscore stands
// for a space, so "From_-" becomes "From -" and a delimiter with a real underscore cannot be
// given.
void setMessageDelimiter(NetState &state, std::string_view value) {
    if (value.empty())
        return;
    std::string delimiter = cutUtf8(value, kMaxDelimiterLength);
    for (char &c : delimiter)
        if (c == '_')
            c = ' ';
    state.MessageDelimiter() = delimiter;
    state.CustomDelimiter = true;
}

// Unlike the other setters that take a value, this one acts on an empty value too, by clearing the
// extension.
void setFolderExtension(NetState &state, std::string_view value) {
    // Followed by nothing or by a switch, /DE clears the extension; the
    // switch still takes effect in its own turn.
    if (value.empty() || isSwitchToken(value))
        state.switches.folderExtension.clear();
    else
        state.switches.folderExtension = value;
}

void setRootFolderName(NetState &state, std::string_view value) {
    if (!value.empty())
        state.RootFolderName = cutUtf8(value, 255);
}

// An empty value keeps the former number, but a value without leading digits, such as "abc", sets
// 0.
void setMaxAttachSize(NetState &state, std::string_view value) {
    if (!value.empty())
        state.switches.maxAttachSize = numberOf(value);
}

void setOemCodePage(NetState &state, std::string_view value) {
    if (!value.empty())
        state.switches.oemCp = numberOf(value);
}

void setCharset(NetState &state, std::string_view value) {
    if (!value.empty())
        state.switches.charset = value;
}

void setAttachDir(NetState &state, std::string_view value) {
    if (value.empty())
        return;
    state.switches.attachDir = value;
    // back() needs a non-empty string, which the early return ensures. "/tmp/a" is stored as
    // "/tmp/a/", while "/tmp/a/" stays unchanged.
    if (state.switches.attachDir.back() != '/')
        state.switches.attachDir += '/';
}

// Some names begin with another row's whole name (/DE and /DEBUG, /D81 and /D81B), so the rows
// rely on applySwitchTable telling them apart.
constexpr connector::SwitchRow<NetState> kSwitchTable[] = {
    {"/MBOX", setGenericMbox},
    {"/MIX", setMix},
    {"/MSGDELIM", setMessageDelimiter},
    {"/UNDELETE", setSwitch<&NetSwitches::undelete>},
    {"/DE", setFolderExtension},
    {"/D342", setSwitch<&NetSwitches::d342>},
    {"/D157", setSwitch<&NetSwitches::d157>},
    {"/NOINVENTORY", setSwitch<&NetSwitches::noInventory>},
    {"/OINV", setSwitch<&NetSwitches::oinv>},
    {"/D114", setSwitch<&NetSwitches::d114>},
    {"/LOGUUID", setSwitch<&NetSwitches::logUuid>},
    {"/LSUB", setSwitch<&NetSwitches::lsub>},
    {"/GN", setRootFolderName},
    {"/D244", setSwitch<&NetSwitches::d244>},
    {"/NOBLANK", setSwitch<&NetSwitches::noBlank>},
    {"/D201", setSwitch<&NetSwitches::d201>},
    {"/D163", setSwitch<&NetSwitches::d163>},
    {"/D26", setSwitch<&NetSwitches::d26>},
    {"/MAXATTACHSIZE", setMaxAttachSize},
    {"/UTF8", setSwitch<&NetSwitches::utf8>},
    {"/OEMCP", setOemCodePage},
    {"/CHARSET", setCharset},
    {"/ATTACHDIR", setAttachDir},
    {"/D188", setSwitch<&NetSwitches::d188>},
    {"/D253", setSwitch<&NetSwitches::d253>},
    {"/D81", setSwitch<&NetSwitches::d81>},
    {"/D81B", setSwitch<&NetSwitches::d81b>},
    {"/UNIX", setSwitch<&NetSwitches::unixLines>},
    {"/D167", setSwitch<&NetSwitches::d167>},
    {"/D169", setSwitch<&NetSwitches::d169>},
    {"/D74", setSwitch<&NetSwitches::d74>},
    {"/D110", setSwitch<&NetSwitches::d110>},
    {"/EIH", setSwitch<&NetSwitches::eih>},
    {"/D68", setSwitch<&NetSwitches::d68>},
    {"/DEDUP", setSwitch<&NetSwitches::dedup>},
    {"/DEBUG", setSwitch<&NetSwitches::debug>},
    {"/TRACEPATH", setSwitch<&NetSwitches::tracePath>},
};

} // namespace

void ReadSwitches(NetState &state, const std::vector<std::string> &tokens) {
    connector::applySwitchTable<NetState>(kSwitchTable, state, tokens);
    // Derived after the whole table has been applied, so the position of /D244 among the tokens
    // does not matter. Vault mode is only turned on here; without the switch it keeps its earlier
    // value.
    if (state.switches.d244)
        state.VaultMode = true;
}

void ReadSwitches(NetState &state) { ReadSwitches(state, connector::jobParameterTokens()); }

// Every setting named here is assigned, also when its switch is absent, so earlier values in
// `settings` are overwritten. Call it after ReadSwitches, or the switches do not reach the
// toolkit.
void applyToolkitSettings(const NetState &state, toolkit::ToolkitSettings &settings) {
    const NetSwitches &s = state.switches;
    // Parser.
    settings.KeepDeletedMessages = s.undelete;
    settings.LogSubjects = s.lsub;
    settings.IncludeNameCodePage = s.oemCp;
    settings.DefaultCharset = s.charset;
    settings.AttachmentFolder = s.attachDir;
    settings.QpUmlautLatin1 = s.d188;
    // Inverted: the setting is on unless /D253 is given.
    settings.HtmlMetaCharset = !s.d253;
    // /D81B wins over /D81: both together give 2, /D81 alone 1, neither 0.
    settings.RawMessageCopy = s.d81b ? 2 : s.d81 ? 1 : 0;
    settings.RawCopyAddCR = s.unixLines;
    // The address-book reader changes this setting for each vCard and afterwards puts back the
    // same switch value.
    settings.SourceIsUtf8 = s.utf8;
    settings.ToolkitDebug = s.debug;
    // Builder.
    settings.HtmlAsBase64 = s.d167;
    settings.TextWithHtml = s.d169;
    settings.HeadersOnly = s.d74;
    settings.GroupRecipients = s.d110;
    settings.KeepHeaderPart = s.eih;
    settings.ReuseHeaderPart = s.d68;
    settings.DigestMessageId = s.dedup;
    // No switch of this connector turns these on.
    settings.PlainAddresses = false;
    settings.SkipSpamMessages = false;
    settings.DropCalendarParts = false;
    settings.FindUuencodedText = false;
    settings.DropBrokenHtml = false;
}

} // namespace qp::qpnet
