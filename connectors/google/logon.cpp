// The logon and the logoff.
#include "connectors/google/logon.h"

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "connectors/google/create_folder_list.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/gmt_offset.h"
#include "connectors/google/google_hosts.h"
#include "connectors/google/json_access.h"
#include "connectors/google/logon_failure.h"
#include "connectors/google/rest_transport.h"
#include "connectors/google/sign_in.h"
#include "connectors/google/switches.h"
#include "connectors/kit/retry_wait.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/timezone.h"
#include "qp/codes.h"
#include "qp/com_checks.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"

namespace qp::google {

namespace {

using JsonTree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The domain of Google's resource-calendar addresses.
constexpr std::string_view kResourceDomain = "resource.calendar.google.com";
// Profile requests that checkAccount sends before it gives up; a pause of one second follows each
// failure except the last.
constexpr int kProfileAttempts = 3;

// The buffer starts as an empty text, so a slot that com_GetGlobal leaves unwritten reads as
// empty.
std::string globalText(int slot) {
    char text[1024] = "";
    (void)com_GetGlobal(slot, text);
    return text;
}

// Ends a folder with a slash so that callers can append a name directly. An empty folder stays
// empty: a lone "/" would mean the root directory, and jobNotePath relies on an empty log folder
// to fall back to the work folder.
std::string folderOf(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// cJSON_Parse reads up to a NUL, so the page text must be terminated by one. The tree is null when
// the page is not JSON; otherwise the caller owns it, and it outlives the page.
JsonTree parsePage(const GoogleState &state) { return JsonTree(cJSON_Parse(pageText(state).data()), cJSON_Delete); }

// Works only after makeDebugFolder, which sets gDebugName and creates the folder these files go
// into.
void debugCopy(GoogleState &state, const cJSON *tree, const char *file) {
    if (state.switches.gMailDebug && tree)
        PrintJsonToFile(tree, state.logon.gLogDir + "debug/" + state.logon.gDebugName + "/" + file);
}

// A later part's step: run it, or say that it is not built yet.
int laterStep(GoogleState &state, const LogonHooks::Step &step, const char *what) {
    // A missing step counts as success (0) after its log line, so the logon or logoff goes on
    // without it.
    if (step)
        return step(state);
    com_Log("QP Error: %s is not built yet", what);
    return 0;
}

// Step 5: the Tag's sign-in values.
void applyTag(GoogleState &state, const LogonArguments &a) {
    GoogleSwitches &s = state.switches;
    // Runs before ReadSwitches, so a sign-in switch in the parameter list can still replace what
    // the Tag gives. An empty user id or password leaves the earlier value standing. For the two
    // service account tags the password field carries the key file.
    if (a.tag == "GAPPS") {
        if (!a.userId.empty())
            s.gConsumerKey = a.userId;
        if (!a.password.empty())
            s.gConsumerSecret = a.password;
    }
    if (a.tag == "GAPPSA" || a.tag == "GVAULT") {
        if (!a.userId.empty())
            s.gServiceAccount = a.userId;
        if (!a.password.empty())
            s.gKeyFile = a.password;
        s.gUseServiceAccount = true;
    }
    // Taken even when empty, so the refresh key of an earlier logon does not stay behind.
    if (a.tag == "GOOGLE")
        state.logon.gRefreshKey = a.password;
}

// Step 6: the zone texts.
void readTimeZone(GoogleState &state, const LogonArguments &a) {
    LogonValues &l = state.logon;
    const platform::ZoneRules zone = platform::localZone();
    l.gBias = zone.bias;
    l.gDaylightBias = zone.daylightBias;
    l.gUpcomingOnly = a.adrType == 99 && a.checkValue == 1;
    l.gTimeZoneCity = globalText(8);
    // The clock is read once so that both offset texts describe the same moment, even if a
    // daylight saving change falls between the two calls.
    const std::uint64_t now = platform::clock().nowTicks();
    l.gGmtOffset = FormatGmtOffset(zone, now, true);
    l.gGmtOffsetShort = FormatGmtOffset(zone, now, false);
    com_Log("Time Zone, Google format: %s, GMT Offset: %s", l.gTimeZoneCity.c_str(), l.gGmtOffset.c_str());
}

// Step 10: the target's own sign-in values.
void applyTargetValues(GoogleSwitches &s) {
    // Overwrites the first set of values in place, so later steps need to look at one set only.
    // Each value is replaced on its own: an empty one leaves its first counterpart in force, and
    // the service account flag can be turned on here but not off. Must run after ReadSwitches,
    // which fills the second set.
    if (!s.gConsumerKey2.empty())
        s.gConsumerKey = s.gConsumerKey2;
    if (!s.gConsumerSecret2.empty())
        s.gConsumerSecret = s.gConsumerSecret2;
    if (!s.gServiceAccount2.empty())
        s.gServiceAccount = s.gServiceAccount2;
    if (!s.gKeyFile2.empty())
        s.gKeyFile = s.gKeyFile2;
    if (s.gUseServiceAccount2)
        s.gUseServiceAccount = true;
}

// Step 14: the message date range as Gmail search terms. "after:" and
// "before:" take seconds since 1970: Gmail reads a date as the start of
// that day in its own zone, so the range's last day would be left out.
// "before:" is exclusive, hence one second past the range's last second.
void readMessageDateRange(GoogleState &state) {
    std::string &msgDate = state.switches.gMsgDate;
    // The switch's text only says that a range is wanted; the dates come from com_GetDateRange,
    // and the text is then replaced by the search terms.
    if (msgDate.empty())
        return;
    FILETIME from{}, to{};
    (void)com_GetDateRange(0, &from, &to);
    // With either end missing there is no range: the text is emptied, and the unlabeled query
    // stays as it was.
    if (com_DateIsNull(&from) || com_DateIsNull(&to)) {
        msgDate.clear();
        return;
    }
    const std::int64_t after = platform::unixSecondsFromTicks(platform::toTicks(from));
    // A range ending on 31 January 2024 at 23:59:59 UTC ends at second 1706745599 and gives
    // "before:1706745600", which still includes that last second.
    const std::int64_t before = platform::unixSecondsFromTicks(platform::toTicks(to)) + 1;
    const std::string terms = "after:" + std::to_string(after) + " before:" + std::to_string(before);
    com_Log("Message date range set to: %s", terms.c_str());
    // Escaped once here, so the text can be joined to a query as it stands; that is why the
    // separating space below is written as "%20".
    msgDate = urlEscaped(terms);
    state.logon.gUnlabeledQuery += "%20" + msgDate;
}

// Step 16: a Vault source needs a login, a service account and a file
// target. 0 or the Logon result.
int checkVaultSetUp(GoogleState &state, const LogonArguments &a) {
    GoogleSwitches &s = state.switches;
    if (!s.gVault)
        return 0;
    // Vault can only be read. For a target the flag is dropped, and the logon goes on as an
    // ordinary one.
    if (!state.logon.gIsSource) {
        s.gVault = false;
        return 0;
    }
    // The job's own field wins over the login given by the switch.
    if (!a.misc.empty())
        s.gVaultLogin = a.misc;
    if (s.gVaultLogin.empty() || !s.gUseServiceAccount) {
        com_Log("QP Error: must specify login id for Vault access and use a service account");
        return LogonBadUser;
    }
    const int target = state.logon.gTargetSystem;
    // Checked before any connection is opened, so an unsupported target ends the logon without a
    // request.
    if (target != 37 && target != 6 && target != 22) {
        com_Log("QP Error: when reading from Vault, only outputs supported are MBOX and PST");
        return LogonBadUser;
    }
    return 0;
}

// Step 19: libcurl and the page. 0 or the Logon result.
int openLogonTransport(GoogleState &state) {
    bool opened = false;
    // A failed allocation is turned into a logon result here, so the exception does not leave the
    // logon.
    try {
        opened = openTransport(state);
    } catch (const std::bad_alloc &) {
        return failLogon(LogonNoConnection, kPageAllocError, 0, "pagedata malloc", false);
    }
    if (!opened)
        return failLogon(LogonNoConnection, kCurlInitError, 0, "QP Error: Error in curl init");
    const curl_version_info_data *version = curl_version_info(CURLVERSION_NOW);
    // Passing a null pointer to "%s" is undefined, and libcurl reports a null SSL version when it
    // was built without SSL.
    com_Log("libcurl version: %s", version && version->version ? version->version : "");
    com_Log("SSL version: %s", version && version->ssl_version ? version->ssl_version : "");
    return 0;
}

// Step 20: the account; a resource calendar signs in as its domain's admin.
void chooseUser(GoogleState &state, const std::string &database) {
    LogonValues &l = state.logon;
    GoogleSwitches &s = state.switches;
    l.gUser = database;
    // An ordinary address returns below with itself as the user. A resource calendar whose address
    // begins with "example.com_" signs in as "admin" of example.com, the text before the first
    // underscore, unless /GOOGLELOGIN names another login. The calendar's own address is kept in
    // gCalResourceEmail, because gUser no longer holds it. checkAccount compares the signed-in
    // address with gUser, so the administrator passes.
    const std::size_t at = findNoCase(database, std::string("@") + std::string(kResourceDomain));
    if (at == std::string::npos || database.find('_') == std::string::npos)
        return;
    s.gCalResourceEmail = database;
    l.gUser = !s.gGoogleLogin.empty() ? s.gGoogleLogin : "admin@" + database.substr(0, database.find('_'));
    com_Log("Requested user is a resource calendar, changing login to %s", l.gUser.c_str());
    s.gCalResource = true;
}

// Step 22: the account's debug folder.
void makeDebugFolder(GoogleState &state) {
    LogonValues &l = state.logon;
    std::string name = state.switches.gDebugName.empty() ? l.gUser : state.switches.gDebugName;
    // com_MakeValidDosName changes the text in place, so it gets a writable copy with its own NUL.
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    // The name becomes one folder inside the log folder, whatever it holds.
    (void)com_MakeValidDosName(text.data(), 0);
    l.gDebugName = text.data();
    // A folder that cannot be created does not stop the logon; the debug copies then log that
    // their files cannot be opened.
    std::error_code ignored;
    std::filesystem::create_directories(l.gLogDir + "debug/" + l.gDebugName, ignored);
}

// Step 23: what the token allows. The token goes in the request's body,
// never in its URL.
void checkToken(GoogleState &state) {
    (void)DoRequest(state, googleUrl(GoogleHost::Apis, "oauth2/v1/tokeninfo"),
                    "access_token=" + urlEscaped(state.logon.gToken), "");
    const int status = state.transport.gResponse;
    // Nothing here ends the logon. Without a successful answer that parses, the scopes are not
    // logged and gDriveFileScope keeps its value.
    JsonTree tree = status >= 200 && status < 300 ? parsePage(state) : JsonTree(nullptr, cJSON_Delete);
    if (!tree) {
        com_Log("QP Error: unable to retrieve scopes");
        return;
    }
    std::string issuedTo, audience, scope;
    (void)GetJsonString(issuedTo, "issued_to", 500, tree.get());
    (void)GetJsonString(audience, "audience", 500, tree.get());
    (void)GetJsonString(scope, "scope", 1000, tree.get());
    com_Log("Token issued to %s, audience is %s", issuedTo.c_str(), audience.c_str());
    std::size_t at = 0;
    while (at < scope.size()) {
        // The last scope has no space after it, so the end of the text closes it. The test below
        // skips the empty pieces that doubled spaces leave.
        const std::size_t end = std::min(scope.find(' ', at), scope.size());
        if (end > at) {
            const std::string one = scope.substr(at, end - at);
            com_Log("Authorized scope: %s", one.c_str());
            // Matches the per-file Drive scope only; the full scope, ending in "auth/drive", does
            // not contain this text.
            if (findNoCase(one, "auth/drive.file") != std::string::npos)
                state.logon.gDriveFileScope = true;
        }
        at = end + 1;
    }
}

// Step 24: the signed-in account must be the one to migrate. 0 or the
// Logon result.
int checkAccount(GoogleState &state, const std::string &database) {
    std::string address;
    // Any status but 200 counts as a failure, so three attempts mean at most two pauses. The third
    // failure ends the logon and logs the error entries of that last answer.
    for (int attempt = 1;; ++attempt) {
        (void)DoGet(state, googleUrl(GoogleHost::Gmail, "gmail/v1/users/me/profile"));
        const int status = state.transport.gResponse;
        if (status == 200)
            break;
        if (attempt == kProfileAttempts) {
            const int result = failLogon(LogonNoConnection, kProfileError, status,
                                         "QP Error: cannot access Google API, http response " + std::to_string(status));
            LogGoogleErrors(state);
            return result;
        }
        com_Log("QP Info: cannot access Google API, error %d, retrying", status);
        if (state.switches.gCurlDebug) {
            const std::string_view page = pageText(state);
            (void)com_HexDump("page data", page.data(), static_cast<int>(std::min<std::size_t>(page.size(), 512)));
        }
        connector::sleepOnClock(1000);
    }
    {
        // The address is copied out, and the tree freed at the end of this block, before the next
        // request replaces the page.
        JsonTree profile = parsePage(state);
        (void)GetJsonString(address, "emailAddress", 250, profile.get());
        debugCopy(state, profile.get(), "userdata1.js");
    }
    std::string name;
    (void)DoGet(state, googleUrl(GoogleHost::Apis, "oauth2/v1/userinfo"));
    // The name serves only the log line below, so a refused request leaves it empty and does no
    // other harm.
    if (state.transport.gResponse == 200) {
        JsonTree userinfo = parsePage(state);
        (void)GetJsonString(name, "name", 500, userinfo.get());
        debugCopy(state, userinfo.get(), "userdata2.js");
    }
    com_Log("Logged on to Google account %s <%s>, user requested email=%s", name.c_str(), address.c_str(),
            database.c_str());
    // The comparison is with gUser, not with the database, since a resource calendar signs in
    // under another login. An answer without an address fails it too. A Vault logon is exempt and
    // goes on to its own preparation, whose result becomes that of this check.
    if (!state.switches.gVault && !equalsNoCase(address, state.logon.gUser)) {
        com_Log("QP Error: you did not sign on to the Google account you want to migrate to/from (signon=%s, "
                "Database=%s)",
                address.c_str(), database.c_str());
        return LogonNoConnection;
    }
    if (state.switches.gVault) {
        if (!state.hooks.prepareVaultMatter) {
            com_Log("QP Error: the Google Vault export is not built yet");
            return LogonNoConnection;
        }
        return state.hooks.prepareVaultMatter(state);
    }
    return 0;
}

// Step 27: the folder list of the logon. 0 or the Logon result.
int buildFolderList(GoogleState &state, int adrType) {
    const GoogleSwitches &s = state.switches;
    // Skipping the profile check also skips the folder list, as Drive mode does.
    if (state.logon.gDriveMode || s.gSkipProfileCheck)
        return 0;
    // Vault gets a single fixed folder in place of the labels. With /NOINVENTORY no labels are
    // requested, but CreateFolderList still runs.
    if (s.gVault) {
        (void)AddFolder(state.folders, "Google Vault Data", "vault", "", 0, 0);
    } else if (!s.gNoInventory) {
        if (const int result = ListGmailLabels(state); result != 0)
            return result;
    }
    (void)CreateFolderList(state, adrType);
    if (s.gDebug)
        com_Log("debug: finished CreateFolderList");
    // The pointer is cleared as well as freed, because logoffGoogle frees the list again and
    // libcurl accepts null there. When the label request fails, the early return above leaves the
    // list for the logoff to free.
    curl_slist_free_all(state.transport.gHeaders);
    state.transport.gHeaders = nullptr;
    return 0;
}

// Step 28: Drive mode and attachments detached to Drive.
int setUpDrive(GoogleState &state) {
    if (!state.switches.gDetach && !state.logon.gDriveMode)
        return 0;
    if (state.hooks.setUpDrive)
        return state.hooks.setUpDrive(state);
    com_Log("QP Error: %s is not built yet",
            state.logon.gDriveMode ? "the Google Drive mode" : "detaching attachments to Google Drive");
    // Drive mode cannot work without this step, so the logon fails; a mail job that only wanted
    // its attachments detached goes on.
    return state.logon.gDriveMode ? LogonNoConnection : 0;
}

} // namespace

// The date and time are those at which this source file was compiled. LogonLine has no password
// field, and the log shows a fixed mask in its place.
void logLogonLines(const LogonLine &line) {
    com_Log("Running qpggl.so, compile time %s", __DATE__ " " __TIME__);
    com_Log("G Suite logon, Param=%d, Tag=%s, AdrType=%d, CheckValue=%d, UserId=%s/%s, Database=%s", line.param,
            line.tag.c_str(), line.adrType, line.checkValue, line.userId.c_str(), std::string(kSecretMask).c_str(),
            line.database.c_str());
}

// Must follow ReadSwitches, which fills gProxy, and comes before the transport is opened. An empty
// setting leaves the endpoint as it was.
void readProxySetting(GoogleState &state) {
    if (!state.switches.gProxy.empty())
        state.logon.proxy = connector::proxyEndpointOf(state.switches.gProxy);
}

// Runs the numbered steps in order and returns at the first one that reports a nonzero result.
// Settings come first, then the transport and sign-in, then the account check, and last the folder
// list and Drive. With Param 0 it only logs the request and asks to continue. A failed logon does
// not undo the steps before it: the transport, headers and folders stay in `state` until
// logoffGoogle releases them.
int realLogon(GoogleState &state, const LogonArguments &a) {
    logLogonLines({a.param, a.adrType, a.checkValue, a.tag, a.userId, a.database});
    if (a.param == 0)
        return LogonContinue;
    LogonValues &l = state.logon;
    GoogleSwitches &s = state.switches;
    // Step 4.
    l.gWorkDir = folderOf(globalText(6));
    l.gLogDir = folderOf(globalText(2));
    l.gTargetSystem = com_GetGlobal(5, nullptr);
    l.gSourceSystem = com_GetGlobal(4, nullptr);
    l.gFillMissingAddress = true;
    l.gDatabase = a.database;
    // Set back to its default because readMessageDateRange appends to it; otherwise a second logon
    // with the same state would carry two date ranges.
    l.gUnlabeledQuery = LogonValues().gUnlabeledQuery;
    // Steps 5 to 12.
    applyTag(state, a);
    readTimeZone(state, a);
    ReadSwitches(s);
    if (s.gDeleteMigrated && a.reader == 1)
        com_Log("QP Info: deleting QPC migrated messages from this source system");
    // /UNDO swaps the two sides: reader 1 is normally the source, but under /UNDO it becomes the
    // target. This needs the switches read, and it must precede the target values and the Vault
    // check, which depend on it.
    l.gIsSource = s.gUndo ? a.reader == 0 : a.reader != 0;
    l.gAdrType = a.adrType;
    if (!l.gIsSource)
        applyTargetValues(s);
    if (a.adrType != 0 && !a.misc.empty())
        l.gContactGroupName = a.misc;
    readProxySetting(state);
    // Steps 13 to 17.
    if (s.gFailedIds)
        (void)laterStep(state, state.hooks.deleteFailedIdsWork, "the failed items file");
    readMessageDateRange(state);
    if (equalsNoCase(a.tag, "GDRIVE")) {
        l.gDriveMode = true;
        l.gIncludeSharedChoice = a.checkValue != 0;
    }
    // Set before checkVaultSetUp, so the Tag meets the same conditions as the switch.
    if (equalsNoCase(a.tag, "GVAULT"))
        s.gVault = true;
    if (const int result = checkVaultSetUp(state, a); result != 0)
        return result;
    l.gKeepAlive = a.statusCallback;
    // Step 18.
    if (a.database.empty() || startsWithNoCase(a.database, "<userid>"))
        return failLogon(LogonBadUser, kNoEmailAddress, 0, "QP Error: must enter email address");
    // Steps 19 to 22.
    if (const int result = openLogonTransport(state); result != 0)
        return result;
    chooseUser(state, a.database);
    if (const int result = Authenticate(state); result != 0)
        return result;
    // Counted from the end of the sign-in, so time spent waiting for it does not shorten the
    // interval.
    l.gNextRenewal = nowUnixSeconds() + l.gRenewInterval;
    makeDebugFolder(state);
    // Steps 23 and 24. A logon that signs with OAuth 1.0 has no token to
    // look at: its signed user information request has shown the access.
    if (!l.gTwoLegged)
        checkToken(state);
    if (s.gSkipProfileCheck) {
        com_Log("QP Info: skipping profile check");
    } else if (const int result = checkAccount(state, a.database); result != 0) {
        return result;
    }
    // Steps 25 to 28.
    if (!l.gIsSource && s.gThreadSync) {
        if (s.gThreadFile.empty())
            com_Log("QP Info: no thread file supplied for /D320");
        else
            (void)laterStep(state, state.hooks.readThreadFile, "the thread file");
    }
    // A name from the calendar switches wins; otherwise the calendar is the one named after the
    // requested account.
    if (s.gCalendarName.empty())
        s.gCalendarName = a.database;
    com_Log("Default calendar name: %s", s.gCalendarName.c_str());
    if (const int result = buildFolderList(state, a.adrType); result != 0)
        return result;
    warnFolderListFull(state.folders);
    if (const int result = setUpDrive(state); result != 0)
        return result;
    // Steps 29 and 30.
    if (s.gDebug)
        com_Log("debug: done Google login");
    if (s.gHistoryMode)
        (void)laterStep(state, state.hooks.readSyncState, "the history file");
    return LogonOk;
}

// Releases what the logon left behind, in an order that keeps the folder list and the transport
// available to the steps still to come. Results of the hooks are ignored and the return value is
// always 0. It also serves a logon that stopped early, because each release allows for something
// that was never set up.
int logoffGoogle(GoogleState &state, int uiShutdown) {
    GoogleSwitches &s = state.switches;
    LogonHooks &hooks = state.hooks;
    if (s.gDebug)
        com_Log("in G Suite logoff, UT_Shutdown=%d", uiShutdown);
    // Steps that a later part adds; the logon has said when one is missing.
    if (s.gHistoryMode && state.folders.nfolder() > 0 && hooks.writeSyncState)
        (void)hooks.writeSyncState(state);
    // Freed before the Gmail filters step, which therefore starts without the header list of
    // earlier requests.
    curl_slist_free_all(state.transport.gHeaders);
    state.transport.gHeaders = nullptr;
    if (s.gMailRules)
        (void)laterStep(state, hooks.createGmailFilters, "the Gmail filters of the mail rules");
    // Must come after the sync state and the filters: the sync state is written only while the
    // list holds folders, so a logon that stopped before building it writes none.
    clearFolderList(state.folders);
    if (s.gFailedIds && hooks.reportFailedIds)
        (void)hooks.reportFailedIds(state);
    // Cleared so that a second logoff does not report the same failed items again.
    s.gFailedIds = false;
    if (hooks.writeThreadFile)
        (void)hooks.writeThreadFile(state);
    // Either one shows that the transport was at least partly opened; with neither there is
    // nothing to close.
    if (state.transport.gCurl || !state.transport.gPage.empty())
        closeTransport(state);
    // The token is dropped last, after the hooks above have run, so it does not carry over into a
    // later logon.
    state.logon.gToken.clear();
    return 0;
}

} // namespace qp::google
