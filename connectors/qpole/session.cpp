// Opening and closing the Outlook Express connector.
#include "connectors/qpole/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"
#include "base/database_text.h"
#include "base/text_buffer.h"
#include "connectors/qpole/switches.h"
#include "connectors/qpole/web_download.h"
#include "connectors/qpole/zimbra_folders.h"
#include "platform/clock.h"
#include "platform/directory_search.h"
#include "platform/timezone.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/com_time.h"
#include "qp/com_utils.h"
#include "qp/message_record.h"
#include "toolkit/kerio_store.h"

namespace qp::qpole {

namespace {

// The engine's global slots the logon reads.
constexpr int kTargetSystemSlot = 5;
constexpr int kWorkDirSlot = 6;
// The contact source kind a "CSVZ" (Zimbra CSV) logon stands for.
constexpr int kCsvContactsAdrType = 2;
constexpr int kCalendarAdrType = 99;

std::string slotText(int slot) {
    // Starts empty, so a slot that writes nothing gives an empty string. The length is bounded by
    // the buffer, so the scan does not depend on a NUL being there.
    char text[1024] = ""; // com_GetGlobal's buffer size
    (void)com_GetGlobal(slot, text);
    return std::string(text, boundedLength(text, sizeof text));
}

// An empty path becomes "/", the root and not the current folder.
std::string withSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Only the prefix is compared, in either case, so "https" counts as well.
bool isWebSource(const std::string &database) { return startsWithNoCase(database, "http"); }

// The Kerio walk of a "VCSK" logon fills the folder list. This build lists
// no deleted folders (it has no switch for them) and refuses names and
// paths that would not fit their fields.
void walkKerioUserDir(OleState &state) {
    kerio::KerioWalkOptions options;
    options.root = state.KerioUserDir;
    options.listDeleted = false;
    options.fieldLimit = kPathFieldLimit;
    std::vector<kerio::KerioFolder> folders;
    if (!kerio::walkKerioFolders(options, folders))
        com_Log("QP Warning: the Kerio folders of %s could not all be listed", state.KerioUserDir.c_str());
    // A walk that failed part way still hands over the folders it found. AddFolderEntry returns
    // false only when the list is full, so every later folder would be refused too and the loop
    // ends.
    for (const kerio::KerioFolder &folder : folders)
        if (!AddFolderEntry(state, folder.Name, folder.Directory, 0, folder.ItemCount, folder.FolderType))
            break;
}

// A mail logon: the store's files under /OED, else the store library.
int mailLogon(OleState &state, const LogonRequest &request) {
    if (state.switches.oed) {
        const std::string folder = withSlash(request.database);
        state.OeStoreDir = folder;
        auto entries = platform::searchDirectory(folder, "*.*");
        if (entries.ok())
            for (const platform::DirectoryEntry &entry : *entries) {
                // The last dot counts, so "a.b.dbx" has the extension "dbx". One matching file is
                // enough to accept the folder; the files are not opened here.
                const std::size_t dot = entry.name.rfind('.');
                if (entry.isDirectory || dot == std::string::npos)
                    continue;
                const std::string_view extension = std::string_view(entry.name).substr(dot + 1);
                if (equalsNoCase(extension, "MBX") || equalsNoCase(extension, "DBX"))
                    return LogonOk;
            }
        if (state.switches.debug)
            com_Log("debug: no .mbx or .dbx file in %s", folder.c_str());
        return LogonBadDatabase;
    }
    // The store's place comes from its configuration; the request's database text is not used on
    // this branch.
    const std::string storeFolder = oestore::configuredStoreFolder();
    auto manager = oestore::FolderManager::open(storeFolder);
    if (!manager.ok()) {
        com_Log("QP Error: Error CoCreateInstance");
        com_Log("QP Error: OEAPI libraries are not present");
        com_Log("QP Error: %s", manager.message().c_str());
        return LogonNoConnection;
    }
    state.FolderManager = std::move(*manager);
    // Logoff releases the folder manager only when this flag is set, so the two are set together.
    state.OeApiInUse = true;
    if (state.switches.debug)
        com_Log("debug: Outlook Express store %s", storeFolder.c_str());
    return LogonOk;
}

int readerLogon(OleState &state, const LogonRequest &request) {
    state.SourceSpec = state.CurrentSourcePath = state.ContactSourcePath = request.database;
    if (isWebSource(request.database))
        return DownloadWebSource(state, request.database);
    // The paths stay UTF-8: the file system takes them so.
    char folder[QP_PATH_BUFFER] = "";
    // The buffer must also hold the NUL, so the longest path accepted is one byte shorter than
    // QP_PATH_BUFFER.
    if (request.database.size() >= sizeof folder) {
        com_Log("QP Error: source path too long: %s is longer than %d bytes", request.database.c_str(),
                static_cast<int>(sizeof folder - 1));
        return LogonBadDatabase;
    }
    (void)com_ExtractFileDir(request.database.c_str(), folder);
    // Used only in the error message. The search below takes "./" when the database text has no
    // folder part, and it asks that the folder hold something, not that the named file exists.
    const std::string pattern = std::string(folder) + "*.*";
    auto entries = platform::searchDirectory(folder[0] ? std::string(folder) : std::string("./"), "*.*");
    if (!entries.ok() || entries->empty()) {
        com_Log("QP Error: invalid source specification: %s", pattern.c_str());
        return LogonBadDatabase;
    }
    return LogonOk;
}

int writerLogon(OleState &state, const LogonRequest &request) {
    const std::string &database = request.database;
    if (!com_ValidateOutputDir(database.c_str(), 0)) {
        // For "out/jan/list.csv" this creates "out/jan/". The result of com_mkdir is not needed,
        // because the second validation decides whether the logon goes on.
        const std::size_t slash = database.rfind('/');
        if (slash != std::string::npos)
            (void)com_mkdir(database.substr(0, slash + 1).c_str());
        if (!com_ValidateOutputDir(database.c_str(), 0)) {
            com_Log("QP Error: invalid output file: %s", database.c_str());
            return LogonBadDatabase;
        }
    }
    state.OutputPath = database;
    // A new logon may name another file, so what was checked for the last one no longer holds and
    // both writers must look again.
    state.Calendar.KeptFileChecked = false;
    state.Contacts.KeptFileChecked = false;
    // Under /DEDUP the duplicate store counts what earlier runs wrote into
    // this file, and a rerun does not write those items again: the file is
    // kept and added to.
    if (state.switches.dedup)
        return LogonOk;
    // No older file is the normal case and stays silent. Any other failure is only warned of, and
    // the logon still succeeds.
    if (::unlink(database.c_str()) != 0 && errno != ENOENT)
        com_Log("QP Warning: cannot remove the older file %s", database.c_str());
    return LogonOk;
}

} // namespace

std::string loggedDatabaseText(const std::string &database) {
    const std::size_t bar = database.find('|');
    if (!isWebSource(database) || bar == std::string::npos)
        return shownDatabaseText(database);
    // Everything from the first bar on is replaced by one marker, so neither the user nor the
    // password of "...|user|password" reaches the log.
    return shownDatabaseText(database.substr(0, bar)) + "|" + std::string(kHiddenSecret);
}

std::string utcOffsetTextFor(int bias) {
    // The whole hours of minus the offset with a sign and two digits, then
    // the remaining minutes without a sign.
    const int east = -bias;
    // Division truncates toward zero, so the sign is taken from `east` and not from the hours. A
    // bias of -330 gives 5 and 30, "+0530"; a bias of 30 gives 0 hours and 30 minutes, still
    // written "-0030".
    const int hours = east / 60;
    const int minutes = std::abs(east % 60);
    char text[32] = "";
    (void)std::snprintf(text, sizeof text, "%s%02d%02d", east < 0 ? "-" : "+", std::abs(hours), minutes);
    return text;
}

int Logon(OleState &state, const LogonRequest &request, char *logonInfo) {
    com_Log("Running qpole.so, compile time %s", __DATE__ " " __TIME__);
    com_Log("Outlook Express logon, Param=%d, AdrType=%d, DB=%s, Checkvalue=%d, Tag=%s", request.param, request.adrType,
            loggedDatabaseText(request.database).c_str(), request.checkValue, request.tag.c_str());
    // Returns before any state is touched, so a call with param 0 leaves the values of an earlier
    // logon as they were.
    if (request.param == 0)
        return LogonContinue;

    const std::uint64_t now = platform::clock().nowTicks();
    state.LogonTime = record::fileTime(now);
    // Dividing the 100-nanosecond ticks by 10000000 gives whole seconds for the seed.
    std::srand(static_cast<unsigned>(now / 10000000));
    state.GlobalWorkDir = slotText(kWorkDirSlot);

    // Only the stored kind changes for "CSVZ"; the choice between mail and the other logons below
    // still goes by request.adrType.
    state.EffectiveAdrType = request.tag == "CSVZ" ? kCsvContactsAdrType : request.adrType;
    state.UpcomingOnly = state.EffectiveAdrType == kCalendarAdrType && request.tag != "CSVZ" && request.checkValue == 1;

    const platform::ZoneRules zone = platform::localZone();
    state.LocalBias = zone.bias;
    state.DstOffset = zone.daylightBias;
    int bias = zone.bias;
    // LocalBias keeps the standard bias; only this local copy takes in daylight time. With a bias
    // of 300 and a daylight bias of -60, a summer logon has 240, written "-0400".
    if (com_DateIsDST(&state.LogonTime, nullptr))
        bias += zone.daylightBias;
    state.UtcOffsetText = utcOffsetTextFor(bias);

    // Must come before everything below that looks at a switch: the debug lines, the toolkit
    // settings, the /OED and /DEDUP branches and the /ZFOLDERS file.
    ReadSwitches(state);
    state.TargetSystem = com_GetGlobal(kTargetSystemSlot, nullptr);
    if (state.switches.debug)
        com_Log("DST Offset=%d, GMT Offset=%s", state.DstOffset, state.UtcOffsetText.c_str());
    applyToolkitSettings(state, state.toolkit.settings);
    if (logonInfo)
        logonInfo[0] = '\0';

    // This adds the folder list but does not replace the logon: control goes on to the mail,
    // reader or writer branch. The list is cleared first so that a repeated logon does not double
    // its folders.
    if (request.tag == "VCSK") {
        state.KerioUserDir = request.database;
        state.SourceFolderList.clear();
        walkKerioUserDir(state);
    }
    if (request.adrType == 0)
        return mailLogon(state, request);

    // Cleared even without /ZFOLDERS, so entries of an earlier logon do not linger.
    state.ZimbraFolderList.clear();
    if (!state.switches.zimbraFoldersFile.empty())
        loadZimbraFolders(state.switches.zimbraFoldersFile, state.ZimbraFolderList);

    return request.reader ? readerLogon(state, request) : writerLogon(state, request);
}

// A second call finds the lists empty and the flag down and changes nothing. Switches and paths
// are left as they are.
void Logoff(OleState &state) {
    state.SourceFolderList.clear();
    state.ZimbraFolderList.clear();
    if (state.OeApiInUse) {
        state.FolderManager.reset();
        state.OeApiInUse = false;
    }
}

} // namespace qp::qpole
