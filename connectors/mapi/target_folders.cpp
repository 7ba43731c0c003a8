// The writer's target folders.
#include "connectors/mapi/target_folders.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "connectors/mapi/calendar_folder.h"
#include "connectors/mapi/contacts_folder.h"
#include "connectors/mapi/folder_index.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/codepage.h"
#include "platform/mapi/property_tags.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::exh {

namespace {

constexpr int kConvertFromSlot = 4;
constexpr int kConvertToSlot = 5;
constexpr int kTransportFileSystem = 22;
// The mark includes "IPF.", so a name with some other "(CLASS=" text keeps it. The leading blank
// belongs to the mark and is cut off with it.
constexpr const char *kClassMark = " (CLASS=IPF.";
// Five characters long, the count MakeNewFolder erases after a match.
constexpr const char *kTrueRootPrefix = "root\\";

// Going through the 32-bit ULONG first keeps a failure code from being sign-extended where
// unsigned long has 64 bits.
unsigned long bitsOf(HRESULT result) { return static_cast<unsigned long>(static_cast<ULONG>(result)); }

std::string textOf(const char *text) { return text ? std::string(text) : std::string(); }

// The path without its first `levels` levels, as far as it has them (the
// last level always stays).
std::string withoutLevels(std::string path, int levels) {
    // "A^B^C" with 1 level gives "B^C", with 5 it gives "C". A count of 0 or less leaves the path
    // as it is.
    for (int i = 0; i < levels; ++i) {
        const std::size_t separator = path.find('^');
        if (separator == std::string::npos)
            break;
        path.erase(0, separator + 1);
    }
    return path;
}

// A FolderName that begins with a store's name ("Personal Folders^...",
// "Mailbox - ann^...") without that first level.
std::string withoutStoreLevel(const std::string &folderName) {
    // A bare store name has no level below it, so it stays whole and the result does not become
    // empty.
    if (folderName.find('^') == std::string::npos)
        return folderName;
    if (!startsWithNoCase(folderName, "Personal Folders") && !startsWithNoCase(folderName, "Mailbox -"))
        return folderName;
    // "Mailbox - ann^Tasks" gives "Tasks".
    return folderName.substr(folderName.find('^') + 1);
}

// The levels of a path: the whole path as one name under /NOSUBFOLDER.
std::vector<std::string> levelsOf(const std::string &path, bool oneFolder) {
    std::vector<std::string> levels;
    if (oneFolder) {
        // The "^" characters stay in the name here, since nothing splits the path.
        levels.push_back(path);
        return levels;
    }
    std::size_t from = 0;
    // Empty levels are kept: "A^^B" gives "A", "" and "B", and an empty path gives one empty
    // level, so the result has at least one entry.
    for (;;) {
        const std::size_t separator = path.find('^', from);
        levels.push_back(path.substr(from, separator == std::string::npos ? std::string::npos : separator - from));
        if (separator == std::string::npos)
            return levels;
        from = separator + 1;
    }
}

// Cuts " (CLASS=IPF.x)" off a level name; the class "IPF.x" goes into
// `folderClass`.
void takeClassMark(std::string &name, std::string &folderClass) {
    // "Plans (CLASS=IPF.Task)" has its mark at 5 and its class from 13, which leaves the name
    // "Plans" and the class "IPF.Task". Without a mark both arguments stay unchanged.
    const std::size_t mark = name.find(kClassMark);
    if (mark == std::string::npos)
        return;
    const std::size_t from = mark + std::strlen(" (CLASS="); // the "IPF." of the mark
    const std::size_t end = name.find(')', from);
    // Without a closing ")" the class runs to the end of the name.
    folderClass = name.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // Text after the ")" goes too, because the name ends where the mark began.
    name.resize(mark);
}

// Opens the folder `entryId` of `store`; the HRESULT in `result`.
com::ComPtr<mapi::IMAPIFolder> openFolderFor(mapi::IMsgStore *store, const std::string &entryId, HRESULT &result) {
    com::ComPtr<com::IUnknown> object;
    ULONG type = 0;
    result =
        store->OpenEntry(static_cast<ULONG>(entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(entryId.data()),
                         nullptr, mapi::MAPI_BEST_ACCESS, &type, reinterpret_cast<com::IUnknown **>(object.receive()));
    if (com::FAILED(result))
        return {};
    // An entry that opens but is no folder is reported as MAPI_E_INVALID_ENTRYID, the code on
    // which MakeNewFolder tries again with the true root.
    if (!object || type != mapi::MAPI_FOLDER) {
        result = mapi::MAPI_E_INVALID_ENTRYID;
        return {};
    }
    // The type test above is what makes this cast valid. The reference held by `object` passes to
    // the returned pointer.
    return com::ComPtr<mapi::IMAPIFolder>::adopt(static_cast<mapi::IMAPIFolder *>(object.detach()));
}

// Sets PR_CONTAINER_CLASS (8-bit, as the folder table reads it).
HRESULT setFolderClass(mapi::IMAPIFolder *folder, const std::string &folderClass) {
    // lpszA is not const, so the property points into a writable copy that lives until SetProps
    // has returned.
    std::string text = folderClass;
    mapi::SPropValue value{};
    value.ulPropTag = mapi::PR_CONTAINER_CLASS_A;
    value.Value.lpszA = text.data();
    return folder->SetProps(1, &value, nullptr);
}

// The store slot of the index-th folder-table entry: the store roots up to
// it, minus one.
int storeSlotOf(const ExhState &state, int index) {
    // The table lists each store's root ahead of its folders. For the entries root, Inbox, root,
    // Tasks, index 3 counts two roots and gives slot 1. An entry ahead of the first root gives -1,
    // which the caller must test. `index` must lie inside the table.
    int roots = 0;
    for (int at = 0; at <= index; ++at)
        if (state.session.folders[static_cast<std::size_t>(at)].level == kStoreRootLevel)
            ++roots;
    return roots - 1;
}

// The task folder of a FolderType 3 InitWrite.
int openTaskFolder(ExhState &state, const std::string &folderName) {
    ExhSession &s = state.session;
    ExhWriter &w = s.writer;
    if (state.switches.cat.empty())
        s.tasksName = withoutStoreLevel(folderName);
    // A negative index means the table has no such folder, and the folder is then made.
    const int index = FindFolderIndex(state, s.tasksName);
    if (index < 0) {
        // MakeNewFolder takes the class by reference and may replace it, so it needs a variable of
        // its own.
        std::string folderClass = "IPF.Task";
        // CreateRootFolder has to run first: it sets the store slot and root entry id from which
        // MakeNewFolder works. MakeNewFolder then leaves the new folder open as the target.
        if (CreateRootFolder(state, "1", "root", "") != 0 || MakeNewFolder(state, s.tasksName, folderClass) != 0) {
            com_Log("QP Warning: Unable to create tasks folder: %s", s.tasksName.c_str());
            return -1;
        }
    } else {
        // The entry id is opened through the store it was listed under, so the slot is worked out
        // from the entry's place in the table.
        const int slot = storeSlotOf(state, index);
        HRESULT result = com::E_FAIL;
        com::ComPtr<mapi::IMAPIFolder> folder;
        if (slot >= 0 && slot < kStoreSlots && s.stores[slot])
            folder = openFolderFor(s.stores[slot].get(), s.folders[static_cast<std::size_t>(index)].entryId, result);
        if (!folder) {
            com_Log("QP Warning: Unable to open tasks folder");
            return -1;
        }
        // Slot and target change together, once the folder is open.
        w.rootStoreSlot = slot;
        w.target = std::move(folder);
    }
    // Both ways, found or made, end here with a zero-filled buffer of full size.
    w.taskText.assign(kTaskTextSize, '\0');
    return 0;
}

// The container class a mail folder is made with, and whether it is the
// notes folder.
std::string mailFolderClass(ExhState &state, const std::string &folderName) {
    const ExhSwitches &sw = state.switches;
    ExhWriter &w = state.session.writer;
    const std::string name = withoutLevels(folderName, sw.d49);
    // Set on each call, so the mark of an earlier folder does not carry over to this one.
    w.notesFolder = name == sw.can;
    if (w.notesFolder)
        return "IPF.StickyNote";
    // Outside .msg file mode the folder's name plays no further part.
    if (!sw.msgFileMode)
        return "IPF.Note";
    // The whole remaining path is compared, with regard to case: "Contacts" matches,
    // "Work^Contacts" ends as IPF.Note.
    if (name == "Contacts")
        return "IPF.Contact";
    if (name == "Calendar")
        return "IPF.Appointment";
    if (name == "Journal")
        return "IPF.Journal";
    if (name == "Tasks")
        return "IPF.Task";
    return "IPF.Note";
}

} // namespace

// Contacts, calendars and tasks each go to their own opener and return from the switch. Mail goes
// on: its name and class are settled, the store is chosen, CreateRootFolder sets the root, and
// MakeNewFolder builds the path under it and opens the target.
int InitWrite(ExhState &state, MessageRecord *record, const char *folderNameText, int storenum, int folderType) {
    ExhSession &s = state.session;
    ExhWriter &w = s.writer;
    const ExhSwitches &sw = state.switches;
    std::string folderName = textOf(folderNameText);
    // Without a record the group stays empty, which CreateRootFolder treats like "root".
    const std::string groupFolder = record ? std::string(record::text(record->Fields.GroupFolder)) : std::string();
    if (sw.debug)
        com_Log("debug: at Exch initWrite, Foldername=%s, type=%d, groupfolder=%s, storenum=%d", folderName.c_str(),
                folderType, groupFolder.c_str(), storenum);
    w.convertFrom = com_GetGlobal(kConvertFromSlot, nullptr);
    w.convertTo = com_GetGlobal(kConvertToSlot, nullptr);
    // Released before anything can fail, so a failed call does not leave the previous folder as
    // the target.
    w.target.reset();
    switch (folderType) {
    case FolderContacts: return OpenContactsFolder(state, "") == 0 ? 0 : 1;
    case FolderCalendar: return openCalendarTarget(state, folderName);
    case FolderTasks: return openTaskFolder(state, folderName);
    default: break;
    }

    // Keeps mail out of the calendar, task and contacts folders: with the calendar name
    // "Calendar", a mail folder "Calendar" becomes "Calendar (Imported)". The class is chosen
    // afterwards, from the changed name.
    if (folderName == s.calendarName || folderName == s.tasksName || folderName == s.contactsName)
        folderName += " (Imported)";
    w.sameSystem = record && record::get(record->Fields.ConvertFrom) == kTransportFileSystem;
    const std::string folderClass = mailFolderClass(state, folderName);
    // Opened once and kept for later folders until CloseWrite. Append mode keeps the lines already
    // in the file.
    if (sw.unid && !w.unidFile)
        w.unidFile.reset(std::fopen((s.logDir + "unid.exh").c_str(), "a"));
    // Store numbers start at 1, so 0 or a negative number means the first store. /FEMS takes
    // precedence over the added PST store, and either one replaces the caller's number.
    int storeNumber = std::max(storenum, 1);
    if (sw.fems)
        storeNumber = sw.msn;
    else if (s.profilePlusPst)
        storeNumber = s.newPstStoreNumber;
    std::string group = groupFolder;
    // "root:Archive^Old" puts "Archive^Old" directly under the root and overrides the record's
    // group folder.
    if (startsWithNoCase(folderName, "root:")) {
        group = "root";
        folderName.erase(0, 5);
    }
    const int root = CreateRootFolder(state, std::to_string(storeNumber), group, folderClass);
    if (root != 0) {
        com_Log("QP Warning: Return from CreateRootFolder: %d", root);
        return 1;
    }
    w.lastFolderName = folderName;
    // A copy, because a class mark in the path overwrites it.
    std::string levelClass = folderClass;
    // A folder that cannot be made fails here, so that its items are not
    // handed to a writer without a target and then recorded as migrated.
    return MakeNewFolder(state, folderName, levelClass) == 0 ? 0 : 1;
}

int CloseWrite(ExhState &state) {
    ExhWriter &w = state.session.writer;
    (void)closeContactsFolder(state);
    w.target.reset();
    // A later InitWrite under /UNID opens the file again for appending.
    w.unidFile.reset();
    w.taskText.clear();
    return 0;
}

// Sets the store slot, the true root (the IPM subtree) and the root for new folders, all of which
// MakeNewFolder reads. Results 4 and 5 leave all three as they were. With 6 and 7 the slot and the
// true root already belong to the new store, while the root entry id is still the earlier one, so
// callers must stop on any nonzero result.
int CreateRootFolder(ExhState &state, const std::string &storeNumber, const std::string &folderName,
                     const std::string &folderClass) {
    ExhSession &s = state.session;
    ExhWriter &w = s.writer;
    const ExhSwitches &sw = state.switches;
    if (sw.debug)
        com_Log("debug: CreateRootFolder, StoreName=%s, FolderName=%s, class=%s", storeNumber.c_str(),
                folderName.c_str(), folderClass.c_str());
    const auto finish = [](int result) {
        if (result != 0)
            com_Log("QP Warning: error %d in CreateRootFolder", result);
        return result;
    };
    // "1" gives slot 0. Text without a number gives -1, which finds no store and ends in result 4.
    const int slot = std::atoi(storeNumber.c_str()) - 1;
    mapi::IMsgStore *store = slot >= 0 && slot < kStoreSlots ? s.stores[slot].get() : nullptr;
    const std::optional<std::string> subtreeId =
        store ? oneBinary(state.mapi, store, mapi::PR_IPM_SUBTREE_ENTRYID) : std::nullopt;
    if (!subtreeId)
        return finish(4);
    HRESULT opened = com::S_OK;
    com::ComPtr<mapi::IMAPIFolder> subtree = openFolderFor(store, *subtreeId, opened);
    if (!subtree)
        return finish(5);
    w.rootStoreSlot = slot;
    // Prefers the id the opened folder reports, and falls back on the id it was opened with.
    w.trueRootEntryId = oneBinary(state.mapi, subtree.get(), mapi::PR_ENTRYID).value_or(*subtreeId);

    if (sw.d151) {
        // The public folder root, among the entries from this store's root on.
        int roots = 0;
        // For slot 1 the first root compares 0 and the second compares 1, which starts the search.
        // It does not stop at the next root, so stores after this one are searched too. Without a
        // match the group folder is handled as usual.
        bool inStore = false;
        for (const FolderEntry &entry : s.folders) {
            if (entry.level == kStoreRootLevel && roots++ == slot)
                inStore = true;
            if (inStore && entry.level != kStoreRootLevel && equalsNoCase(entry.name, sw.cap)) {
                // The true root stays the IPM subtree, so a path beginning with "root\" still
                // leads there.
                w.rootEntryId = entry.entryId;
                return 0;
            }
        }
    }
    // An empty group folder (a reader that sets none) means the IPM
    // subtree itself, as "root" does: a folder without a name cannot be made.
    if (folderName.empty() || equalsNoCase(folderName, "root")) {
        w.rootEntryId = w.trueRootEntryId;
        return 0;
    }
    com::ComPtr<mapi::IMAPIFolder> made;
    // Group folders are made with an 8-bit name straight away, whereas MakeNewFolder tries Unicode
    // first.
    const std::string name = eightBitText(folderName);
    const HRESULT created =
        subtree->CreateFolder(mapi::FOLDER_GENERIC, name.c_str(), nullptr, nullptr, mapi::OPEN_IF_EXISTS,
                              reinterpret_cast<mapi::IMAPIFolder **>(made.receive()));
    // A success code without a folder object counts as a failure too.
    if (com::FAILED(created) || !made) {
        com_Log("QP Warning: Error %lu on CreateFolder (%s)", bitsOf(created), folderName.c_str());
        return finish(6);
    }
    if (!folderClass.empty())
        (void)setFolderClass(made.get(), folderClass);
    (void)made->SaveChanges(mapi::FORCE_SAVE);
    const std::optional<std::string> id = oneBinary(state.mapi, made.get(), mapi::PR_ENTRYID);
    if (!id)
        return finish(7);
    w.rootEntryId = *id;
    return 0;
}

// Walks down the path by entry id: for "A^B", A is made under the starting parent and its id
// becomes the parent for B. CreateRootFolder, or an opener that sets the same fields, must have
// run before.
int MakeNewFolder(ExhState &state, const std::string &path, std::string &folderClass) {
    ExhSession &s = state.session;
    ExhWriter &w = s.writer;
    ExhSwitches &sw = state.switches;
    if (sw.debug)
        com_Log("debug: MakeNewFolder: %s (%s), gSnum=%d, gSuppressLevels=%d, gCreateSubfolders=%d", path.c_str(),
                folderClass.c_str(), w.rootStoreSlot, sw.d49, sw.noSubFolder ? 0 : 1);
    // Stays empty until the last level succeeds, so an error return leaves no target.
    w.target.reset();
    // Levels are dropped before the "root\" test, so the prefix counts at the start of what
    // remains.
    std::string rest = withoutLevels(path, sw.d49);
    // /NHS puts the path under the Inbox when its entry id is known, otherwise under the root.
    std::string parent = sw.nhs && !s.inboxEntryId.empty() ? s.inboxEntryId : w.rootEntryId;
    if (startsWithNoCase(rest, kTrueRootPrefix)) {
        rest.erase(0, 5);
        // The prefix wins over the Inbox of /NHS as well.
        parent = w.trueRootEntryId;
    }
    // A slot out of range or without a store gives null, and the first level then ends in -2.
    mapi::IMsgStore *store =
        w.rootStoreSlot >= 0 && w.rootStoreSlot < kStoreSlots ? s.stores[w.rootStoreSlot].get() : nullptr;
    com::ComPtr<mapi::IMAPIFolder> folder;
    for (std::string name : levelsOf(rest, sw.noSubFolder)) {
        // With IPF.Note passed in, "A^B (CLASS=IPF.Task)^C" makes A as IPF.Note, and B and C as
        // IPF.Task. The caller's variable keeps the last class.
        takeClassMark(name, folderClass);
        HRESULT result = com::E_FAIL;
        com::ComPtr<mapi::IMAPIFolder> above;
        if (store)
            above = openFolderFor(store, parent, result);
        // This can happen at any level, and the level is then made directly under the IPM subtree.
        if (!above && store && result == mapi::MAPI_E_INVALID_ENTRYID) {
            com_Log("QP Warning: trying true RootID");
            above = openFolderFor(store, w.trueRootEntryId, result);
        }
        if (!above) {
            com_Log("QP Warning: OpenEntry (MakeNewFolder) return %lu", bitsOf(result));
            return -2;
        }
        // The parent was opened again by its id, so the folder of the level before is no longer
        // needed.
        folder.reset();
        const std::u16string wide = platform::utf8ToUtf16(name);
        result = above->CreateFolder(mapi::FOLDER_GENERIC, wide.c_str(), nullptr, nullptr,
                                     mapi::MAPI_UNICODE | mapi::OPEN_IF_EXISTS,
                                     reinterpret_cast<mapi::IMAPIFolder **>(folder.receive()));
        if (result == mapi::MAPI_E_BAD_CHARWIDTH) {
            // The store takes no Unicode: 8-bit names, and from now on 8-bit
            // properties throughout, as /NOUNICODE asks.
            const std::string narrow = eightBitText(name);
            result = above->CreateFolder(mapi::FOLDER_GENERIC, narrow.c_str(), nullptr, nullptr, mapi::OPEN_IF_EXISTS,
                                         reinterpret_cast<mapi::IMAPIFolder **>(folder.receive()));
            // This changes the shared switches, so it outlasts this call. The loop itself does not
            // test the switch and tries Unicode again for the next level.
            sw.noUnicode = true;
        }
        if (com::FAILED(result) || !folder) {
            com_Log("QP Warning: CreateFolder (%s) return %lu", name.c_str(), bitsOf(result));
            return -3;
        }
        // A level named like the /GN value, in upper or lower case, keeps whatever class it has.
        // Other levels get the class even when the folder existed before.
        if (!folderClass.empty() && !equalsNoCase(name, sw.gn)) {
            // A class that cannot be set is only logged, and the folder is still used.
            const HRESULT classed = setFolderClass(folder.get(), folderClass);
            if (com::FAILED(classed))
                com_Log("QP Warning: error %lu on set class (%s)", bitsOf(classed), folderClass.c_str());
        }
        (void)folder->SaveChanges(mapi::FORCE_SAVE);
        const std::optional<std::string> id = oneBinary(state.mapi, folder.get(), mapi::PR_ENTRYID);
        if (!id)
            return -4;
        parent = *id;
    }
    // Holds the deepest level, the last one the loop made or opened.
    w.target = std::move(folder);
    return 0;
}

} // namespace qp::exh
