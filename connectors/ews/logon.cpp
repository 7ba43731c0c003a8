// The logon.
#include "connectors/ews/logon.h"
#include "connectors/ews/onedrive_logon.h"

#include <curl/curl.h>

#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/consumer_microsoft.h"
#include "base/database_text.h"
#include "base/html_text.h"
#include "base/text_buffer.h"
#include "connectors/ews/class_folder_names.h"
#include "connectors/ews/cloud_selection.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/ews_hosts.h"
#include "connectors/ews/folder_discovery.h"
#include "connectors/ews/http_transport.h"
#include "connectors/ews/logoff.h"
#include "connectors/ews/logon_error.h"
#include "connectors/ews/machine_time_zone.h"
#include "connectors/ews/mail_tips.h"
#include "connectors/ews/proxy_setting.h"
#include "connectors/ews/public_folders.h"
#include "connectors/ews/sign_in_microsoft.h"
#include "connectors/ews/soap_headers.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/switches.h"
#include "platform/clock.h"
#include "platform/timezone.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::ews {

namespace {

// Logs on to one side of a migration, the reader's or the writer's mailbox. logonSteps runs in a
// fixed order: switches, choice of side, cloud, transport, sign-in, time zone and headers, then
// either the Graph discovery or a first GetFolder request followed by the folder table. The steps
// hand their results on through the shared EwsState, so a step may depend on fields an earlier one
// set. realLogon wraps them and releases what a failed logon opened. probeLogon contacts no
// server; it resets the state and stores the credentials.
constexpr std::size_t kRefreshTokenMinimum = 101;
constexpr std::size_t kAccountLimit = 250;
constexpr int kConnectRetries = 3;
constexpr std::uint32_t kConnectRetryMilliseconds = 5000;

std::string globalText(int slot) {
    char text[1024] = "";
    (void)com_GetGlobal(slot, text);
    return text;
}

// The error code overload keeps a missing file or a failed removal from throwing; either way the
// logon goes on.
void removeFile(const std::string &path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// "ann" of "ann@contoso.example", made a valid file name.
std::string userFilePrefix(const std::string &userId) {
    // Without an "@" the search gives npos, and the whole user id becomes the prefix.
    std::string prefix = userId.substr(0, userId.find('@'));
    std::vector<char> buffer(prefix.begin(), prefix.end());
    buffer.push_back('\0');
    (void)com_MakeValidDosName(buffer.data(), 0);
    return buffer.data();
}

// The time zone of the computer (the logon's zone texts).
void settleMachineZone(EwsState &state) {
    EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    const platform::ZoneRules zone = platform::localZone();
    const MachineZoneTexts texts = machineZoneTexts(zone, platform::clock().nowTicks());
    // An offset given by a switch wins over the one worked out from the computer's zone.
    if (!s.dstOffsetGiven)
        s.gDstOffset = texts.daylightBias;
    l.gUtcOffset = texts.utcOffset;
    l.gUtcOffsetColon = texts.utcOffsetColon;
    l.gStandardName = texts.standardName;
    l.gStandardZoneId = texts.standardZoneId;
    com_Log("debug: Standard TZ %s -> %s", l.gStandardName.c_str(), l.gStandardZoneId.c_str());
    l.gMeetingTimeZone = texts.meetingTimeZone;
    if (s.debug) {
        com_Log("debug: gStandardName=%s", l.gStandardName.c_str());
        com_Log("debug: gMeetingTimeZone=%s", l.gMeetingTimeZone.c_str());
    }
}

// The SOAP header list, unless the sign-in already built it around its
// token.
void buildLogonSoapHeaders(EwsState &state) {
    TransportState &t = state.transport;
    // Appending to a list that already exists would send the headers twice.
    if (t.gSoapHeaders)
        return;
    SoapHeaderValues values;
    values.upn = state.settings.gUPN;
    values.ewsUser = state.logon.gEWSUser;
    values.d198 = state.settings.d198;
    values.ewsToken = state.logon.gEwsToken;
    // curl_slist_append copies the text, so the temporary lines may go. It returns the head of the
    // list, which starts as null and is created by the first call.
    for (const std::string &line : soapHeaderLines(values))
        t.gSoapHeaders = curl_slist_append(t.gSoapHeaders, line.c_str());
}

// Modern authentication: the sign-in, the account it signed in as, the
// mail tips. Returns 0 to go on, else the logon result.
int signIn(EwsState &state, const std::string &server) {
    EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    // A US government server replaces the login host and scope before the sign-in starts.
    if (namesUsGovernmentExchange(server)) {
        l.gLoginHost = usGovernmentIdentityHost();
        l.gEwsScope = ewsDefaultScope(true);
    }
    // Result 4 is the one value that ends the logon here; after others the steps below still run.
    if (signInMicrosoft(state) == 4)
        return LogonNoConnection;
    // The signed-in account takes over as Graph user and UPN. gEWSUser follows in Graph mode
    // alone; with EWS it goes on naming the mailbox asked for. An archive logon keeps its names.
    if (!l.gSignedInUser.empty() && !equalsNoCase(l.gSignedInUser, l.gEWSUser) && !l.gArchive) {
        com_Log("QP Info: you are not logged on as the user you want to migrate (%s)", l.gEWSUser.c_str());
        l.gGraphUser = l.gSignedInUser;
        s.gUPN = l.gSignedInUser;
        if (s.gUseGraph)
            l.gEWSUser = l.gSignedInUser;
        // The anchor mailbox header names the principal from now on.
        buildSoapHeaders(state);
    }
    retrieveMailTips(state);
    if (s.gDetach)
        return setUpOneDriveForAttachments(state);
    return 0;
}

// The logon's GetFolder, tried again on 401 and 500 answers. Returns 0 when
// it answered, else the logon result.
int connectToEws(EwsState &state, const std::string &response) {
    EwsSettings &s = state.settings;
    TransportState &t = state.transport;
    com_Log("Connecting to EWS server");
    // `retries` counts from 0 and a retry needs it below 3, so a server that keeps answering 401
    // or 500 gets four requests with three waits of 5 seconds between them.
    for (int retries = 0;; ++retries) {
        // The logon has its own timeout. The transfer timeout is put back right after the request,
        // before any return, so later requests don't run with the logon's value.
        const int transferLimit = s.CurlTimeout;
        s.CurlTimeout = s.CurlLogonTimeout;
        const int answered = SoapRequest(state, "GetFolder", "", distinguishedFoldersBody(), response, "", "");
        s.CurlTimeout = transferLimit;
        if (s.debug)
            com_Log("debug: return from GetFolder=%d, gHTTPResponse=%d", answered, t.gHTTPResponse);
        if (answered == 1)
            return 0;
        const int status = t.gHTTPResponse;
        const std::string fault = t.gFaultString;
        // This fault is tested before the status, so a wrong address ends the logon at once even
        // when it comes with a 500 that would be tried again.
        if (startsWithNoCase(fault, "The SMTP address has no mailbox associated with it")) {
            com_Log("QP Error: SMTP address has no associated mailbox");
            return LogonBadUser;
        }
        // Status 0 means no HTTP answer came at all. It is reported as a wrong server name and not
        // retried.
        if (status == 0)
            return failLogon(LogonBadDatabase, kInvalidServerName, 0, "QP Error: invalid server name", fault);
        if ((status == 401 || status == 500) && retries < kConnectRetries) {
            if (status == 401)
                com_Log("QP Info: HTTP error 401, faultstring=%s, retrying connection", fault.c_str());
            else
                com_Log("QP Info: HTTP error 500 (faultstring=%s) retrying connection", fault.c_str());
            platform::clock().sleepMilliseconds(kConnectRetryMilliseconds);
            continue;
        }
        // A 401 that outlasts the retries is blamed on the credentials; other statuses end below
        // as a connection failure.
        if (status == 401)
            return failLogon(LogonBadUser, kInvalidCredentials, status, "QP Error: invalid user name or password",
                             fault);
        return failLogon(LogonNoConnection, kHttpResponseError, status,
                         "QP Error: HTTP Response " + std::to_string(status) + " (faultstring=" + fault + ")");
    }
}

} // namespace

int probeLogon(EwsState &state, const std::string &password, const std::string &tag) {
    // The transport must be closed before the state is replaced, because the new state no longer
    // holds the handle to release.
    closeTransport(state);
    state = EwsState{};
    // Length alone tells the two apart: a text of 101 characters or more is taken as a refresh
    // token, a shorter one as a password. logonSteps applies the same rule.
    if (password.size() >= kRefreshTokenMinimum)
        state.logon.gRefreshToken = password;
    else
        state.logon.gPassword = password;
    if (state.settings.gHttpAuth == -1)
        state.settings.gHttpAuth =
            tag == "EWS" || tag == "EWSS" ? static_cast<long>(CURLAUTH_NTLM) : static_cast<long>(CURLAUTH_BASIC);
    return LogonContinue;
}

void settleLogonSide(EwsState &state, const std::string &userId, int reader) {
    EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    // A consumer account is moved to Graph on either side. gConsumerAccount remembers this,
    // because the writer's settings below assign gUseGraph again.
    if (containsConsumerMicrosoftSuffix(userId)) {
        s.gUseGraph = true;
        l.gConsumerAccount = true;
    }
    if (s.deleteMsg && reader == 1)
        com_Log("QP Info: deleting QPC migrated messages from this source system");
    // Undo swaps the sides: a call for the reader (1) becomes the writer (0) and the reverse. Code
    // after this must test gReader, not the `reader` argument.
    l.gReader = s.undo ? (reader == 0 ? 1 : 0) : reader;
    if (l.gReader != 0)
        return;
    // The writer: the reader's accounts give way to the writer's.
    s.gImpersonateUser.clear();
    // The reader's names and passwords are cleared before the second set is looked at, so a writer
    // without its own delegate or impersonation account doesn't run under the reader's.
    s.gImpersonatePassword.clear();
    s.gDelegateAdmin.clear();
    s.gDelegatePassword.clear();
    s.gHttpAuth = -1;
    if (!s.gDelegateAdmin2.empty()) {
        s.gDelegateAdmin = s.gDelegateAdmin2;
        s.gDelegatePassword = s.gDelegatePassword2;
    }
    if (!s.gImpersonateUser2.empty()) {
        s.gImpersonateUser = s.gImpersonateUser2;
        s.gImpersonatePassword = s.gImpersonatePassword2;
    }
    if (s.authHttp2)
        s.gHttpAuth = s.gHttpAuth2;
    s.gUseGraph = s.gUseGraph2 || l.gConsumerAccount;
    // Empty client id and secret stand for the built-in application's.
    s.gOAuth = s.gOAuth2;
    // Unlike the accounts above, these are copied without a test, so an empty writer value also
    // replaces the reader's.
    s.gTenant = s.gTenant2;
    s.gClientId = s.gClientId2;
    s.gClientSecret = s.gClientSecret2;
}

namespace {

// The real call's steps, in order; each failing step returns at once.
int logonSteps(EwsState &state, toolkit::ToolkitSettings &toolkit, const LogonArguments &a) {
    EwsSettings &s = state.settings;
    LogonValues &l = state.logon;
    std::string password = a.password;
    // A refresh token is taken out of `password`, which leaves gPassword empty when it is set
    // further down.
    if (password.size() >= kRefreshTokenMinimum) {
        l.gRefreshToken = password;
        password.clear();
    }
    if (s.gHttpAuth == -1)
        s.gHttpAuth =
            a.tag == "EWS" || a.tag == "EWSS" ? static_cast<long>(CURLAUTH_NTLM) : static_cast<long>(CURLAUTH_BASIC);
    ReadSwitches(s, toolkit);
    // This must follow ReadSwitches, since it works from the undo switch and the writer's second
    // set of settings.
    settleLogonSide(state, a.userId, a.reader);

    const CloudChoice cloud = selectCloud(a.database);
    std::string database = cloud.server;
    l.gGraphHost = cloud.graphHost;
    l.gLoginHost = worldwideIdentityHost();
    // The government scope applies when the cloud choice asks for it, or under modern
    // authentication when the server name itself is a government one.
    l.gEwsScope = ewsDefaultScope(cloud.usGovernmentScope || (s.gOAuth && namesUsGovernmentExchange(database)));
    if (const std::string line = cloudChoiceLine(cloud); !line.empty())
        com_Log("%s", line.c_str());

    // The logon line never shows the password, scrambled or not: the
    // scrambled form can be undone.
    com_Log("Running qpews.so, compile time %s", __DATE__ " " __TIME__);
    if (s.gUseGraph) {
        com_Log("Logon for Microsoft Graph, user=%s/%s", a.userId.c_str(), "*****");
        // Graph mode needs no Exchange server name. The page buffer is allocated when it is still
        // empty and otherwise used again.
        database.clear();
        if (l.gNotesBuffer.empty())
            l.gNotesBuffer.assign(kNotesBufferSize, '\0');
    } else {
        com_Log("Logon for Exchange Web Services, database=%s, user=%s/%s", shownDatabaseText(database).c_str(),
                a.userId.c_str(), "*****");
    }

    applyProxySetting(state);
    // An empty user ends the logon before the transport is opened or any request is sent.
    if (a.userId.empty())
        return LogonBadUser;

    if (l.gReader == 0 && s.d330 && !s.gOAuth)
        com_Log("QP Warning: creating Teams meetings requires Modern Authentication");
    if ((s.ewsArchs && l.gReader == 1) || (s.ewsArcht && l.gReader == 0)) {
        l.gArchive = true;
        com_Log(l.gReader == 1 ? "Reading from Archive" : "Writing to Archive");
    }
    if ((s.ewsPub && l.gReader == 1) || (s.ewsPub2 && l.gReader == 0)) {
        l.gPublicFolders = true;
        com_Log(l.gReader == 1 ? "Reading from Public Folders" : "Writing to Public Folders");
        s.d219 = true;
    }

    // File names such as "response.xml" are joined to this text directly, so it has to end with
    // its path separator.
    l.gWorkDir = globalText(6);
    l.gLogDir = globalText(2);
    l.gSourceSystem = com_GetGlobal(4, nullptr);

    // The sign-in and the requests below need the open transport. From here on a failing step can
    // simply return, because realLogon closes it.
    if (!openTransport(state))
        return failLogon(LogonNoConnection, kCurlInitError, 0, "QP Error: Error in curl init");
    const curl_version_info_data *version = curl_version_info(CURLVERSION_NOW);
    com_Log("libcurl version: %s", version && version->version ? version->version : "");
    com_Log("SSL version: %s", version && version->ssl_version ? version->ssl_version : "");

    l.gEWSUser = cutUtf8(a.userId, kAccountLimit);
    l.gGraphUser = l.gEWSUser;
    // A UPN already set is kept; otherwise the account serves as EWS user, Graph user and UPN
    // alike, until the sign-in may change them.
    if (s.gUPN.empty())
        s.gUPN = l.gEWSUser;

    if (equalsNoCase(a.tag, "ONEDRIVE")) {
        // Switching gDetach on for this tag makes signIn run the OneDrive set-up.
        l.gOneDrive = true;
        s.gDetach = true;
    }
    // The reader detaches nothing; in OneDrive mode it still goes through
    // the OneDrive set-up, which checks that the drive can be reached.
    if (l.gReader == 1 && !l.gOneDrive)
        s.gDetach = false;
    else if (l.gReader == 0 && s.gDetach)
        com_Log("Writing attachments to OneDrive, UPN=%s", s.gUPN.c_str());
    if (s.gOAuth) {
        // The cloud's server text, which Graph mode no longer holds in
        // `database`, chooses the identity platform.
        if (const int result = signIn(state, cloud.server); result != 0)
            return result;
    } else if (l.gReader == 0 && s.gDetach) {
        com_Log("QP Error: no access to OneDrive, use Modern Authentication (/AUTHEWSO)");
        return LogonNoConnection;
    } else {
        // Without modern authentication the OneDrive set-up has not run, so the switch is taken
        // back. A reader with the ONEDRIVE tag then fails the next test and gets no connection.
        s.gDetach = false;
    }
    if (l.gOneDrive && !s.gDetach) {
        com_Log("QP Warning: cannot access OneDrive, please use /AUTHEWSO");
        return LogonNoConnection;
    }
    l.gUpcomingOnly = a.adrType == 99 && l.gReader == 1 && a.checkValue == 1;

    settleMachineZone(state);

    l.gStatusCallback = a.statusCallback;
    // A list left in the work folder by an earlier run is removed, so its ids don't mix with this
    // run's.
    if (!s.gFailedIdsFile.empty())
        removeFile(l.gWorkDir + "failedIds.tmp");
    // The account goes into XML, so it is escaped first: "a&b" becomes "a&amp;b".
    if (!s.gDelegateAdmin.empty())
        l.gDelegateMailbox = "<t:Mailbox><t:EmailAddress>" + htmlEscaped(l.gEWSUser) + "</t:EmailAddress></t:Mailbox>";
    l.gPassword = password;
    l.gEwsUrl = startsWithNoCase(database, "http") ? database : "https://" + database + "/EWS/Exchange.asmx";

    l.gUserFilePrefix = userFilePrefix(a.userId);
    if (s.gDebugSubfolder.empty())
        s.gDebugSubfolder = l.gUserFilePrefix;
    if (s.calDebug || s.mailDebug || s.conDebug) {
        std::error_code ignored;
        std::filesystem::create_directories(debugFolder(state), ignored);
    }
    // The header values include the UPN and the EWS user, so this has to wait until the sign-in
    // has settled both, and it must precede the first EWS request.
    buildLogonSoapHeaders(state);

    // Graph logons end here with the result of their own discovery; the version check and the
    // folder steps below belong to EWS.
    if (s.gUseGraph)
        return discoverGraphAtLogon(state);

    const std::string response = l.gWorkDir + "response.xml";
    if (const int result = connectToEws(state, response); result != 0) {
        removeFile(response);
        return result;
    }
    // The folder ids and the server version both come from the stored answer, so the file is
    // removed after the two have been read.
    ReadDistinguishedFolders(state, response);
    l.gExchangeVersion = serverMajorVersion(response);
    removeFile(response);
    com_Log("EWS server version: %d", l.gExchangeVersion);
    // Version 0 means the answer named no usable server version, and the logon fails although the
    // request itself succeeded.
    if (l.gExchangeVersion == 0)
        return failLogon(LogonNoConnection, kNoServerVersion, 0, "QP Error: cannot find EWS server",
                         state.transport.gFaultString);
    // Major version 15 begins with Exchange 2013, and later releases and Exchange Online share it.
    if (l.gExchangeVersion >= 15)
        s.gExchange15 = true;

    if (l.gOneDrive)
        return listOneDriveAtLogon(state, a.checkValue);
    if (l.gPublicFolders) {
        l.gRootFolderId = "publicfoldersroot";
        DiscoverPublicFolders(state);
    } else {
        // For an archive the usual root "msgfolderroot" is exchanged for the archive's root.
        // Another configured root is kept as given.
        l.gRootFolderId = l.gArchive && s.gRootFolderId == "msgfolderroot" ? "archivemsgfolderroot" : s.gRootFolderId;
        if (const int result = discoverMailboxFolders(state); result != LogonOk)
            return result;
    }
    finishFolderTable(state);

    // This runs after the folder table is finished.
    settleClassFolderNames(state, a.misc, a.adrType);
    l.gAttendee = loadAttendeeTexts();
    return LogonOk;
}

} // namespace

int realLogon(EwsState &state, toolkit::ToolkitSettings &toolkit, const LogonArguments &arguments) {
    const int result = logonSteps(state, toolkit, arguments);
    // The engine ends a side whose logon failed without a logoff: nothing
    // the logon opened may stay behind (the libcurl handle and its TLS
    // state, the page buffer, folders found before the failure).
    if (result != LogonOk) {
        // After a success the transport and the folder table stay, as the work that follows needs
        // them, and Logoff releases them. Both calls here also cover a failure before anything was
        // opened.
        closeTransport(state);
        clearFolderTable(state.folders);
    }
    return result;
}

int logoffEws(EwsState &state) { return Logoff(state); }

} // namespace qp::ews
