// The PST connector's switch table.
#include "connectors/pst/logon_switches.h"

#include <cstdint>
#include <cstdlib>

#include "base/text_buffer.h"
#include "connectors/kit/switch_table.h"
#include "qp/com_flow.h"

namespace qp::pst {

namespace {

// The value read as a decimal integer: its leading digits (with a sign), 0
// when there are none; values out of range stop at the int's ends.
void setAttachSizeLimit(PstLogonState &state, std::string_view value) {
    if (value.empty())
        return;
    const std::string text(value);
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    state.AttachSizeLimit = number > INT32_MAX ? INT32_MAX : number < INT32_MIN ? INT32_MIN : static_cast<int>(number);
}

void setPathCharset(PstLogonState &state, std::string_view value) {
    if (value.empty())
        return;
    state.PathCharset = fitField(std::string(value.substr(0, value.find(' '))), kSwitchTextSize, "/CHARSET value");
}

void setRootName(PstLogonState &state, std::string_view value) {
    if (!value.empty())
        state.RootName = fitField(std::string(value), kSwitchTextSize, "/GN value");
}

template <std::string PstLogonState::*Setting>
void setFolderSetting(PstLogonState &state, std::string_view value) {
    if (!value.empty())
        state.*Setting = ToCaretPath(value);
}

constexpr connector::SwitchRow<PstLogonState> kSwitchTable[] = {
    {"/LSUB", connector::setFlag<&PstLogonState::ListSubjects>},
    {"/LOGUUID", connector::setFlag<&PstLogonState::LogUuid>},
    {"/DEBUG", connector::setFlag<&PstLogonState::DebugLog>},
    {"/MAXATTACHSIZE", setAttachSizeLimit},
    {"/CHARSET", setPathCharset},
    {"/GN", setRootName},
    {"/CF", setFolderSetting<&PstLogonState::ContactsFolder>},
    {"/CAF", setFolderSetting<&PstLogonState::CalendarFolder>},
    {"/CAT", setFolderSetting<&PstLogonState::TasksFolder>},
};

} // namespace

void ReadSwitches(PstLogonState &state, const std::vector<std::string> &tokens) {
    connector::applySwitchTable<PstLogonState>(kSwitchTable, state, tokens);
}

void ReadSwitches(PstLogonState &state) { ReadSwitches(state, connector::jobParameterTokens()); }

std::string ToCaretPath(std::string_view path) {
    // The engine's conversion, in a buffer of the size it works in, which
    // is a folder setting's.
    static_assert(kFolderSettingSize == FlowDelimitedPathSize);
    char buffer[kFolderSettingSize];
    (void)copyToBuffer(buffer, fitField(std::string(path), sizeof buffer, "folder setting"));
    (void)com_SlashToDelim(buffer);
    return buffer;
}

} // namespace qp::pst
