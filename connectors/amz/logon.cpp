// The logon.
#include "connectors/amz/logon.h"

#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "connectors/amz/ews_transport.h"
#include "connectors/amz/folder_discovery.h"
#include "connectors/amz/impersonation_token.h"
#include "connectors/amz/soap_envelope.h"
#include "connectors/amz/switches.h"
#include "connectors/ews/machine_time_zone.h"
#include "connectors/ews/switches.h"
#include "connectors/kit/proxy_endpoint.h"
#include "platform/clock.h"
#include "platform/timezone.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::amz {

namespace {

// Opens and closes a WorkMail session held in AmzState. Logon reads the switches, settles proxy,
// credentials and machine zone, opens the transport, obtains a token when a role is set, then
// finds the root folder, discovers the folders and picks the default ones. The order matters, as
// later steps read what earlier ones stored and the folder requests need the transport and its
// headers. Logoff empties the folder table and the writer state and closes the transport.
constexpr std::size_t kUserLimit = 250;

std::string globalText(int slot) {
    char text[1024] = "";
    (void)com_GetGlobal(slot, text);
    return text;
}

std::string withSlash(std::string folder) {
    // An empty folder stays empty; a slash alone would turn it into the root directory.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// "ann" of "ann@example.org", made a valid file name.
std::string debugNameOf(const std::string &userId) {
    // Without an "@" find gives npos and substr keeps the whole id.
    std::string name = userId.substr(0, userId.find('@'));
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    (void)com_MakeValidDosName(buffer.data(), 0);
    return buffer.data();
}

// The proxy setting: /PROXY, else the computer's; then its parts.
void settleProxy(AmzState &state) {
    TransportState &t = state.transport;
    // noEwsProxy only keeps the computer's own proxy out; a proxy that is already set still
    // applies.
    if (t.gProxy.empty() && !state.settings.noEwsProxy)
        t.gProxy = connector::computerProxy();
    if (t.gProxy.empty())
        return;
    const connector::ProxyEndpoint proxy = connector::proxyEndpointOf(t.gProxy);
    t.gProxyHost = proxy.host;
    t.gProxyPort = proxy.port;
    t.gProxyProtocol = proxy.protocol;
    t.gProxyUser = proxy.user;
    t.gProxyPassword = proxy.password;
}

// Who the requests go out as: the reader takes the source values; the
// writer lays each target value that is set over them.
void settleCredentials(AmzState &state, const LogonArguments &arguments) {
    AmzSettings &s = state.settings;
    SessionValues &session = state.session;
    LogonValues &l = state.logon;
    TransportState &t = state.transport;
    ImpersonationValues role = s.source;
    session.gDelegateAdmin = s.delegateAdmin;
    session.gDelegatePassword = s.delegatePassword;
    session.gImpersonatedUser.clear();
    if (!l.gReader) {
        // The source's delegate admin is dropped for the writer, which has one only when the
        // target names its own.
        session.gDelegateAdmin.clear();
        t.gHttpAuth = -1;
        if (!s.delegateAdmin2.empty())
            session.gDelegateAdmin = s.delegateAdmin2;
        if (!s.delegatePassword2.empty())
            session.gDelegatePassword = s.delegatePassword2;
        if (s.gHttpAuthTarget != -1)
            t.gHttpAuth = s.gHttpAuthTarget;
        const ImpersonationValues &target = s.target;
        // Each value is laid over on its own, so a target that sets only the role id still goes
        // out with the source's organization and keys.
        for (auto member : {&ImpersonationValues::roleId, &ImpersonationValues::organizationId,
                            &ImpersonationValues::accessKey, &ImpersonationValues::accessSecret})
            if (!(target.*member).empty())
                role.*member = target.*member;
    }
    l.gRoleId = role.roleId;
    l.gOrganizationId = role.organizationId;
    session.gAccessKey = role.accessKey;
    session.gAccessSecret = role.accessSecret;
    if (!l.gRoleId.empty())
        session.gImpersonatedUser = arguments.userId;
}

void makeDebugFolders(const AmzState &state) {
    const AmzSettings &s = state.settings;
    // The path is built from gLogDir and gDebugName, so Logon calls this after both are set. A
    // folder that cannot be created does not stop the logon.
    if (!s.mailDebug && !s.calDebug && !s.conDebug)
        return;
    std::error_code ignored;
    std::filesystem::create_directories(state.logon.gLogDir + "debug/" + s.gDebugName, ignored);
}

// A "/"-typed folder value as a "^" path.
std::string delimited(const std::string &path) { return ews::ConvertFolderPath(path); }

// The contacts, calendar and tasks folders: Misc by AdrType, else the
// switches, else the first folder of the class. Each is converted to a
// "^" path exactly once (the switch values when they were read, Misc
// here; the table's paths are "^" paths already), so a folder whose name
// holds a "/" stays one level.
void settleDefaultFolders(AmzState &state, const LogonArguments &arguments) {
    LogonValues &l = state.logon;
    const AmzSettings &s = state.settings;
    l.gContactsFolder = s.gContactsFolder;
    l.gCalendarFolder = s.gCalendarFolder;
    l.gTasksFolder = s.gTasksFolder;
    l.gNotesFolder = s.gNotesFolder;
    // Misc outranks the switch, but only for the folder its AdrType selects: 1 to 98 contacts, 99
    // calendar, 100 tasks. With any other type it has no effect.
    if (!arguments.misc.empty()) {
        const std::string misc = delimited(arguments.misc);
        if (arguments.adrType >= 1 && arguments.adrType <= 98)
            l.gContactsFolder = misc;
        else if (arguments.adrType == 99)
            l.gCalendarFolder = misc;
        else if (arguments.adrType == 100)
            l.gTasksFolder = misc;
    }
    // firstPathOfClass looks in the folder table, so this has to run after discoverFolders. The
    // notes folder has no such fallback.
    if (l.gContactsFolder.empty())
        l.gContactsFolder = firstPathOfClass(state.folders, 1);
    if (l.gCalendarFolder.empty())
        l.gCalendarFolder = firstPathOfClass(state.folders, 2);
    if (l.gTasksFolder.empty())
        l.gTasksFolder = firstPathOfClass(state.folders, 3);
    com_Log("Contacts folder: %s", displayPathOf(l.gContactsFolder).c_str());
    com_Log("Calendar folder: %s", displayPathOf(l.gCalendarFolder).c_str());
    com_Log("task folder: %s", displayPathOf(l.gTasksFolder).c_str());
}

} // namespace

void settleMachineZone(AmzState &state, toolkit::ToolkitSettings &toolkit, std::uint64_t nowTicks) {
    LogonValues &l = state.logon;
    AmzSettings &s = state.settings;
    const platform::ZoneRules zone = platform::localZone();
    const ews::MachineZoneTexts texts = ews::machineZoneTexts(zone, nowTicks);
    l.gBias = zone.bias;
    // An offset given by switch is kept in the settings, while the toolkit below gets the
    // machine's own value either way.
    if (!s.dstOffsetGiven)
        s.gDstOffset = zone.daylightBias;
    l.gUtcOffsetText = texts.utcOffset;
    // "Romance Standard Time" is the Windows id of the zone shown as "Paris, Madrid"; other names
    // are passed on as they are.
    l.gTimeZoneName = zone.standardName == "Paris, Madrid" ? "Romance Standard Time" : zone.standardName;
    toolkit.ZoneText = l.gUtcOffsetText;
    toolkit.LocalBias = zone.bias;
    toolkit.LocalDaylightBias = zone.daylightBias;
}

int Logon(AmzState &state, toolkit::ToolkitSettings &toolkit, const LogonArguments &arguments) {
    if (arguments.param == 1) {
        com_Log("Running qpamz.so, compile time %s", __DATE__ " " __TIME__);
        com_Log("Logon for Amazon WorkMail, database=%s, user=%s", redactSecrets(arguments.database).c_str(),
                arguments.userId.c_str());
    }
    // With 0 the call ends before any state is touched. Other values run the whole logon, and only
    // 1 writes the opening log lines.
    if (arguments.param == 0)
        return LogonContinue;
    AmzSettings &s = state.settings;
    SessionValues &session = state.session;
    LogonValues &l = state.logon;
    TransportState &t = state.transport;
    s.d211 = false;
    ReadSwitches(state, toolkit);
    // Each logon starts from the switch's mask: the last logon of this
    // library may have turned it off (a logon without a role) or to
    // bearer, and the engine logs on again for every data type.
    t.gHttpAuth = s.gHttpAuth;
    settleProxy(state);

    // Has to be set before settleCredentials, which chooses between source and target values by
    // it.
    l.gReader = arguments.reader != 0;
    settleCredentials(state, arguments);
    session.gArchive = l.gReader ? s.ewsArchS : s.ewsArchT;
    l.gUpcomingOnly = arguments.adrType == 99 && l.gReader && arguments.checkValue == 1;
    settleMachineZone(state, toolkit, platform::clock().nowTicks());

    t.gKeepAlive = arguments.statusCallback;
    session.gEWSUser = arguments.userId.substr(0, kUserLimit);
    l.gOrigEWSUser = session.gEWSUser;
    session.gDelegateMailbox =
        session.gDelegateAdmin.empty() ? std::string() : delegateMailboxElement(session.gEWSUser);
    session.gPassword = arguments.password;
    // A database that begins with "http" is taken as the full service URL; anything else is taken
    // as a host name and completed with the scheme and the EWS path.
    t.gEwsUrl = startsWithNoCase(arguments.database, "http") ? arguments.database
                                                             : "https://" + arguments.database + "/EWS/Exchange.asmx";
    if (s.gDebugName.empty())
        s.gDebugName = debugNameOf(arguments.userId);
    session.gWorkDir = withSlash(globalText(6));
    l.gLogDir = withSlash(globalText(2));
    makeDebugFolders(state);

    if (!openTransport(state)) {
        com_Log("QP Error: Error in curl init");
        return LogonNoConnection;
    }
    // Without a role no token is asked for. When none is held the headers are rebuilt with an
    // empty one and the logon goes on, so the folder requests decide its result.
    const bool tokenHeld = !l.gRoleId.empty() && ObtainImpersonationToken(state) == 1;
    if (!tokenHeld)
        rebuildHeaders(state, "");

    // The archive outranks the public folders when both are set. The texts are EWS distinguished
    // folder ids and must be spelled exactly so.
    l.gRootFolderName = session.gArchive ? "archivemsgfolderroot" : s.ewsPub ? "publicfoldersroot" : "msgfolderroot";
    if (const int result = findRootFolder(state); result != LogonOk)
        return result;
    // The same state can be logged on again, so the last logon's folders and writer state are
    // dropped before discovery fills the table.
    clearFolderTable(state.folders);
    state.writer = {};
    if (const int result = discoverFolders(state); result != LogonOk)
        return result;
    if (l.gRoleId.empty()) {
        // The session cookie carries the logon from here on: no
        // credentials go out again.
        t.gHttpAuth = 0;
        // curl_slist_append returns null on failure and leaves the old list valid, so gHeaders is
        // replaced only on success. A header with nothing after its colon tells libcurl to leave
        // that header out.
        curl_slist *grown = curl_slist_append(t.gHeaders, "Authorization:");
        if (grown)
            t.gHeaders = grown;
    }
    settleDefaultFolders(state, arguments);
    return LogonOk;
}

int Logoff(AmzState &state, int shutdown) {
    // Runs the same way for every `shutdown` value, which only reaches the log line.
    clearFolderTable(state.folders);
    state.writer = {};
    if (state.switches.debug)
        com_Log("in EWS logoff, UT_Shutdown=%d", shutdown);
    closeTransport(state);
    return 0;
}

} // namespace qp::amz
