// The file reader: a test connector that serves the items described by the
// files of a store folder (tests/connectors/README.md). It reads only: its
// writer entry points are stubs that return 0. Failures and slow items come
// from its control file. It keeps the failed-items file as a real reader
// does (/D327, /D328), its items named by their file names.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connectors/kit/folder_tag.h"
#include "connectors/kit/item_loop.h"
#include "connectors/kit/job_switches.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "qp/connector.h"
#include "tests/connectors/common/control_file.h"
#include "tests/connectors/common/logon_answers.h"
#include "tests/connectors/common/out_buffer.h"
#include "tests/connectors/file_reader/file_store.h"
#include "tests/connectors/file_reader/item_file.h"
#include "toolkit/failed_ids_file.h"

using namespace qp::testconnector;

namespace {

// The state of this loaded instance, from Logon to Logoff.
struct ReaderState {
    // Logon fills this from its database argument. GetFolderNames and ConvertFolder scan it when
    // they are given no other folder or hold no folders yet.
    std::string store; // the logon's Database: the store folder
    ControlFile control;
    std::vector<StoreFolder> folders; // as GetFolderNames numbered them
    // InitRead replaces this with a positive limit of its own, and any other value there puts
    // ItemLimit back.
    int itemLimit = ItemLimit;
    qp::toolkit::FailedIdsFile failedIds; // this run's refused items (/D327, /D328)
};

// The entry points are plain C functions with no handle to pass along, so they share this one
// instance. It is built on first use.
ReaderState &state() {
    static ReaderState instance;
    return instance;
}

// TestFile calls of this instance: a test tells two loaded instances apart by it.
int testFileCalls = 0;

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// An empty folder stays empty; adding a slash to it would turn an unset folder into the root
// directory "/".
std::string withSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

QP_EXTERN_C int Logon(char *userId, char *, char *database, char *, char *, char *, char *, char *, int *, char *,
                      char *, int, int param, int reader, int, char *, StatusCallback) {
    // A call with param 0 is answered before anything is read or changed, so the state of an
    // earlier logon stays as it is.
    if (param == 0)
        return LogonContinue;
    std::string store = textOf(database);
    // Control file and store go into locals first. The shared state is replaced only after the
    // checks below pass, so a refused logon leaves it untouched.
    ControlFile control;
    if (auto answer = loadLogonControl("file reader", "QP_FILE_READER_CONTROL", store, control))
        return *answer;
    std::error_code error;
    // The store folder is checked only for a reader logon. The overload with an error code reports
    // a path that cannot be examined as no folder instead of throwing.
    if (reader && !std::filesystem::is_directory(store, error)) {
        com_Log("QP Error: file reader: no store folder %s", store.c_str());
        return LogonBadDatabase;
    }
    // Assigning a whole new state also drops the folder list and item limit of an earlier logon.
    // It has to come before failedIds.start below, because it replaces failedIds as well.
    state() = ReaderState{store, std::move(control), {}, ItemLimit, {}};
    if (reader) {
        char work[1024] = ""; // com_GetGlobal's buffer size
        com_GetGlobal(6, work);
        state().failedIds.start(qp::connector::jobSwitchValue("/D327").value_or(""),
                                qp::connector::jobHasSwitch("/D328"), withSlash(work));
    }
    com_Log("file reader: logged on as %s to %s", textOf(userId).c_str(), store.c_str());
    return LogonOk;
}

QP_EXTERN_C int Logoff(int) {
    // The failed-items file is finished first, since the next line replaces the object that holds
    // this run's refused items.
    state().failedIds.finish();
    state() = ReaderState{};
    return 0;
}

QP_EXTERN_C int TestFile(char *, char *dir) { return answerTestFile(testFileCalls, dir); }

QP_EXTERN_C int GetLogonParameters(int, int, char *, char *userLabel, char *passwordLabel, char *databaseLabel,
                                   char *miscLabel, char *checkLabel, char *defaultUser, char *defaultPassword,
                                   char *defaultDatabase, char *defaultMisc, char *browseFilter, int *browseFlag,
                                   char *switchList) {
    answerLogonParameters(
        "Store folder", userLabel, passwordLabel, databaseLabel,
        {miscLabel, checkLabel, defaultUser, defaultPassword, defaultDatabase, defaultMisc, browseFilter, switchList},
        browseFlag);
    return 0;
}

QP_EXTERN_C int GetFolderNames(char *database, FolderNameCallback folderNameCallback) {
    // A null or empty database means the store given at Logon. The scan replaces the folder list,
    // and a folder's position in it is the number that GetTrueFolder and ConvertFolder take, so
    // numbers from an earlier scan of another root no longer hold.
    std::string root = textOf(database).empty() ? state().store : textOf(database);
    state().folders = scanStore(root);
    for (const StoreFolder &folder : state().folders) {
        std::string text =
            qp::connector::folderTag(folder.path, static_cast<int>(folder.items.size()), folder.folderType);
        // Without a callback the scan above still counts: the folder list is refreshed and only
        // the reporting is left out.
        if (folderNameCallback)
            folderNameCallback(text.data());
    }
    return 0;
}

QP_EXTERN_C int GetTrueFolder(int folderNumber, char *path) {
    const auto &folders = state().folders;
    // Valid numbers run from 0 to size - 1. With three folders, 2 is the last one served, while 3
    // and -1 give an empty path and the result 1.
    if (folderNumber < 0 || folderNumber >= static_cast<int>(folders.size())) {
        copyOut(path, 512, "");
        return 1;
    }
    copyOut(path, 512, folders[static_cast<std::size_t>(folderNumber)].path);
    return 0;
}

QP_EXTERN_C int InitRead(MessageRecord *record, char *, char *, char *, int, int itemLimit) {
    // The limit is kept in the state because ConvertFolder, which builds the run from it, is a
    // separate call.
    state().itemLimit = itemLimit > 0 ? itemLimit : ItemLimit;
    if (record)
        qp::record::setText(record->Fields.GroupFolder, "root");
    return 0;
}

QP_EXTERN_C int ConvertFolder(MessageRecord *record, WriteMsgProc writeMsg, int folderNumber, char *writeText,
                              char *filterText, int, int, int maxAttachSize, int, int, char *workDir, int *itemsOut,
                              int *attachmentsOut, StatusCallback statusCallback) {
    ReaderState &s = state();
    // ConvertFolder may come without GetFolderNames before it. The scan sorts its results, so an
    // unchanged store gets the same folder numbers either way.
    if (s.folders.empty())
        s.folders = scanStore(s.store);
    // Both counts are set before the argument check, so the early return below leaves them at 0
    // and not undefined.
    if (itemsOut)
        *itemsOut = 0;
    if (attachmentsOut)
        *attachmentsOut = 0;
    if (!record || !writeMsg || folderNumber < 0 || folderNumber >= static_cast<int>(s.folders.size()))
        return 0;
    const StoreFolder &folder = s.folders[static_cast<std::size_t>(folderNumber)];
    // The run gets a pointer into this string, so it must stay alive and unchanged until the loop
    // is done.
    std::string work = withSlash(textOf(workDir));

    const qp::connector::ConvertFolderArguments call{record,     writeMsg,      writeText,
                                                     filterText, maxAttachSize, statusCallback};
    const qp::connector::FolderRun run = qp::connector::folderRunOf(
        call, work.data(),
        {.folderName = folder.path, .itemLimit = s.itemLimit, .logUuid = qp::connector::jobHasSwitch("/LOGUUID")});
    qp::connector::ItemChecks checks;
    qp::connector::ItemLoop loop(run, checks);

    // Retry mode: only the items that the last run's list names for this
    // folder (all of them when the list cannot be read).
    s.failedIds.beginFolder(folderNumber, folder.folderType, folder.path);
    // No value and an empty list differ here: without a value each item is served, while an empty
    // list skips them all.
    std::optional<std::vector<std::string>> retryItems;
    if (s.failedIds.retryMode())
        retryItems = s.failedIds.failedItemsOf(folder.path);

    // The loop's stop state is checked before each file, so no further file is opened once it has
    // stopped.
    for (std::size_t i = 0; i < folder.items.size() && !loop.stopped(); ++i) {
        // The bare file name is the item's identity in the failed-items file. The lookup below and
        // addFailedItem must use the same form, or a retry would not find its items.
        std::string itemName = std::filesystem::path(folder.items[i]).filename().string();
        // Items left out of a retry are skipped before they are read, so they cause no delay and
        // never reach the item loop.
        if (retryItems && std::find(retryItems->begin(), retryItems->end(), itemName) == retryItems->end())
            continue;
        auto item = readItemFile(folder.items[i]);
        std::string subject;
        // The subject is needed before the record is filled, for the delay and the failed-items
        // entry. With several Subject lines the last one counts; an unreadable file has an empty
        // subject.
        if (item.ok())
            for (const auto &[field, value] : item->fields)
                if (field->name == "Subject")
                    subject = value;
        // The number given to the control file is the file's position in the folder, from 0.
        // Skipped files count too: if a retry serves only the third file, its number is still 2.
        if (int delay = s.control.delayMs(static_cast<int>(i), subject))
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        // A keep-alive item is answered outside beginItem and finishItem, so the record is not
        // filled for it.
        if (item.ok() && item->objectType == ObjectNoop) {
            com_Log("file reader: keep-alive item answered %d", loop.keepAlive());
            continue;
        }
        loop.beginItem();
        // A file that could not be read still passes through beginItem, so both kinds of failure
        // end in the same dropItem call below.
        qp::Status filled = item.ok() ? fillRecord(*item, *record, work) : item.status();
        if (!filled.ok()) {
            com_Log("QP Warning: file reader: %s", filled.message().c_str());
            loop.dropItem();
            continue;
        }
        loop.finishItem();
        // Only a refused item is listed for a retry. An item dropped above has already left this
        // pass through "continue" and is not added.
        if (loop.lastItemRefused())
            s.failedIds.addFailedItem(itemName, subject);
    }
    s.failedIds.endFolder();
    if (itemsOut)
        *itemsOut = loop.itemsOut();
    if (attachmentsOut)
        *attachmentsOut = loop.attachmentsOut();
    // This counts the item files in the folder, not the items served: with five files and a retry
    // of two it is 5.
    record->Fields.FolderItemCount = static_cast<int>(folder.items.size());
    return loop.result();
}

QP_EXTERN_C int CloseRead(int) { return 0; }

// A reader only: the writer's entry points do nothing.
QP_EXTERN_C int InitWrite(MessageRecord *, char *, int, int) { return 0; }
QP_EXTERN_C int WriteMsg(MessageRecord *, char *, char *, int) { return 0; }
QP_EXTERN_C int CloseWrite(int) { return 0; }
