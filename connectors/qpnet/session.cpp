// Opening and closing the Thunderbird connector.
#include "connectors/qpnet/session.h"

#include <unistd.h>

#include <cerrno>

#include "base/ascii.h"
#include "base/database_text.h"
#include "base/file_handle.h"
#include "base/text_buffer.h"
#include "connectors/qpnet/address_book_listing.h"
#include "connectors/qpnet/ldif_lines.h"
#include "connectors/qpnet/mork_address_book.h"
#include "connectors/qpnet/profile_discovery.h"
#include "connectors/qpnet/sqlite_address_book.h"
#include "connectors/qpnet/switches.h"
#include "platform/clock.h"
#include "platform/directory_search.h"
#include "platform/folders.h"
#include "platform/message_box.h"
#include "platform/timezone.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "toolkit/header_writer.h"

namespace qp::qpnet {

namespace {

// The engine's global slots the logon reads and sets.
constexpr int kConvertFromSlot = 4;
constexpr int kConvertToSlot = 5;
constexpr int kWorkDirSlot = 6;
constexpr int kTargetDirSlot = 16;
constexpr int kVaultModeSlot = 17;
// The system number that reads every file of a tree as an mbox folder.
constexpr int kGenericMboxSystem = 37;

// The profile's folder of local mail, below the profile directory.
constexpr const char *kLocalFoldersPath = "Mail/Local Folders/";

std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string slotText(int slot) {
    char text[1024] = ""; // com_GetGlobal's buffer size
    (void)com_GetGlobal(slot, text);
    return std::string(text, boundedLength(text, sizeof text));
}

void setText(char *buffer, std::string_view text) {
    if (buffer)
        (void)copyToBuffer(buffer, kLogonTextSize, text);
}

bool isEmpty(const char *buffer) { return !buffer || buffer[0] == '\0'; }

// A failed logon: the line is logged and recorded as the extended error
// (detail 0), and the logon gives LogonBadDatabase.
int refuseLogon(LogonError code, const std::string &line) {
    com_Log("%s", line.c_str());
    (void)com_SetExtendedError(code, 0, line.c_str());
    return LogonBadDatabase;
}

// The job-wide values a real logon takes from the engine.
void readJobGlobals(NetState &state) {
    state.convertTo = com_GetGlobal(kConvertToSlot, nullptr);
    state.convertFrom = com_GetGlobal(kConvertFromSlot, nullptr);
    if (state.convertTo == kGenericMboxSystem || state.convertFrom == kGenericMboxSystem)
        state.GenericMboxMode = true;
    state.workDir = slotText(kWorkDirSlot);
    if (com_GetGlobal(kVaultModeSlot, nullptr) != 0)
        state.VaultMode = true;
}

void setZoneSettings(NetState &state) {
    const platform::ZoneRules zone = platform::localZone();
    toolkit::ToolkitSettings &settings = state.toolkit.settings;
    settings.LocalBias = zone.bias;
    settings.LocalDaylightBias = zone.daylightBias;
    settings.ZoneText = utcOffsetText(record::fileTime(platform::clock().nowTicks()));
}

// A source of address books (AdrType not 0).
int addressBookLogon(NetState &state, const LogonRequest &request) {
    if (request.tag == "LDIF") {
        // A directory opens as a file here, but holds no entries to read.
        auto described = platform::describePath(request.database);
        FileHandle file = described.ok() && !described->isDirectory ? openFile(request.database, "rb") : FileHandle();
        if (!file)
            return refuseLogon(LogonErrorNoLdifSource,
                               "QP Error: Unable to locate address book file at " + request.database);
        file.reset();
        (void)AddAddressBookFolder(state.folders, "Contacts", request.database,
                                   CountLdifEntries(request.database, state.switches.d201));
        return LogonOk;
    }
    if (request.tag != "NETSCAPE")
        return LogonOk;
    // A directory that cannot be listed fails without a line of its own.
    auto books = listAddressBooks(withSlash(request.database));
    if (!books.ok())
        return LogonBadDatabase;
    for (const AddressBookFile &book : *books) {
        int count = 0;
        if (book.kind == AddressBookKind::Mork) {
            MabRequest counting;
            counting.path = book.path;
            counting.bookName = book.folderName;
            counting.workDir = state.workDir;
            count = ProcessMAB(state, counting).count;
        } else {
            AbookRequest counting;
            counting.path = book.path;
            counting.workDir = state.workDir;
            count = ProcessAbook(state, counting).count;
        }
        (void)AddAddressBookFolder(state.folders, book.folderName, book.path, count);
    }
    return LogonOk;
}

// An LDIF file as the target of address books.
int ldifOutputLogon(NetState &state, const std::string &database) {
    const std::size_t slash = database.rfind('/');
    if (slash != std::string::npos)
        (void)com_mkdir(database.substr(0, slash + 1).c_str());
    // A directory is no file name, whatever its text looks like.
    auto described = platform::describePath(database);
    const bool isDirectory = described.ok() && described->isDirectory;
    if (isDirectory || !com_ValidateOutputDir(database.c_str(), 0))
        return refuseLogon(LogonErrorBadLdifOutput, "QP Error: invalid output directory at " + database);
    state.logon.outputLdifPath = database;
    if (::unlink(database.c_str()) != 0 && errno != ENOENT)
        com_Log("QP Warning: cannot remove the older file %s", database.c_str());
    return LogonOk;
}

// A mail source: a directory with mail folders.
int mailReaderLogon(NetState &state, const LogonRequest &request, const std::string &database) {
    std::string root = database;
    if (request.tag == "NETSCAPE")
        root += kLocalFoldersPath;
    state.logon.mailRoot = root;
    if (state.GenericMboxMode || state.MixMode) {
        if (platform::searchDirectory(root, "*.*").ok())
            return LogonOk;
        return refuseLogon(LogonErrorNoMailFiles, "QP Error: Unable to locate files (1) at " + database);
    }
    for (const char *pattern : {"*.SNM", "*.MSF", "*.IMH", "*.SBD"}) {
        auto found = platform::searchDirectory(root, pattern);
        if (found.ok() && !found->empty())
            return LogonOk;
    }
    return refuseLogon(LogonErrorNoProfile, "QP Error: Unable to locate files (2) at " + root);
}

// A mail target: a directory the mbox folders are written into.
int mailWriterLogon(NetState &state, const std::string &database) {
    if (!com_ValidateOutputDir(database.c_str(), 1)) {
        (void)com_mkdir(database.c_str());
        if (!com_ValidateOutputDir(database.c_str(), 1))
            return refuseLogon(LogonErrorNoMailOutput, "QP Error: Unable to write to files at " + database);
    }
    state.logon.outputRoot = database;
    (void)com_SetGlobal(kTargetDirSlot, 0, database.c_str());
    return LogonOk;
}

} // namespace

std::string utcOffsetText(FILETIME now) {
    const platform::ZoneRules zone = platform::localZone();
    int bias = zone.bias;
    if (com_DateIsDST(&now, nullptr))
        bias += zone.daylightBias;
    // UTC = local + bias, so a zone east of UTC has a negative bias.
    return toolkit::zoneOffsetText(-bias);
}

int Logon(NetState &state, const LogonRequest &request, char *logonInfo) {
    com_Log("Running qpnet.so, compile time %s", __DATE__ " " __TIME__);
    com_Log("MBOX logon, param=%d, Adrtype=%d, Tag=%s, db=%s", request.param, request.adrType, request.tag.c_str(),
            shownDatabaseText(request.database).c_str());
    if (request.param == 0)
        return LogonContinue;

    state.folders.clear();
    readJobGlobals(state);
    setZoneSettings(state);
    ReadSwitches(state);
    applyToolkitSettings(state, state.toolkit.settings);
    if (logonInfo)
        logonInfo[0] = '\0';
    state.workDir = slotText(kWorkDirSlot);

    state.logon = LogonSetup{};
    state.logon.AdrType = request.adrType;
    state.logon.reader = request.reader != 0;
    state.logon.tag = request.tag;

    if (request.adrType != 0)
        return request.reader ? addressBookLogon(state, request) : ldifOutputLogon(state, request.database);

    // A mail file of its own: the reader reads that one file.
    auto described = platform::describePath(request.database);
    if (described.ok() && !described->isDirectory) {
        // A folder tree cannot be written into a file: the folder files
        // would land beside it, in whatever the current folder is.
        if (!request.reader)
            return refuseLogon(LogonErrorNoMailOutput, "QP Error: Unable to write to files at " + request.database);
        state.logon.singleFile = true;
        return LogonOk;
    }
    const std::string database = withSlash(request.database);
    return request.reader ? mailReaderLogon(state, request, database) : mailWriterLogon(state, database);
}

void Logoff(NetState &state) {
    closeMailWrite(state);
    // A job that ends without CloseWrite still gets its lists appended and
    // its LDIF file closed.
    closeLdifWrite(state);
    state.folders.clear();
}

void logonParameters(NetState &state, int dataType, int adrType, const std::string &tag, const LogonDialogTexts &t) {
    ReadSwitches(state);
    std::string rootDirectory, prefsPath;
    (void)GetDefaultNSDir(rootDirectory, prefsPath, state.switches.debug);
    const std::size_t slash = prefsPath.rfind('/');
    const std::string profileDirectory = slash == std::string::npos ? std::string() : prefsPath.substr(0, slash + 1);

    setText(t.switchList, dataType == 0 ? "/MSGDELIM;/UNDELETE;/DE" : "");
    for (char *text :
         {t.userLabel, t.passwordLabel, t.miscLabel, t.checkLabel, t.defaultUser, t.defaultPassword, t.defaultMisc})
        setText(text, "");
    if (adrType != 0) {
        if (adrType == 3) {
            setText(t.databaseLabel, "LDIF file:");
            setText(t.browseFilter, "F,LDIF files (*.ldif)|*.ldif");
            if (isEmpty(t.defaultDatabase))
                setText(t.defaultDatabase,
                        platform::withTrailingSlash(platform::folders().homeFolder()) + "address.ldif");
            return;
        }
        setText(t.databaseLabel, "Thunderbird Dir:");
        setText(t.browseFilter, "D");
        if (isEmpty(t.defaultDatabase))
            setText(t.defaultDatabase, withSlash(profileDirectory.empty() ? rootDirectory : profileDirectory));
        return;
    }
    setText(t.browseFilter, "D");
    setText(t.databaseLabel, tag == "NETSCAPE" ? "Thunderbird Dir:" : "Data Directory:");
    if (isEmpty(t.defaultDatabase))
        setText(t.defaultDatabase, rootDirectory);
}

int testFile(const std::string &path, char *dir) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!equalsNoCase(name, "inbox.snm") && !equalsNoCase(name, "inbox.msf") && !equalsNoCase(name, "trash.msf"))
        return 0;
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (dir)
        (void)copyToBuffer(dir, QP_PATH_BUFFER, folder);
    const platform::MessageBoxButton answer =
        platform::messageBoxes().show("Possible match in:\n\n" + folder + "\n\nUse this directory?", "Netscape Search",
                                      platform::MessageBoxButton::Yes);
    if (answer == platform::MessageBoxButton::Yes)
        return 1;
    if (answer == platform::MessageBoxButton::Cancel)
        return 2;
    return 0;
}

void initRead(NetState &state, MessageRecord *record, int itemLimit) {
    if (record)
        (void)record::setText(record->Fields.GroupFolder, state.RootFolderName);
    state.ItemLimit = itemLimit;
}

} // namespace qp::qpnet
