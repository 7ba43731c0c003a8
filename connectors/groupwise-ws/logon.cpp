// The logon, the session's renewal and the logoff.
#include "connectors/groupwise-ws/logon.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "connectors/groupwise-ws/address_books.h"
#include "connectors/groupwise-ws/folder_list.h"
#include "connectors/groupwise-ws/soap_transport.h"
#include "connectors/groupwise-ws/trusted_app.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::gws {

namespace {

// Opens, renews and ends the GroupWise session kept in `state`. Logon takes the folders and
// switches, opens the transport, sends the login, and then asks for the folder, category and
// address book lists. RenewSession logs in again with the credentials Logon stored, which is why
// they stay in the session until Logoff. Logoff empties the tables, sends the logout while the
// transport is still open, and then closes it. The session id lives in the transport state, the
// user's data in the session state.
constexpr int kStatusBadPassword = 53273;
constexpr int kStatusBadUser = 53505;
constexpr int kCurlInitError = 101;
constexpr const char *kLogonAnswer = "logonre.xml";
constexpr const char *kLogoutAnswer = "logout.xml";

std::string globalText(int slot) {
    // The engine writes into this buffer; it starts empty, so a call that writes nothing gives "".
    // Logon takes the work folder from slot 6 and the log folder from slot 2, and the key file's
    // default folder is slot 1.
    char text[1024] = "";
    (void)com_GetGlobal(slot, text);
    return text;
}

// The debug copy of an answer, when its switch is on.
void copyForDebug(const GwsState &state, bool on, const std::string &answer, const std::string &name,
                  const char *what) {
    if (!on)
        return;
    const std::string copy = debugCopyPath(state, name);
    (void)com_fcopy(answer.c_str(), copy.c_str());
    com_Log("debug: copied %s response to %s", what, copy.c_str());
}

// The trusted application's name and key for a /TRUSTED logon: from the
// password's pair when it gave both, else from the key file. False when
// trusted mode is off for this logon (the plain login follows).
bool trustedApplication(const GwsState &state, const TrustedApp &fromPassword, TrustedApp &app) {
    // A pair with only one half is not used, and the key file is read instead.
    if (!fromPassword.name.empty() && !fromPassword.key.empty()) {
        app = fromPassword;
        return true;
    }
    std::string path = state.switches.appKeyPath;
    if (path.empty()) {
        const std::string exeDir = globalText(1);
        com_Log("ExeDir=%s|", exeDir.c_str());
        path = exeDir + "gwappkey.dat";
    }
    com_Log("Attempting to open trusted mode key file %s", path.c_str());
    // Its meaning depends on the result: an error number when the file cannot be opened, a line
    // number when a line is too long.
    int detail = 0;
    switch (readTrustedAppKeyFile(path, app, detail)) {
    case KeyFileResult::Read: return true;
    case KeyFileResult::CannotOpen:
        com_Log("QP Error: Cannot open trusted app key file %s, error=%d", path.c_str(), detail);
        return false;
    case KeyFileResult::LineTooLong:
        com_Log("QP Error: line %d of the trusted app key file %s is longer than 249 characters", detail, path.c_str());
        return false;
    }
    return false;
}

// A UserId "<user> for <owner>" (any case) names a proxy login.
bool splitProxyUser(const std::string &userId, std::string &user, std::string &owner) {
    // For "ann for bob " the match is at 3, so the user is "ann" and the owner starts at 3 + 5 =
    // 8. The spaces behind the owner are then cut, which leaves "bob".
    const std::size_t at = findNoCase(userId, " for ");
    if (at == std::string::npos)
        return false;
    user = userId.substr(0, at);
    owner = userId.substr(at + 5);
    while (!owner.empty() && owner.back() == ' ')
        owner.pop_back();
    return true;
}

void logLoggedOn(const SessionState &s) {
    com_Log("Logged on to GroupWise version %s (%d), for user: %s <%s>, type=%s", s.ServerVersion.c_str(),
            versionNumber(s.ServerVersion), s.UserName.c_str(), s.UserEmail.c_str(), s.UserRecipType.c_str());
}

// Every field is replaced, so a value that a renewal's answer does not hold becomes empty and the
// old one is not kept.
void takeAnswer(SessionState &s, TransportState &t, const LoginAnswer &answer) {
    t.SessionId = answer.SessionId;
    s.UserName = answer.UserName;
    s.UserRecipType = answer.UserRecipType;
    s.UserEmail = answer.UserEmail;
    s.ServerVersion = answer.ServerVersion;
}

// One of the lists every logon asks for; true when the answer came with
// status 200. The answer is read by the list's parser, then removed.
template <typename Parse>
bool listRequest(GwsState &state, const char *body, const char *action, bool debugOn, const char *debugName,
                 Parse parse) {
    // The lists use the login answer's file name one after another, so Logon must have read the
    // login answer before the first list is asked for.
    const std::string answer = state.session.workDir + kLogonAnswer;
    (void)GwsSoapRequest(state, body, action, answer);
    // The caller decides what a failure means: Logon gives up without the folder or address book
    // list but goes on without categories.
    if (state.transport.gHTTPResponse != 200) {
        com_Log("QP Warning: %s failed with httpResponse %d", action, state.transport.gHTTPResponse);
        return false;
    }
    // The copy has to come before the answer is parsed and removed.
    copyForDebug(state, debugOn, answer, debugName, action);
    (void)parse(answer);
    (void)std::remove(answer.c_str());
    return true;
}

void logFolderTable(const FolderTable &table) {
    struct ClassLine {
        int folderClass;
        const char *word;
    };
    // The order of these lines is the order in the log: the table is gone through once for each
    // class, so entries of a class stand together wherever they are in the table.
    static constexpr ClassLine kLines[] = {{MailFolder, "folder"},
                                           {CalendarFolder, "calendar"},
                                           {AddressBookFolder, "contacts"},
                                           {TaskFolder, "Tasklist"}};
    for (const ClassLine &line : kLines)
        for (const FolderEntry &entry : table.entries)
            if (entry.FolderClass == line.folderClass)
                com_Log("GroupWise %s: %s, count=%d", line.word, entry.Path.c_str(), entry.ItemCount);
}

// The offline mode's table: four "Debug" folders, one of each class.
void addOfflineFolders(FolderTable &table) {
    for (int folderClass : {CalendarFolder, AddressBookFolder, MailFolder, TaskFolder})
        (void)AddFolderEntry(table, folderClass, "FAKEFID", "FAKEPARENT", "Debug", 1, true, "");
}

} // namespace

// Only builds the path. Logon makes the folder itself once DebugFolderName is known.
std::string debugCopyPath(const GwsState &state, const std::string &name) {
    return state.session.logDir + "debug/" + state.session.DebugFolderName + "/" + name;
}

int Logon(GwsState &state, LogonArguments &arguments) {
    // With param 0 nothing in `state` is touched.
    if (arguments.param == 0)
        return LogonContinue;
    SessionState &session = state.session;
    TransportState &transport = state.transport;
    // Taken first because the paths of the answers, the debug copies and the failed ids are built
    // on these two folders.
    session.workDir = globalText(6);
    session.logDir = globalText(2);
    state.settings.logDir = session.logDir;
    (void)com_SetGlobal(12, 1, "");
    if (arguments.param == 1) {
        com_Log("Running qpgws.so, compile time %s", __DATE__ " " __TIME__);
        com_Log("Logon for GroupWise Web Services, database=%s, user=%s/%s", arguments.database.c_str(),
                arguments.userId.c_str(), std::string(kSecretMask).c_str());
    }
    // Read anew at each logon and before the steps that depend on a switch: the offline mode, the
    // trusted login and the debug copies.
    state.switches = ReadGwsSwitches();
    state.reading.rulesExported = false;
    state.settings.curlDebug = state.switches.curlDebug;
    const GwsSwitches &switches = state.switches;

    // The offline mode ends the logon here. No transport is opened and LoggedOn is not set;
    // GetItemIds has its own branch for this switch and sends nothing either.
    if (switches.fakeServer) {
        addOfflineFolders(state.folders);
        com_Log("Fake login to GW server");
        transport.statusCallback = arguments.statusCallback;
        return LogonOk;
    }

    TrustedApp fromPassword;
    // Only a password longer than this is tried as a name and key pair. The log shows the key's
    // length but masks the key.
    if (arguments.password.size() > kTrustedPairPasswordLength) {
        fromPassword = trustedAppFromPassword(arguments.password);
        com_Log("gGWTrustedApp=%s, gGWAppKey=%s, len of GWAppKey=%d", fromPassword.name.c_str(),
                std::string(kSecretMask).c_str(), static_cast<int>(fromPassword.key.size()));
    }
    TrustedApp app;
    // Without the switch neither the pair nor the key file is used. When no key can be had,
    // `trusted` is false and the password login is made.
    bool trusted = switches.trusted && trustedApplication(state, fromPassword, app);
    if (trusted)
        com_Log("Running as trusted application");

    transport.statusCallback = arguments.statusCallback;
    // The database argument holds the server's address, to which the SOAP path is added.
    transport.SoapUrl = arguments.database + "/soap";
    if (!switches.dataDebugName.empty()) {
        session.DebugFolderName = switches.dataDebugName;
    } else {
        // com_MakeValidDosName changes the name in place, so it gets a writable copy with its own
        // end zero, and the user id stays as it is for the login.
        std::vector<char> name(arguments.userId.begin(), arguments.userId.end());
        name.push_back('\0');
        (void)com_MakeValidDosName(name.data(), 0);
        session.DebugFolderName = name.data();
    }
    std::error_code ignored;
    // The error code form does not throw, so a debug folder that cannot be made does not stop the
    // logon.
    std::filesystem::create_directories(session.logDir + "debug/" + session.DebugFolderName, ignored);

    if (!openTransport(state, arguments.statusCallback)) {
        com_Log("QP Error: Error in curl init");
        (void)com_SetExtendedError(kCurlInitError, 0, "QP Error: Error in curl init");
        return LogonNoConnection;
    }
    const curl_version_info_data *version = curl_version_info(CURLVERSION_NOW);
    com_Log("libcurl version: %s", version->version ? version->version : "");
    // libcurl gives a null ssl_version when it is built without TLS, and "%s" must not get a null
    // pointer.
    com_Log("SSL version: %s", version->ssl_version ? version->ssl_version : "");

    LoginCredentials credentials;
    std::string proxyUser, owner;
    // A proxy user id comes before trusted mode, even when a key was read. The caller's userId is
    // rewritten to the owner, so for "ann for bob" LoginUser is "bob" while the login is made as
    // "ann".
    if (splitProxyUser(arguments.userId, proxyUser, owner)) {
        arguments.userId = owner;
        com_Log("Proxy user is %s, Target user is %s", proxyUser.c_str(), owner.c_str());
        credentials.form = LoginForm::Proxy;
        credentials.user = proxyUser;
        credentials.owner = owner;
        credentials.password = arguments.password;
    } else if (trusted) {
        com_Log("GWTrustedApp=%s", app.name.c_str());
        credentials.form = LoginForm::Trusted;
        credentials.user = arguments.userId;
        credentials.appName = app.name;
        credentials.appKey = app.key;
    } else {
        credentials.form = LoginForm::Plain;
        credentials.user = arguments.userId;
        credentials.password = arguments.password;
    }
    session.LoginUser = arguments.userId;
    // Stored for RenewSession, which builds its login from this copy and not from the arguments.
    session.credentials = credentials;

    const std::string answerPath = session.workDir + kLogonAnswer;
    // Cleared first, so that an older session's id cannot outlive a login that fails.
    transport.SessionId.clear();
    (void)GwsSoapRequest(state, loginBody(credentials), "loginRequest", answerPath);
    // Copied before the status is tested, so a failed login leaves its copy too.
    copyForDebug(state, switches.mailDebug, answerPath, kLogonAnswer, "logon");
    // A login the server turns down arrives with 200 and a code, so another status is reported as
    // a bad database, that is, a wrong address.
    if (transport.gHTTPResponse != 200) {
        com_Log("QP Warning: LoginRequest failed with httpResponse %d", transport.gHTTPResponse);
        return LogonBadDatabase;
    }
    com_Log("Opening OutputFile %s", answerPath.c_str());
    LoginAnswer answer;
    if (!readLoginAnswer(answerPath, answer)) {
        com_Log("Unable to open OutputFile");
        return LogonNoConnection;
    }
    // Two codes are told apart, so the caller learns whether the password or the user was refused;
    // every other code is reported as no connection.
    if (answer.code != 0) {
        com_Log("QP Error: login error %d, description: %s", answer.code, answer.description.c_str());
        return answer.code == kStatusBadPassword ? LogonBadPassword
               : answer.code == kStatusBadUser   ? LogonBadUser
                                                 : LogonNoConnection;
    }
    // Set before the session id is checked and before the lists are asked for, so when one of
    // these steps fails, Logoff still sends a logout.
    session.LoggedOn = true;
    takeAnswer(session, transport, answer);
    if (transport.SessionId.empty()) {
        com_Log("QP Error: unable to obtain GW session ID");
        return LogonNoConnection;
    }
    logLoggedOn(session);

    const bool listDebug = switches.mailDebug || switches.calDebug;
    if (!listRequest(state,
                     "<m:getFolderListRequest>\n<t:parent>folders</t:parent>\n<t:view/>\n<t:recurse>true</t:recurse>\n"
                     "<t:imap>false</t:imap>\n<t:nntp>false</t:nntp>\n</m:getFolderListRequest>\n",
                     "getFolderListRequest", listDebug, "folderre.xml",
                     [&](const std::string &answer) { return ParseGWFolders(state, answer); }))
        return LogonNoConnection;
    // Without categories the logon goes on.
    (void)listRequest(
        state, "<m:getCategoryListRequest/>", "getCategoryListRequest", listDebug, "categorylist.xml",
        [&](const std::string &answer) { return ParseCategoryList(state.categories, answer, switches.debug); });
    if (!listRequest(state, "<m:getAddressBookListRequest />\n", "getAddressBookListRequest", switches.mailDebug,
                     "ablistre.xml",
                     [&](const std::string &answer) { return ParseGWABList(state, answer, arguments.reader != 0); }))
        return LogonNoConnection;
    // Tested after both lists, since folders and address books share the one table and its
    // kMaxEntries.
    if (state.folders.leftOut > 0)
        com_Log("QP Warning: the folder table holds at most %d folders and address books; %d more were left out and "
                "will not be converted",
                static_cast<int>(FolderTable::kMaxEntries), state.folders.leftOut);

    // Started only when the logon can no longer fail; Logoff finishes it.
    state.failedIds.start(switches.failedIdsPath, switches.retryFailedIds, session.workDir);
    logFolderTable(state.folders);
    return LogonOk;
}

// Returns 1 when a new session id was obtained, else 0. It does not send the caller's failed
// request again; GetItemIds does that itself. The folder table and the categories are not asked
// for again, so entries the caller holds stay as they are.
int RenewSession(GwsState &state) {
    SessionState &session = state.session;
    TransportState &transport = state.transport;
    // Without the handle (before a logon, after the logoff) no request is made.
    if (!transport.curl)
        return 0;
    transport.SessionId.clear();
    const std::string answerPath = session.workDir + kLogonAnswer;
    (void)GwsSoapRequest(state, loginBody(session.credentials), "loginRequest", answerPath);
    if (transport.gHTTPResponse != 200) {
        com_Log("QP Warning: LoginRequest failed with httpResponse %d", transport.gHTTPResponse);
        return 0;
    }
    LoginAnswer answer;
    if (!readLoginAnswer(answerPath, answer)) {
        com_Log("Unable to open OutputFile");
        return 0;
    }
    session.LoggedOn = true;
    takeAnswer(session, transport, answer);
    // The answer's code is not looked at here: success is judged by the session id alone.
    if (transport.SessionId.empty()) {
        com_Log("QP Error: unable to obtain GW session ID");
        return 0;
    }
    logLoggedOn(session);
    return 1;
}

int Logoff(GwsState &state) {
    SessionState &session = state.session;
    TransportState &transport = state.transport;
    if (state.switches.debug)
        com_Log("debug: at Logoff for GWS");
    // Emptied whether or not a session was opened, because the offline mode fills the table
    // without one.
    state.folders = FolderTable{};
    state.categories.entries.clear();
    clearSeries(state.reading.series, session.workDir);
    if (session.LoggedOn) {
        const std::string answerPath = session.workDir + kLogoutAnswer;
        (void)GwsSoapRequest(state, "<m:logoutRequest/>\n", "logoutRequest", answerPath);
        copyForDebug(state, state.switches.mailDebug, answerPath, "logoffre.xml", "logoff");
        if (transport.gHTTPResponse != 200)
            com_Log("QP Warning: failed to log off, httpResponse=%d", transport.gHTTPResponse);
        // Cleared whatever status the logout got, so a second Logoff sends no second request.
        session.LoggedOn = false;
        // Reached only after a real logon, as the offline mode returns before the collection is
        // started. When finish() fails, the ids of this run stay in the work file that the message
        // names.
        if (state.failedIds.collecting() && !state.failedIds.finish())
            com_Log("QP Error: cannot put the failed ids of this run in place of %s; they stay in %s",
                    state.failedIds.path().c_str(), state.failedIds.workPath().c_str());
    }
    // Must follow the logout request, which needs the handle. After this, RenewSession finds no
    // handle and returns 0, so the credentials can be dropped as well.
    closeTransport(state);
    transport.SessionId.clear();
    // The password and key are kept no longer than the session.
    session.credentials = LoginCredentials{};
    return 0;
}

} // namespace qp::gws
