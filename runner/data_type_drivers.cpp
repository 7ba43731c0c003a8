// The connector data types' drivers: one design, with the words and the
// few steps that differ from one data type to another in a profile each.
#include "runner/data_type_drivers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/database_text.h"
#include "platform/clock.h"
#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "qp/com_translate.h"
#include "runner/control_file_reader.h"
#include "runner/folder_map.h"
#include "runner/folder_selection.h"
#include "runner/logon_pair.h"
#include "runner/runner_log.h"
#include "runner/status_records.h"
#include "runner/status_reporting.h"

namespace qp::runner {

namespace {

// What a folder conversion returns when the writer said further writing is
// pointless (a WriteMsg result of 1235).
constexpr int ConvertFolderAborted = 99;
// The reserved value every com_ConvertFolder receives.
constexpr int kConvertFolderReserved3 = 65872;
// Added to an email data type's fatal flags after a folder ended with 99.
constexpr int kEmailAbortFlags = 2;

// The words of a data type's log and console lines.
struct DriverProfile {
    int dataType;
    const char *consoleWord;    // "Migrating <word>"
    const char *convertingWord; // "Converting <word> "source" to "target""
    const char *listWord;       // "user <word> folder convert list:"
    const char *listingWord;    // "starting GetFolderNames for <word>"
    const char *actualWord;     // "actual <word>folders to convert:"
    const char *totalsWord;     // "<word> Folders: ..." (not email)
    const char *terminateWord;  // "after <word> com_Terminate"
    const char *driverName;     // "end <name>"
};

constexpr DriverProfile kEmailProfile = {DataTypeEmail, "email",        "email", "email", "email", "", "",
                                         "Email",       "Migrate_Email"};
constexpr DriverProfile kContactsProfile = {DataTypeContacts, "contacts", "address book", "contact",   "contacts",
                                            "contact ",       "Contact",  "Contacts",     "Migrate_AB"};
constexpr DriverProfile kCalendarProfile = {DataTypeCalendar, "calendar", "calendar", "calendar",   "calendar",
                                            "calendar ",      "Calendar", "Calendar", "Migrate_Cal"};
constexpr DriverProfile kTasksProfile = {DataTypeTasks, "tasks", "tasks", "task",        "tasks",
                                         "task ",       "Task",  "Task",  "Migrate_Task"};

std::vector<char> writableText(const std::string &text, std::size_t size) {
    std::vector<char> buffer(std::max(size, text.size() + 1), '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    return buffer;
}

enum class FolderLoopEnd { Done, TargetLogonFailed, WorkFolderFailed };

struct DriverTotals {
    int folders = 0;
    int items = 0; // items the writer took
    int attachments = 0;
    int failed = 0; // items the writer refused
    int abortValue = 0;
};

// The engine's global slot that gives the number of items the writer
// refused during the last com_ConvertFolder.
constexpr int kFolderFailedItemsSlot = 9;

// What the folder and total lines add when items failed: `label` and the
// count; nothing when none did, so a clean run's lines stay as they are.
std::string failedSuffix(const char *label, int failed) {
    return failed > 0 ? label + std::to_string(failed) : std::string();
}

// The email driver's per-folder target logon with the folder's name in the
// target's Database. False after a failed logon (gFailed 4).
bool logOnPerFolder(RunnerState &state, const std::string &level) {
    const SideSpec &target = state.job.side(SideSection::EmailTo);
    std::string database = target.Database;
    (void)ReplaceAll(database, "$foldername", folderNameForPath(level));
    RunnerLog(state, "Modified target database: %s", shownDatabaseText(database).c_str());
    int code = 0;
    if (!DoLogon(state, DataTypeEmail, database, target.UserId, target.Password, target.Misc, target.CheckValue, 0,
                 &code)) {
        RunnerLog(state, "QP Error: To logon return: %d", code);
        state.gFailed = 4;
        return false;
    }
    RunnerLog(state, "To database logged on");
    return true;
}

// The items of the selected folders from `from` on, none of which was
// read: the folders after one that was cut short. A folder listed without a
// count adds nothing.
int itemsInFoldersFrom(const std::vector<SelectedFolder> &list, std::size_t from) {
    int items = 0;
    for (std::size_t k = from; k < list.size(); ++k)
        items += std::max(list[k].ItemCount, 0);
    return items;
}

// The reason a connector recorded for the step that failed last
// (com_SetExtendedError), or `fallback` when it recorded none.
std::string recordedReason(const std::string &fallback) {
    int detail = 0;
    char text[1024] = "";
    (void)com_GetExtendedError(&detail, text);
    return text[0] ? std::string(text) : fallback;
}

// A folder whose conversion the target ended (99), or in which the work
// folder stopped taking files: the job has failed and ends early; the rest
// of this folder and the folders after it are not tried. The reason and the
// count go into the log and the job's result line.
void endEarly(RunnerState &state, const std::vector<SelectedFolder> &list, std::size_t j, const std::string &reason) {
    const SelectedFolder &folder = list[j];
    const int restOfFolder = std::max(folder.ItemCount - state.itemsReportedInFolder, 0);
    const int notTried = restOfFolder + itemsInFoldersFrom(list, j + 1);
    state.totals.notTried += notTried;
    RunnerLog(state, "QP Error: the job ended early in folder %s: %s; %d items not tried", folder.Path.c_str(),
              reason.c_str(), notTried);
    if (state.endedEarlyReason.empty())
        state.endedEarlyReason = reason;
    state.gFailed = 1;
}

// Steps from the list of selected folders to the last folder converted.
FolderLoopEnd convertFolders(RunnerState &state, const DriverProfile &p, const SideSpec &source, DriverTotals &totals) {
    const bool email = p.dataType == DataTypeEmail;
    JobStatusRecord &r = state.status.record;
    const std::vector<SelectedFolder> &list = state.folderSelection.SelectedFolderList;

    RunnerLog(state, "actual %sfolders to convert:", p.actualWord);
    int itemsInFolders = 0;
    for (const SelectedFolder &folder : list) {
        if (email)
            RunnerLog(state, "   %s, message count=%d", folder.Path.c_str(), folder.ItemCount);
        else
            RunnerLog(state, "   %s, entry count=%d", folder.Path.c_str(), folder.ItemCount);
        itemsInFolders += folder.ItemCount;
    }
    r.TotalFolders += static_cast<std::int32_t>(list.size());
    r.FolderCount = 0;
    r.MailboxMessageCount = itemsInFolders;
    r.ActionCode = p.dataType;
    if (email)
        (void)SetStatusSourceText(state, source.Database, source.UserId);
    std::vector<char> work[3];
    for (auto &folder : work)
        folder = writableText(state.workFolder, 256);
    (void)com_InitRead(work[0].data(), work[1].data(), work[2].data(), 0);

    for (std::size_t j = 0; j < list.size(); ++j) {
        const SelectedFolder folder = list[j];
        if (state.switches.skipEmptyFolders && folder.ItemCount == 0) {
            if (p.dataType == DataTypeContacts)
                RunnerLog(state, "QP Warning: empty folder %s skipped due to no entries", folder.Path.c_str());
            else
                RunnerLog(state, "QP Warning: empty folder %s skipped due to no messages", folder.Path.c_str());
            ++r.FolderCount;
            r.ElapsedSeconds = elapsedSeconds(state);
            if (p.dataType != DataTypeContacts)
                (void)WriteSlot(state);
            continue;
        }

        char truePath[FlowFolderPathSize] = "";
        (void)com_GetTrueFolder(folder.FolderNumber, truePath);
        std::string sourcePath = truePath;
        std::string targetName = sourcePath;
        if (!email || !state.switches.d264)
            (void)MapFolderName(state, sourcePath, targetName);
        if (email) {
            std::string level = lastFolderLevel(targetName);
            targetName = cutMailStoreSuffixes(targetName);
            if (state.PerFolderTargetLogon && !logOnPerFolder(state, level)) {
                state.totals.notTried += itemsInFoldersFrom(list, j);
                return FolderLoopEnd::TargetLogonFailed;
            }
        }

        std::vector<char> name = writableText(targetName, FlowFolderPathSize);
        if (com_InitWrite(name.data(), state.switches.messageStore, p.dataType) != 0) {
            RunnerLog(state, "QP Warning: Cannot initialize output for folder %s", folder.Path.c_str());
            state.totals.notTried += std::max(folder.ItemCount, 0);
            ++r.FolderCount;
            r.ElapsedSeconds = elapsedSeconds(state);
            (void)WriteSlot(state);
            continue;
        }

        setStatusText(r.FolderText, folder.Path);
        ++r.FolderCount;
        r.ElapsedSeconds = elapsedSeconds(state);
        if (email)
            countStatusEvent(state);
        else
            (void)WriteSlot(state);

        if (email && state.switches.fakeStall) {
            RunnerLog(state, "Fake Stall, starting infinate loop now");
            for (;;)
                platform::clock().sleepMilliseconds(100);
        }

        if (email)
            RunnerLog(state, "qpcmd: Converting folder %s", folder.Path.c_str());
        else
            RunnerLog(state, "Converting folder %s", folder.Path.c_str());
        char writeText[2] = "", filterText[2] = "";
        int items = 0, attachments = 0;
        state.itemsReportedInFolder = 0;
        (void)recordedReason(""); // a reason left from an earlier step is not this folder's
        int result = com_ConvertFolder(folder.FolderNumber, writeText, filterText, 0, 0, state.switches.MaxAttachSize,
                                       state.switches.MaxDList, kConvertFolderReserved3, work[0].data(), &items,
                                       &attachments, StatusCallback, &r.SkippedCount);
        if (email)
            RunnerLog(state, "qpcmd: return from ConvertFolder: %d", result);
        else
            RunnerLog(state, "Return from ConvertFolder: %d", result);
        (void)com_CloseWrite(p.dataType);
        if (!email)
            RunnerLog(state, "end CloseWrite");
        // The items the writer refused, which the engine has already taken
        // out of the folder's item count.
        const int failed = com_GetGlobal(kFolderFailedItemsSlot, nullptr);
        totals.failed += failed;

        if (result == ConvertFolderAborted || targetStoppedTakingItems()) {
            RunnerLog(state,
                      "QP Info: migration ended prematurely: the target stopped accepting items in folder %s; "
                      "the remaining folders are not converted",
                      folder.Path.c_str());
            endEarly(state, list, j,
                     state.workFolderFailure.empty()
                         ? recordedReason("the target stopped accepting items in folder " + folder.Path)
                         : state.workFolderFailure);
            if (email)
                totals.abortValue = kEmailAbortFlags;
            break;
        }
        if (!state.workFolderFailure.empty()) {
            endEarly(state, list, j, state.workFolderFailure);
            return FolderLoopEnd::WorkFolderFailed;
        }
        const std::string failures = failedSuffix(", Failed=", failed);
        if (email)
            RunnerLog(state, "qpcmd: %d: Folder %s: Msgs=%d, Atts=%d%s", static_cast<int>(j + 1), sourcePath.c_str(),
                      items, attachments, failures.c_str());
        else
            RunnerLog(state, "%d: Folder %s: Entries=%d, Atts=%d%s", static_cast<int>(j + 1), sourcePath.c_str(), items,
                      attachments, failures.c_str());
        ++totals.folders;
        ++state.totals.folders;
        totals.items += items;
        totals.attachments += attachments;
        (void)WriteSlot(state);
    }
    return FolderLoopEnd::Done;
}

void translateMailRules(RunnerState &state) {
    std::vector<FolderMapRow *> rows;
    for (FolderMapRow &row : state.folderLists.map)
        rows.push_back(&row);
    (void)com_TranslateMailRules(rows.data(), static_cast<int>(rows.size()));
    state.switches.mailRules = false; // once per job
}

void runDataType(RunnerState &state, const DriverProfile &p) {
    const bool email = p.dataType == DataTypeEmail;
    const CommandLineSettings &s = state.settings;
    JobStatusRecord &r = state.status.record;

    verbosePrint(state, "Migrating %s\n", p.consoleWord);
    resetStatus(state);
    const SideSpec &source = state.job.side(sourceSection(p.dataType));
    const SideSpec &target = state.job.side(targetSection(p.dataType));
    const SystemTagRow *from = tagRowAt(systemTagList(sourceSection(p.dataType)), source.position);
    const SystemTagRow *to = tagRowAt(systemTagList(targetSection(p.dataType)), target.position);
    if (!from || !to)
        return; // the main routine runs a data type only with both sides found
    RunnerLog(state, "Converting %s \"%s\" to \"%s\"", p.convertingWord, std::string(from->displayText).c_str(),
              std::string(to->displayText).c_str());

    if (email && from->systemNumber == to->systemNumber && !hasTargetTwin(from->systemNumber) && !s.logonTestMode) {
        RunnerLog(state, "QP Error: Cannot convert same to same");
        state.gFailed = 1;
        return;
    }
    if (com_LoadLibraries(from->systemNumber, to->systemNumber) != 0) {
        RunnerLog(state, "QP Error: Unable to load migration dlls");
        state.gFailed = 1;
        return; // the next com_LoadLibraries unloads what is loaded
    }
    if (email)
        RunnerLog(state, "libraries loaded successfully");

    state.PerFolderTargetLogon = email && findNoCase(target.Database, "$foldername") != std::string::npos;
    if (state.PerFolderTargetLogon)
        RunnerLog(state, "Substituting source folder name in target database");
    if (!email)
        (void)SetStatusSourceText(state, source.Database, source.UserId);

    if (!LogonPair(state, p.dataType, source, target)) {
        (void)com_Terminate();
        return;
    }

    RunnerLog(state, "user %s folder convert list:", p.listWord);
    for (const FolderListEntry &entry : state.folderLists.entries)
        if (entry.FolderClass == p.dataType)
            RunnerLog(state, "    %s", entry.Name.c_str());
    if (email) {
        RunnerLog(state, "exception list:");
        for (const std::string &exclusion : state.folderLists.exclusions)
            RunnerLog(state, "    %s", exclusion.c_str());
        RunnerLog(state, "end exception list");
    }

    DriverTotals totals;
    if (!s.logonTestMode) {
        r.ActionCode = StatusActionListFolders;
        (void)WriteSlot(state);
        state.folderSelection.folderCalls = 0;
        RunnerLog(state, "starting GetFolderNames for %s", p.listingWord);
        state.folderSelection.CurrentFolderClass = p.dataType;
        std::vector<char> database = writableText(source.Database, 512);
        (void)com_GetFolderNames(database.data(), FolderNameCallback);
        MoveAllDocumentsLast(state);
        if (!email)
            (void)SetStatusSourceText(state, source.Database, source.UserId);

        if (!s.inventoryMode) {
            FolderLoopEnd end = convertFolders(state, p, source, totals);
            // A failed per-folder target logon still closes the reader and
            // unloads both connectors below, so nothing is left open.
            (void)com_CloseRead(0);
            if (end == FolderLoopEnd::Done) {
                const std::string failures = failedSuffix("; Failed: ", totals.failed);
                if (email)
                    RunnerLog(state, "Folders: %d; Messages: %d; Attachments: %d%s", totals.folders, totals.items,
                              totals.attachments, failures.c_str());
                else
                    RunnerLog(state, "%s Folders: %d; Entries: %d: Attachments: %d%s", p.totalsWord, totals.folders,
                              totals.items, totals.attachments, failures.c_str());
                if (email && state.switches.mailRules)
                    translateMailRules(state);
            }
        }
    }

    int fatalFlags = com_Logoff(state.switches.reverseLogon ? 1 : 0);
    if (email)
        RunnerLog(state, "after com_Logoff");
    (void)com_Terminate();
    RunnerLog(state, "after %s com_Terminate", p.terminateWord);
    r.CompletionCode = StatusDataTypeDone;
    r.FatalFlags = fatalFlags + totals.abortValue;
    (void)WriteSlot(state);
    if (email)
        RunnerLog(state, "debug: after WriteSlot");

    state.folderSelection.SelectedFolderList.clear();
    RunnerLog(state, "end %s", p.driverName);
}

} // namespace

bool hasTargetTwin(int systemNumber) {
    static constexpr int kTwinSystems[] = {5, 6, 16, 18, 40, 42, 47, 49};
    return std::find(std::begin(kTwinSystems), std::end(kTwinSystems), systemNumber) != std::end(kTwinSystems);
}

std::string lastFolderLevel(const std::string &path) {
    std::size_t caret = path.rfind('^');
    return caret == std::string::npos ? path : path.substr(caret + 1);
}

std::string folderNameForPath(const std::string &level) {
    std::string name = level;
    std::replace(name.begin(), name.end(), '/', '_');
    for (std::size_t at; (at = name.find("..")) != std::string::npos;)
        name.replace(at, 2, "_");
    return name;
}

std::string cutMailStoreSuffixes(std::string name) {
    for (std::string_view suffix : {".mbox^mbox", ".mbox^messages", "^#msgs"}) {
        std::size_t at = findNoCase(name, suffix);
        if (at != std::string::npos)
            name.resize(at);
    }
    return name;
}

void Migrate_Email(RunnerState &state) { runDataType(state, kEmailProfile); }
void Migrate_AB(RunnerState &state) { runDataType(state, kContactsProfile); }
void Migrate_Cal(RunnerState &state) { runDataType(state, kCalendarProfile); }
void Migrate_Task(RunnerState &state) { runDataType(state, kTasksProfile); }

} // namespace qp::runner
