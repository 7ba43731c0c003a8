// The calendar folder of the writer and the legacy calendar and task entry
// points.
#include "connectors/mapi/calendar_folder.h"

#include "base/ascii.h"
#include "connectors/mapi/appointment_writer.h"
#include "connectors/mapi/folder_index.h"
#include "connectors/mapi/mapi_values.h"
#include "connectors/mapi/target_folders.h"
#include "connectors/mapi/task_writer.h"
#include "qp/com_attach.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

// Holds a reference, not a copy: the session's name string must outlive the call it is passed to.
struct ItemFolder {
    const std::string &name;
    bool tasks; // the task folder ("IPF.Task"), else the calendar
};

// Store slot of the folder at `index`, found by counting the store roots from entry 0 through
// `index`. With roots at 0 and 5, index 3 gives slot 0 and index 7 gives slot 1; with no root up
// to `index` the result is -1. This relies on each store's root standing before its folders, and
// on the roots having the order of `stores`.
int storeSlotOf(const ExhState &state, int index) {
    int roots = 0;
    for (int at = 0; at <= index; ++at)
        if (state.session.folders[static_cast<std::size_t>(at)].level == kStoreRootLevel)
            ++roots;
    return roots - 1;
}

int openItemFolder(ExhState &state, const ItemFolder &folder) {
    ExhSession &s = state.session;
    ExhWriter &w = s.writer;
    if (state.switches.debug)
        com_Log("debug: InitConvertCals, calendar_folder=%s, GroupFolder=%s", folder.name.c_str(), "root");
    w.target.reset();
    const int index = FindFolderIndex(state, folder.name);
    if (index < 0) {
        std::string folderClass = folder.tasks ? "IPF.Task" : "IPF.Appointment";
        // The order matters: the folder is made only once CreateRootFolder has returned 0.
        if (CreateRootFolder(state, "1", "root", "") != 0 || MakeNewFolder(state, folder.name, folderClass) != 0) {
            if (folder.tasks)
                com_Log("QP Warning: Unable to create tasks folder: %s", folder.name.c_str());
            else
                com_Log("QP Warning: Unable to create calendar folder: %s", folder.name.c_str());
            return -1;
        }
        return 0;
    }
    const int slot = storeSlotOf(state, index);
    com::ComPtr<mapi::IMAPIFolder> opened;
    // A slot of -1, one past the table or an empty one leaves `opened` null, so it ends in the
    // same warning as a failed open.
    if (slot >= 0 && slot < kStoreSlots && s.stores[static_cast<std::size_t>(slot)])
        opened = openFolder(s.stores[static_cast<std::size_t>(slot)].get(),
                            s.folders[static_cast<std::size_t>(index)].entryId);
    if (!opened) {
        com_Log(folder.tasks ? "QP Warning: Unable to open tasks folder"
                             : "QP Warning: Unable to open calendar folder");
        return -1;
    }
    // Slot and target are set together, only after the open succeeded, so they describe the same
    // store.
    w.rootStoreSlot = slot;
    w.target = std::move(opened);
    return 0;
}

// A folder text without a first level that names a store ("Personal
// Folders^Calendar", "Mailbox - Ann^Calendar").
std::string withoutStoreLevel(const std::string &name) {
    // Only the first level can go: "Mailbox - Ann^Calendar^Team" becomes "Calendar^Team", while a
    // bare "Personal Folders" stays whole.
    const std::size_t level = name.find('^');
    if (level == std::string::npos)
        return name;
    if (startsWithNoCase(name, "Personal Folders") || startsWithNoCase(name, "Mailbox -"))
        return name.substr(level + 1);
    return name;
}

} // namespace

int OpenCalendarFolder(ExhState &state) { return openItemFolder(state, {state.session.calendarName, false}); }

int openCalendarTarget(ExhState &state, const std::string &folderName) {
    // The name is kept in the session, so a later InitConvertCals opens this folder too; a
    // non-empty `caf` switch leaves the session's name alone.
    if (state.switches.caf.empty() && !folderName.empty())
        state.session.calendarName = withoutStoreLevel(folderName);
    return OpenCalendarFolder(state);
}

int InitConvertCals(ExhState &state) {
    ExhWriter &w = state.session.writer;
    w.lastAddressBook.clear();
    w.addressBookFolders = 0;
    // Under d219 this reports success with no folder opened; the address book state above is reset
    // either way.
    if (state.switches.d219)
        return 0;
    return OpenCalendarFolder(state);
}

int CloseConvertCals(ExhState &state) {
    state.session.writer.target.reset();
    return 0;
}

int WriteCals(ExhState &state, MessageRecord *record, const char *workDir) {
    // The writer's result is dropped: one failed entry, or a null record, still returns 0.
    if (record)
        (void)WriteAppointment(state, *record, workDir ? workDir : "");
    return 0;
}

int InitConvertTasks(ExhState &state, const char *workDir) {
    // Stored before the open, because WriteTasks falls back on it and CloseConvertTasks clears
    // attachments there.
    state.session.writer.legacyTaskWorkDir = workDir ? workDir : "";
    return openItemFolder(state, {state.session.tasksName, true});
}

int CloseConvertTasks(ExhState &state) {
    ExhWriter &w = state.session.writer;
    w.target.reset();
    if (!w.legacyTaskWorkDir.empty())
        (void)com_DeleteAttachments(w.legacyTaskWorkDir.c_str());
    return 0;
}

int WriteTasks(ExhState &state, MessageRecord *record, const char *workDir) {
    // A null or empty `workDir` means the folder given to InitConvertTasks, whereas WriteCals
    // passes an empty text on.
    if (record)
        (void)WriteTask(state, *record, workDir && *workDir ? workDir : state.session.writer.legacyTaskWorkDir);
    return 0;
}

} // namespace qp::exh
