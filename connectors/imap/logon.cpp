// The IMAP connector's probe logon, and the real logon's place.
#include "connectors/imap/logon.h"

#include <cstdio>
#include <cstdlib>

#include "connectors/imap/switches.h"
#include "connectors/kit/switch_table.h"
#include "platform/clock.h"
#include "platform/system_locale.h"
#include "platform/timezone.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::imap {

namespace {

std::string globalText(int slot) {
    char text[1024] = "";
    (void)com_GetGlobal(slot, text);
    return text;
}

// The rule of the job's tag that every logon call keeps.
void applyEveryCallTag(ImapSettings &settings, const std::string &tag) {
    if (tag == "IMAP9")
        settings.gIceWarp = true;
}

} // namespace

std::string zoneOffsetText(int bias) {
    char text[16];
    std::snprintf(text, sizeof text, "%+.2d%.2d", -bias / 60, std::abs(bias) % 60);
    return text;
}

int probeLogon(ImapState &state, toolkit::ToolkitSettings &toolkit, const std::string &tag, int reader) {
    state = ImapState{};
    ImapSettings &s = state.settings;
    applyEveryCallTag(s, tag);

    s.gWorkDir = globalText(6);
    s.gLogDir = globalText(2);
    if (!s.gLogDir.empty())
        s.gTcpDumpPath = s.gLogDir + (reader == 1 ? "tcpdump.in" : "tcpdump.out");
    s.gTargetSystem = com_GetGlobal(5, nullptr);

    const platform::ZoneRules zone = platform::localZone();
    s.gTzBias = zone.bias;
    s.gTzDaylightBias = zone.daylightBias;
    int bias = zone.bias;
    // The machine's zone as the engine's daylight test reads it.
    if (platform::isDaylightAtUtc(zone, platform::clock().nowTicks()))
        bias += zone.daylightBias;
    s.gTzOffsetText = zoneOffsetText(bias);

    s.gLocale = static_cast<int>(platform::systemLocaleId() & 0xFFFF);
    if (!s.gInboxName.empty())
        s.gInboxName += "^";

    readSwitches(SwitchTarget{s, toolkit}, connector::jobParameterTokens());

    toolkit.LocalBias = s.gTzBias;
    toolkit.LocalDaylightBias = s.gTzDaylightBias;
    toolkit.ZoneText = s.gTzOffsetText;
    applyDialectToToolkit(s, toolkit);
    return LogonContinue;
}

void applyDialectToToolkit(const ImapSettings &settings, toolkit::ToolkitSettings &toolkit) {
    toolkit.DoubleQuotedPrintable = settings.gCommuniGate;
}

int realLogon(ImapState &state, const LogonArguments &arguments) {
    applyEveryCallTag(state.settings, arguments.tag);
    com_Log("QP Error: qpimp: the logon to an IMAP server is not built yet");
    return LogonBadDatabase;
}

int logonAgain(ImapState &state) {
    LogonArguments arguments;
    arguments.user = state.saved.gSavedUser;
    arguments.password = state.saved.gSavedPassword;
    arguments.server = state.saved.gSavedServer;
    arguments.misc = state.saved.gSavedMisc;
    arguments.tag = state.saved.gSavedTag;
    arguments.reader = state.saved.gSavedReader;
    arguments.adrType = state.saved.gSavedAdrType;
    arguments.statusCallback = state.saved.gStatusCallback;
    return realLogon(state, arguments);
}

} // namespace qp::imap
