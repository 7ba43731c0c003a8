// Logon and Logoff.
#include "connectors/mapi/session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/mapi/archive_mailbox.h"
#include "connectors/mapi/domain_lists.h"
#include "connectors/mapi/folder_table.h"
#include "connectors/mapi/gal.h"
#include "connectors/mapi/hosted_profiles.h"
#include "connectors/mapi/logon_errors.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/meeting_db.h"
#include "connectors/mapi/parser_settings.h"
#include "connectors/mapi/service_setup.h"
#include "connectors/mapi/standard_folders.h"
#include "connectors/mapi/switches.h"
#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/temporary_profile.h"
#include "platform/mapi/property_tags.h"
#include "platform/timezone.h"
#include "qp/codes.h"
#include "qp/com_encoding.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_registry.h"
#include "toolkit/toolkit_state.h"

namespace qp::exh {

namespace {

using connector::Outcome;

// Opens and closes the MAPI session, keeping its objects and settings in state.session. Logon
// answers a call with param 0 at once and hands the others to logOn, which runs Logoff to clear
// the last session, takes in the request and switches, starts MAPI, picks or builds a profile,
// logs on, and then reads the folder table to fill in folder names and types. Errors come back as
// an Outcome. Part of the cleanup after a failed logon is left to the next Logoff, which uses
// mapiOn and mapiInitialized to see how far things got.
constexpr const char *kRollOverUser = "RollOverX";
constexpr const char *kMaskedPassword = "*****";
constexpr int kLogDirSlot = 2;
constexpr int kTimeZoneBiasSlot = 3;
constexpr int kConvertToSlot = 5;
constexpr int kMsgFileTarget = 24;
constexpr ULONG kNoteTextSize = 65536;
constexpr ULONG kLogonUi = 0x9001;       // MAPI_LOGON_UI, MAPI_FORCE_DOWNLOAD, MAPI_NO_MAIL
constexpr ULONG kLogonBatch = 0x9000;    // the same without MAPI_LOGON_UI
constexpr ULONG kLogonService = 0x18000; // MAPI_NT_SERVICE, MAPI_NO_MAIL
constexpr ULONG kResourceMapiSubsystem = 39;
constexpr ULONG PR_RESOURCE_TYPE = 0x3E030003;

// A null pointer becomes an empty string. Inside this unnamed namespace the name hides the textOf
// that takes a property value, so statusProfileName has to write exh::textOf.
std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

std::string globalText(int slot) {
    char text[1024] = "";
    (void)com_GetGlobal(slot, text);
    return std::string(text, boundedLength(text, sizeof text));
}

// "+HHMM" of the machine's standard offset from UTC.
std::string utcOffsetText() {
    // The bias counts minutes west of UTC, so its sign is turned: 300 gives "-0500" and -330 gives
    // "+0530".
    const int bias = platform::machineZoneRules().bias;
    char text[16];
    std::snprintf(text, sizeof text, "%+.2d%.2d", -(bias / 60), std::abs(bias % 60));
    return text;
}

void readTimeZoneBias(ExhSession &s) {
    long daylight = 0, bias = 0;
    const std::string text = globalText(kTimeZoneBiasSlot);
    // One number is enough: "60 300" sets daylightBias 60 and bias 300, while "60" sets 60 and 0.
    // Text without a leading number leaves both as they were.
    if (std::sscanf(text.c_str(), "%ld %ld", &daylight, &bias) >= 1) {
        s.daylightBias = static_cast<int>(daylight);
        s.bias = static_cast<int>(bias);
    }
}

void makeDebugFolders(const ExhState &state) {
    const ExhSwitches &sw = state.switches;
    if (!sw.mailDebug && !sw.conDebug)
        return;
    std::error_code ignored;
    // There is no separator between the two, so logDir has to end in a slash. Folder errors are
    // ignored and the logon goes on.
    const std::string debug = state.session.logDir + "debug";
    std::filesystem::create_directories(debug, ignored);
    if (sw.dataDebug.find("..") == std::string::npos)
        std::filesystem::create_directories(debug + "/" + sw.dataDebug, ignored);
}

// Database from UTF-8 into the code page of the /CHARSET charset.
std::string convertedDatabase(const std::string &database, const std::string &charset) {
    std::vector<char> name(charset.begin(), charset.end());
    name.resize(std::max<std::size_t>(name.size() + 1, 256), '\0');
    const int codePage = com_iso_codepage(0, name.data());
    std::vector<char> text(64000, '\0');
    // The conversion works in place in a buffer of 64000 bytes. A text of 63999 bytes still leaves
    // room for the ending zero; a longer one is returned unconverted, as is one whose conversion
    // gives 0.
    if (database.size() >= text.size())
        return database;
    std::memcpy(text.data(), database.data(), database.size());
    if (com_CodepageToWindows(text.data(), 65001, codePage) == 0)
        return database;
    return std::string(text.data(), boundedLength(text.data(), text.size()));
}

// "Setting Outlook as default": the default mail client, and the Office
// group policies that stop PST files from growing.
void makeOutlookDefault() {
    com_Log("Setting Outlook as default, and disabling PST/grow group policy");
    char client[QP_REGISTRY_BUFFER] = "";
    if (com_GetRegValue(HKEY_CURRENT_USER, "Software\\Clients\\Mail", "", client) != 1 ||
        std::strcmp(client, "Microsoft Outlook") != 0)
        (void)com_SetRegValue(HKEY_CURRENT_USER, "Software\\Clients\\Mail", "", "Microsoft Outlook");
    for (const char *version : {"11.0", "12.0", "14.0", "16.0"}) {
        const std::string key = std::string("Software\\Policies\\Microsoft\\Office\\") + version + "\\Outlook\\PST";
        int value = 0;
        if (com_GetRegDword(HKEY_CURRENT_USER, key.c_str(), "PSTDisableGrow", &value) == 1 && value == 1)
            (void)com_SetRegValue(HKEY_CURRENT_USER, key.c_str(), "PSTDisableGrow", "dword:0");
    }
}

// Tells a PST file from a profile name by the leading slash, so a relative path counts as a
// profile name.
bool isPath(const std::string &database) { return !database.empty() && database[0] == '/'; }

bool isHostedService(const std::string &database) {
    return equalsNoCase(database, "BPOS") || equalsNoCase(database, "OFFICE365") || equalsNoCase(database, "RACKSPACE");
}

// The profile name the session's status table gives its MAPI subsystem.
std::optional<std::string> statusProfileName(ExhState &state) {
    com::ComPtr<mapi::IMAPITable> table;
    if (com::FAILED(state.session.session->GetStatusTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive()))) ||
        !table)
        return std::nullopt;
    const TagList columns{mapi::PR_DISPLAY_NAME_W, mapi::PR_OBJECT_TYPE, PR_RESOURCE_TYPE};
    HeldRows rows(state.mapi);
    if (com::FAILED(state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive())))
        return std::nullopt;
    for (ULONG i = 0; i < rows.count(); ++i) {
        const mapi::SPropValue *type = valueIn(rows.row(i), PR_RESOURCE_TYPE);
        const mapi::SPropValue *name = valueIn(rows.row(i), mapi::PR_DISPLAY_NAME_W);
        if (type && name && type->Value.ul == kResourceMapiSubsystem)
            return exh::textOf(*name);
    }
    return std::nullopt;
}

// Steps 27 and on that read the folder table: FolderTypes, the mailbox
// owner, the Inbox's entry id, the store number of a new PST.
void classifyFolders(ExhState &state) {
    ExhSession &s = state.session;
    int roots = 0;
    for (FolderEntry &entry : s.folders) {
        if (entry.level == kStoreRootLevel) {
            // Roots are counted from 1 in table order: with "Mailbox - Sales" first and the new
            // PST second, newPstStoreNumber becomes 2.
            ++roots;
            if (s.profilePlusPst && entry.name == s.serviceName)
                s.newPstStoreNumber = roots;
            // "Mailbox - " is 10 characters long, so "Mailbox - Sales" gives "Sales", and a name
            // with nothing after them gives an empty owner. A later mailbox root replaces the
            // owner of an earlier one.
            if (startsWithNoCase(entry.name, "Mailbox -"))
                s.mailboxOwner = entry.name.size() > 10 ? entry.name.substr(10) : std::string();
        }
        entry.folderType = folderTypeOf(entry.folderClass);
        com_Log("Folder=%s, level=%d, class=%s", entry.name.c_str(), entry.level, entry.folderClass.c_str());
        if (entry.level == 0 && entry.name == "Inbox")
            s.inboxEntryId = entry.entryId;
    }
    com_Log("(End of folder list)");
}

// MAPI's end after a failed logon.
void endMapi(ExhState &state) {
    // Clearing the flag matters as much as the call: Logoff tests it and would otherwise
    // uninitialize MAPI a second time.
    state.mapi.MAPIUninitialize();
    state.session.mapiInitialized = false;
}

// Profile-plus-PST mode: the display name for the PST to add to `profile`.
// When the profile holds stores whose names begin with `serviceName`, the
// name gets a number past theirs ("Personal Folders 3" beside "Personal
// Folders" and "Personal Folders 2").
std::string nextPersonalStoreName(ExhState &state, const std::string &profile, const std::string &serviceName) {
    ExhSession &s = state.session;
    com_Log("Starting MAPI Logon (4), profile=%s", profile.c_str());
    // This session serves to list the stores and is closed again below, since logOn makes its own.
    // It sits in s.session because GetStores works from the state.
    if (com::FAILED(state.mapi.MAPILogonEx(0, profile.c_str(), nullptr, 0,
                                           reinterpret_cast<mapi::IMAPISession **>(s.session.receive()))) ||
        !s.session) {
        s.session.reset();
        return serviceName; // the logon proper reports the profile
    }
    bool found = false;
    int next = 2;
    for (int number = 0; number < kStoreSlots; ++number) {
        std::string name;
        if (GetStores(state, number, name) != 0)
            break;
        // rfind with position 0 is a prefix test; an empty serviceName matches any name, even an
        // empty one, hence the check before back().
        if (name.rfind(serviceName, 0) != 0)
            continue;
        found = true;
        const char last = name.empty() ? '\0' : name.back();
        // A name without a final digit counts as 0, so it sets found but leaves next at 2:
        // "Personal Folders" alone leads to "Personal Folders 2".
        const int value = last >= '0' && last <= '9' ? last - '0' : 0;
        if (value >= next)
            ++next;
    }
    // The stores are released before their session logs off, and the row data is put back to its
    // starting state so that the real logon finds nothing of this one.
    releaseStores(state);
    s.storeRows.clear();
    s.primaryStoreRow = -1;
    (void)s.session->Logoff(0, 0, 0);
    s.session.reset();
    if (!found)
        return serviceName;
    const std::string name = serviceName + " " + std::to_string(next);
    com_Log("QP Warning: Existing local message store found, switching to %s", name.c_str());
    return name;
}

// A new PST of the writer: the contacts, calendar and task folders (unless
// /D32) in the store /MSN numbers, then the folder table again.
void makeDefaultFolders(ExhState &state) {
    ExhSession &s = state.session;
    const ExhSwitches &sw = state.switches;
    for (auto [name, fallback] : {std::pair{&s.contactsName, "Contacts"}, std::pair{&s.calendarName, "Calendar"},
                                  std::pair{&s.tasksName, "Tasks"}, std::pair{&s.inboxName, "Inbox"}})
        if (name->empty())
            *name = fallback;
    com_Log("Creating default folders, contacts=%s", s.contactsName.c_str());
    if (!sw.d32) {
        const std::string store = std::to_string(sw.msn);
        for (auto [name, folderClass] :
             {std::pair{&s.contactsName, "IPF.Contact"}, std::pair{&s.calendarName, "IPF.Appointment"},
              std::pair{&s.tasksName, "IPF.Task"}}) {
            // CreateRootFolder gets the part after the first slash: "2/Contacts" becomes
            // "Contacts", and a name without a slash goes as it is.
            const std::size_t slash = name->find('/');
            (void)CreateRootFolder(state, store, slash == std::string::npos ? *name : name->substr(slash + 1),
                                   folderClass);
        }
    }
    (void)Create_FolderPaths(state, "", false);
    // classifyFolders set the types on the earlier table, so the entries just read need theirs set
    // again.
    for (FolderEntry &entry : s.folders)
        entry.folderType = folderTypeOf(entry.folderClass);
}

// A fresh session, keeping what outlives one logon: MAPI's start and, for
// the PST switch re-logon, the time-zone values read with the switches.
void resetSession(ExhSession &s) {
    // Saved first, because the assignment below replaces the whole session. Logoff must have run
    // by then, since it needs the old one to release.
    const bool initialized = s.mapiInitialized;
    const int daylightBias = s.daylightBias, bias = s.bias;
    s = ExhSession{};
    s.mapiInitialized = initialized;
    s.daylightBias = daylightBias;
    s.bias = bias;
}

} // namespace

int Logon(ExhState &state, const LogonRequest &request) {
    if (request.param == 0) {
        if (textOf(request.userId) == kRollOverUser)
            request.userId[0] = '\0';
        return LogonContinue;
    }
    return connector::logonResult(logOn(state, request));
}

// Settles the request first, then MAPI, the profile, the session and the folders, in an order
// where each part needs the one before. Bad cases return early: those before MAPIInitialize have
// no MAPI to undo, and those after it either end MAPI at once or leave that to the next Logoff
// through mapiInitialized.
Outcome logOn(ExhState &state, const LogonRequest &r) {
    ExhSession &s = state.session;
    std::string userId = textOf(r.userId);
    const bool rollOver = userId == kRollOverUser;
    if (rollOver) {
        userId.clear();
        r.userId[0] = '\0';
    }
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // From here on 1 and 2 are the same type, so misc below names the contacts folder for both.
    const int adrType = r.adrType == 1 ? 2 : r.adrType;
    (void)Logoff(state, 1);
    // Logoff ran with the old session and the old switches, so both are replaced after it.
    resetSession(s);
    s.rollOver = rollOver;
    s.adrType = adrType;
    s.tag = textOf(r.tag);
    s.reader = r.reader != 0;
    // A roll-over logon keeps the switches and parser settings of the logon before; resetSession
    // has carried the time-zone values over.
    if (!rollOver) {
        ReadSwitches(state);
        readTimeZoneBias(s);
        toolkit::resetToolkitState();
        applyParserSettings(state.switches, toolkit::toolkitState().settings);
    }
    const ExhSwitches &sw = state.switches;
    s.utcOffsetText = utcOffsetText();
    std::string database = textOf(r.database);
    const std::string misc = textOf(r.misc);
    com_Log("Running qpexh.so, compile time %s", __DATE__ " " __TIME__);
    com_Log("Outlook/Exch logon, Param=%d, Database=%s, UserId=%s, Password=%s, Misc=%s, Reader=%d, AdrType=%d, "
            "Tag=%s, CheckValue=%d",
            r.param, database.c_str(), userId.c_str(), kMaskedPassword, misc.c_str(), r.reader, adrType, s.tag.c_str(),
            r.checkValue);
    s.logDir = globalText(kLogDirSlot);
    makeDebugFolders(state);
    // A writer uses oaProxy2 and a reader oaProxy; an empty result leaves the proxy branch below
    // unused.
    s.proxy = !s.reader && !sw.oaProxy2.empty() ? sw.oaProxy2 : s.reader ? sw.oaProxy : std::string();
    if (sw.fakeIt & 1)
        com_Log("QP Error: this is a fake error message");
    if (sw.fakeIt & 2)
        com_Log("QP Warning: this is a fake warning message");
    s.msgFileWriter = !s.reader && com_GetGlobal(kConvertToSlot, nullptr) == kMsgFileTarget;
    if (sw.unid) {
        std::error_code ignored;
        std::filesystem::remove(s.logDir + "unid.exh", ignored);
    }
    if (!sw.charset.empty())
        database = convertedDatabase(database, sw.charset);
    // Emptied early so that a logon that fails later leaves no old store list with the caller.
    if (r.logonInfo)
        r.logonInfo[0] = '\0';
    {
        std::error_code error;
        const auto size =
            std::filesystem::is_regular_file(database, error) ? std::filesystem::file_size(database, error) : 0;
        s.databaseFileSize = error ? 0 : static_cast<long long>(size);
    }
    s.serviceName = sw.pfn;
    if (sw.d117) {
        // With "Work|/data/mail.pst" the profile is "Work" and the PST "/data/mail.pst". The cut
        // comes before the search for ";pfn=", so that part has to stand before the bar.
        const std::size_t bar = database.find('|');
        if (bar != std::string::npos) {
            s.profilePlusPst = true;
            s.pstFile = database.substr(bar + 1);
            database.resize(bar);
            com_Log("Profile=%s, PstFile=%s", database.c_str(), s.pstFile.c_str());
        }
    }
    const std::size_t pfn = findNoCase(database, ";pfn=");
    if (pfn != std::string::npos) {
        // Skips the 5 characters of ";pfn=" and stops at the next semicolon: "/data/a.pst;pfn=Old
        // Mail;x" leaves "/data/a.pst" and the service name "Old Mail", and ";x" is dropped. It
        // overrides sw.pfn.
        const std::string rest = database.substr(pfn + 5);
        s.serviceName = rest.substr(0, rest.find(';'));
        database.resize(pfn);
        com_Log("Database=%s, PFN=%s", database.c_str(), s.serviceName.c_str());
    }
    s.contactsName = sw.cf;
    s.calendarName = sw.caf;
    s.tasksName = sw.cat;
    if (!misc.empty()) {
        const std::string escaped = escapeLevels(misc).value_or(misc);
        if (adrType == 2)
            s.contactsName = escaped;
        else if (adrType == 99)
            s.calendarName = escaped;
        else if (adrType == 100)
            s.tasksName = escaped;
    }
    s.upcomingOnly = adrType == 99 && r.checkValue == 1;
    s.statusCallback = r.statusCallback;
    if (sw.d217)
        makeOutlookDefault();
    const bool batch = sw.jobNo != 0;
    com_Log("Batch Mode: %d", batch ? 1 : 0);
    // An Outcome tests true on success. This step comes before MAPIInitialize, so a refusal has no
    // MAPI to end.
    if (sw.d294 && s.reader)
        if (Outcome refused = openDomainLists(state); !refused)
            return refused;

    // MAPI's start.
    ULONG initFlags = sw.d254 ? mapi::MAPI_NT_SERVICE : 0;
    if (sw.tev) {
        initFlags |= mapi::MAPI_MULTITHREAD_NOTIFICATIONS | mapi::MAPI_NO_COINIT;
        com_Log("MAPIInitialize with MAPI_MULTITHREAD_NOTIFICATIONS, MAPI_NO_COINIT");
    } else {
        com_Log("MAPIInitialize, ulFlags=%lu", static_cast<unsigned long>(initFlags));
    }
    const HRESULT started = state.mapi.MAPIInitialize(nullptr);
    if (!sw.tev)
        com_Log("Return from MAPIInitialize: %lu", static_cast<unsigned long>(static_cast<ULONG>(started)));
    if (com::FAILED(started)) {
        com_Log("QP Error: return from MAPIInitialize: %lu", static_cast<unsigned long>(static_cast<ULONG>(started)));
        return logonFailure(LogonError::MapiInitialize, static_cast<ULONG>(started));
    }
    s.mapiInitialized = true;

    // The kind of profile.
    std::string provider;
    if (isPath(database) || s.profilePlusPst) {
        if (sw.d89)
            return logonFailure(LogonError::PstNotAllowed);
        // A reader needs an existing file, and opening it is the test; the handle closes with the
        // block. A writer may name a file yet to be made.
        if (s.reader) {
            // The path as given: names are bytes here, so no conversion.
            const std::string file = s.profilePlusPst ? s.pstFile : database;
            std::unique_ptr<std::FILE, CloseFile> opened(std::fopen(file.c_str(), "rb"));
            if (!opened) {
                com_Log("QP Error: file '%s' does not exist, error=%ld", file.c_str(), static_cast<long>(errno));
                return logonFailure(LogonError::FileMissing);
            }
        }
        if (s.profilePlusPst)
            s.serviceName = nextPersonalStoreName(state, database, s.serviceName);
        s.makePst = s.makeProfile = true;
        provider = sw.oldPst ? "MSPST MS" : "MSUPST MS";
    }
    com_Log("ProfService=%s, ServiceName=%s", provider.c_str(), s.serviceName.c_str());
    const std::size_t bang = database.find("!!");
    // "EX1!!sales/guid=abc" splits into database "EX1", userId "sales" and archiveSuffix
    // "/guid=abc"; the suffix has openArchiveMailbox called once the folders are read.
    if (bang != std::string::npos) {
        userId = database.substr(bang + 2);
        database.resize(bang);
        std::size_t guid = userId.find("/guid=");
        if (guid == std::string::npos)
            guid = userId.find("/GUID=");
        if (guid != std::string::npos) {
            s.archiveSuffix = userId.substr(guid);
            userId.resize(guid);
        }
        if (r.userId)
            (void)copyToBuffer(r.userId, kDatabaseBufferSize, userId);
    }
    // A user id wins over a path: the provider becomes Exchange and makePst is taken back.
    if (!userId.empty()) {
        provider = "MSEMS";
        s.serviceName = "Microsoft Exchange Server";
        s.makeProfile = true;
        s.makePst = false;
    }
    const std::string temporaryName = temporaryProfileName(s.reader, userId, sw.nhs);
    com_Log("Profile=%s", temporaryName.c_str());
    bool existingProfile = false, serviceAdded = false;
    // Three ways to a session: through a proxy, from a hosted service, or from a local profile.
    // Each has to leave s.session open, as the address book is opened on it below.
    if (!s.proxy.empty()) {
        if (!BuildOAProfile(state, database, userId, temporaryName)) {
            endMapi(state);
            return logonFailure(LogonError::BuildOaProfile);
        }
    } else if (isHostedService(database)) {
        if (!CopyBPOSProfile(state, temporaryName, database, userId)) {
            endMapi(state);
            return logonFailure(LogonError::CopyHostedProfile);
        }
    } else {
        if (sw.debug)
            com_Log("debug: gMakeProfile=%d, gMakePST=%d, gFEMS=%d, profile=%s, ProfService=%s", s.makeProfile ? 1 : 0,
                    s.makePst ? 1 : 0, sw.fems ? 1 : 0, database.c_str(), provider.c_str());
        const std::string password = textOf(r.password);
        std::string profile = database;
        existingProfile = !s.makeProfile;
        // Under fems or profilePlusPst the service goes into a profile that already exists, so
        // none is created.
        if (s.makeProfile && !sw.fems && !s.profilePlusPst) {
            if (Outcome refused = createTemporaryProfile(state, temporaryName, password); !refused)
                return refused;
            profile = temporaryName;
        }
        if (sw.fems)
            profile.clear();
        // The service flags win over batch, and batch over the dialog. A batch run with a new
        // profile gets 0x9000 plus MAPI_NEW_SESSION (2), logged as 36866; the new session keeps it
        // from joining a shared one on another profile.
        ULONG flags = sw.d254 ? kLogonService : (batch || s.profilePlusPst) ? kLogonBatch : kLogonUi;
        if ((s.makeProfile || sw.nms) && !sw.fems)
            flags |= mapi::MAPI_NEW_SESSION;
        com_Log("Starting MAPI Logon (3), Profile=%s, password=%s, flags=%d", profile.c_str(), kMaskedPassword,
                static_cast<int>(flags));
        const HRESULT logged = state.mapi.MAPILogonEx(0, profile.c_str(), password.c_str(), flags,
                                                      reinterpret_cast<mapi::IMAPISession **>(s.session.receive()));
        if (com::FAILED(logged) || !s.session) {
            s.session.reset();
            deleteTemporaryProfile(state);
            s.profileAdmin.reset();
            endMapi(state);
            return logonFailure(LogonError::MapiLogon, static_cast<ULONG>(logged));
        }
        if (s.makeProfile) {
            ServiceRequest service;
            service.provider = provider;
            service.displayName = s.serviceName;
            service.password = password;
            if (s.makePst) {
                service.pstPath = s.profilePlusPst && !s.pstFile.empty() ? s.pstFile : database;
                // The test finds ".PST" anywhere, in either case: "/data/mail" becomes
                // "/data/mail.pst", while "/data/MAIL.PST" stays. A reader's path is left alone,
                // since that file was opened above.
                if (!s.reader && upperAscii(service.pstPath).find(".PST") == std::string::npos)
                    service.pstPath += ".pst";
            } else {
                service.mailbox = userId;
                service.server = database;
            }
            if (Outcome refused = addServiceToProfile(state, service); !refused)
                return refused;
            serviceAdded = true;
            if (s.makePst)
                s.madePstPath = service.pstPath;
        }
    }

    // The session's objects.
    if (com::FAILED(
            s.session->OpenAddressBook(0, nullptr, 0, reinterpret_cast<mapi::IAddrBook **>(s.addressBook.receive()))))
        s.addressBook.reset();
    if (sw.d51)
        if (const int loaded = LoadGal(state); loaded != 0)
            com_Log("QP Error: unable to load GAL, error %d", loaded);
    // From here Logoff releases the objects as well; before this it would just end MAPI. The
    // returns below rely on it.
    s.mapiOn = true;
    const int serviceStore = Create_FolderPaths(state, s.serviceName, false);
    classifyFolders(state);
    if (!s.archiveSuffix.empty())
        if (Outcome refused = openArchiveMailbox(state, database, userId, s.archiveSuffix); !refused)
            return refused;
    if (s.profilePlusPst)
        com_Log("New PST Store number: %d", s.newPstStoreNumber);
    // For a new PST in a profile of its own: with no store of that name, in an existing profile or
    // for a reader, no folders are created.
    if (serviceAdded && s.makePst && serviceStore != 0 && !s.profilePlusPst && !s.reader)
        makeDefaultFolders(state);
    if (s.folders.empty())
        return logonFailure(LogonError::NoFolder);
    if (existingProfile)
        if (const std::optional<std::string> used = statusProfileName(state)) {
            // The name given is replaced by the one the session reports, and the caller's buffer
            // gets it too.
            database = *used;
            if (r.database)
                (void)copyToBuffer(r.database, kDatabaseBufferSize, database);
            com_Log("Using MAPI Profile: %s", database.c_str());
        }
    for (std::size_t i = 0; i < s.noteTexts.size(); ++i)
        if (com::FAILED(state.mapi.MAPIAllocateBuffer(kNoteTextSize, &s.noteTexts[i])) || !s.noteTexts[i]) {
            // Nulled so that Logoff frees just the buffers that were allocated, the first included
            // when the second fails.
            s.noteTexts[i] = nullptr;
            return logonFailure(i == 0 ? LogonError::NoteBufferFirst : LogonError::NoteBufferSecond);
        }
    (void)GetContactApptFolders(state);
    fillStandardFolderNames(state);
    com_Log("Inbox Folder=%s, Contact folder=%s, Calendar Folder=%s, Task Folder=%s", s.inboxName.c_str(),
            s.contactsName.c_str(), s.calendarName.c_str(), s.tasksName.c_str());
    if (!s.reader && r.logonInfo) {
        std::string stores = "Message Store:;";
        for (const FolderEntry &entry : s.folders)
            if (entry.level == kStoreRootLevel)
                stores += entry.name + ";";
        (void)copyToBuffer(r.logonInfo, kLogonInfoBufferSize, stores);
    }
    if (sw.meetingDb)
        (void)OpenMeetingDb(state);
    return Outcome::done();
}

// Lets go of the session from the inside out: stores and address book first, then the session,
// then MAPI itself. A call with nothing open passes through and returns 0, so logOn can run it
// before each logon.
int Logoff(ExhState &state, int uiShutdown) {
    ExhSession &s = state.session;
    const ExhSwitches &sw = state.switches;
    com_Log("In MAPI Logoff, UI_Shutdown=%d, MAPI_On=%d", uiShutdown, s.mapiOn ? 1 : 0);
    if (uiShutdown && s.mapiOn) {
        const std::size_t folderCount = s.folders.size();
        releaseStores(state);
        s.addressBook.reset();
        s.writer = ExhWriter{};
        // The /SMIME certificate and key, before the context they were made in.
        state.smime.key.reset();
        state.smime.certificate.reset();
        state.smime.legacyContext.reset();
        s.profileAdmin.reset();
        // exchange empties the slot as it frees the buffer, so a second Logoff has nothing left to
        // free.
        for (void *&text : s.noteTexts)
            if (text)
                (void)state.mapi.MAPIFreeBuffer(std::exchange(text, nullptr));
        if (state.meetingDb.opened)
            CloseMeetingDb(state);
        // With d208 the session and MAPI stay open while the rest is released.
        if (!sw.d208) {
            if (s.session)
                (void)s.session->Logoff(0, 0, 0);
            s.session.reset();
            if (s.mapiInitialized)
                state.mapi.MAPIUninitialize();
            s.mapiInitialized = false;
        }
        s.domains.clear();
        s.usersFile.reset();
        if (sw.debug) {
            com_Log("debug: at folder info free, nfolder=%zu", folderCount);
            com_Log("debug: nGals=%zu", s.galList.size());
        }
        s.galList.clear();
        s.mapiOn = false;
    }
    // Catches a logon that failed after MAPIInitialize but before mapiOn was set; after the block
    // above has ended MAPI, the flag is already clear.
    if (s.mapiInitialized && !sw.d208) {
        state.mapi.MAPIUninitialize();
        s.mapiInitialized = false;
    }
    com_Log("Finished MAPI Logoff");
    return 0;
}

int testFile(const char *, char *) { return 0; }

} // namespace qp::exh
