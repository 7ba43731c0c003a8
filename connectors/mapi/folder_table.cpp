// The store table and the folder table.
#include "connectors/mapi/folder_table.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/mapi/mapi_values.h"
#include "platform/mapi/property_tags.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_time.h"

namespace qp::exh {

namespace {

// The store names that mean public folders, in the languages seen.
constexpr const char *kPublicStoreNames[] = {"Public Folders", "ffentliche Ordner", "Dossiers publics"};
// Folders left out with everything under them.
constexpr const char *kSkippedClasses[] = {"IPF.Configuration", "IPF.Note.OutlookHomepage",
                                           "IPF.Note.SocialConnector.FeedItems"};
// Applied to a folder's own name before any class suffix is added, so the stored name can be
// longer.
constexpr std::size_t kFolderNameLimit = 256;
// For store names and for composed paths.
constexpr std::size_t kTextLimit = 511;
constexpr std::size_t kClassLimit = 63;

bool startsWith(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// Case counts here, and the text must stand at the start of the name.
bool isPrimaryStoreName(const std::string &name) {
    return startsWith(name, "Mailbox -") || startsWith(name, "Postfach -");
}

// Finds the known text anywhere in the name, without regard to case. The German entry starts after
// the umlaut, so it matches however that first letter is written.
bool isPublicStoreName(const std::string &name) {
    for (const char *known : kPublicStoreNames)
        if (findNoCase(name, known) != std::string::npos)
            return true;
    return false;
}

// Each place that adds an entry tests this before the next one is added, which keeps the table at
// 25,000 entries at most.
bool tableFull(const ExhState &state) { return state.session.folders.size() >= kMaxFolderEntries; }

// Reads the session's store table, sorted by display name here (as the
// table sorts it; not every provider's store table takes a sort order).
int readStoreTable(ExhState &state) {
    ExhSession &s = state.session;
    // Cleared first, so a failure below leaves no rows from an earlier read. The codes differ for
    // the caller: Create_FolderPaths returns 0 at once on 2, but on 3 and 4 it stops its loop and
    // still composes paths.
    s.storeRows.clear();
    com::ComPtr<mapi::IMAPITable> table;
    if (com::FAILED(s.session->GetMsgStoresTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive()))) || !table)
        return 2;
    const TagList columns{mapi::PR_ENTRYID, mapi::PR_DISPLAY_NAME_W};
    HeldRows rows(state.mapi);
    if (com::FAILED(state.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive())))
        return 3;
    // MAPI puts an error tag in a column whose value is missing, so the tag is checked as well as
    // the row count.
    if (rows.count() == 0 || rows.row(0).cValues == 0 || rows.row(0).lpProps[0].ulPropTag != mapi::PR_ENTRYID)
        return 4;
    for (ULONG i = 0; i < rows.count(); ++i) {
        StoreRow row;
        // A row without an id or a name is kept with that field empty.
        if (const mapi::SPropValue *id = valueIn(rows.row(i), mapi::PR_ENTRYID))
            row.entryId = bytesOf(*id);
        if (const mapi::SPropValue *name = valueIn(rows.row(i), mapi::PR_DISPLAY_NAME_W))
            row.name = cutUtf8(textOf(*name), kTextLimit);
        s.storeRows.push_back(std::move(row));
    }
    // This order defines the store numbers: GetStores uses its number as an index into the sorted
    // rows.
    std::stable_sort(s.storeRows.begin(), s.storeRows.end(),
                     [](const StoreRow &a, const StoreRow &b) { return lowerAscii(a.name) < lowerAscii(b.name); });
    if (state.switches.debug)
        for (const StoreRow &row : s.storeRows)
            com_Log("debug: Message store found: %s", row.name.c_str());
    return 0;
}

bool rootNamed(const ExhState &state, const std::string &name) {
    return std::any_of(state.session.folders.begin(), state.session.folders.end(),
                       [&](const FolderEntry &e) { return e.level == kStoreRootLevel && e.name == name; });
}

// The name is compared without regard to case, the classes exactly.
bool skippedFolder(const std::string &name, const std::string &folderClass) {
    if (equalsNoCase(name, "Internet Newsgroups"))
        return true;
    return std::any_of(std::begin(kSkippedClasses), std::end(kSkippedClasses),
                       [&](const char *c) { return folderClass == c; });
}

// Walks one opened store depth first and appends each folder before its subfolders; composePaths
// depends on that order. The store pointer is borrowed from the session, so the slot must stay
// open during the walk.
class FolderWalk {
public:
    FolderWalk(ExhState &state, int slot) : state_(state), slot_(slot), store_(state.session.stores[slot].get()) {}

    // The store's IPM subtree and every folder below it. False when the
    // table is full.
    bool walkStore(const std::string &rootName) {
        if (tableFull(state_))
            return false;
        const std::optional<std::string> subtree = oneBinary(state_.mapi, store_, mapi::PR_IPM_SUBTREE_ENTRYID);
        // A store without a subtree isn't an error for the caller: the result is true, and the
        // remaining stores are still read.
        if (!subtree) {
            com_Log("QP Warning: message store %s has no IPM subtree", rootName.c_str());
            return true;
        }
        // /D150 leaves out only the subtree's own entry; the folders below it are listed either
        // way.
        if (!state_.switches.d150) {
            FolderEntry entry;
            entry.name = rootName;
            entry.level = 0;
            entry.store = slot_;
            entry.entryId = *subtree;
            entry.itemCount = folderItemCount(state_, store_, *subtree);
            state_.session.folders.push_back(std::move(entry));
            if (tableFull(state_))
                return false;
        }
        // The top folders get level 0, the same as the subtree's entry, so a path begins with the
        // folder itself ("Inbox") and not with the store's name.
        return walk(*subtree, 0);
    }

private:
    // An unreadable folder ends just its own branch and returns true. False means the table is
    // full and is passed up through all levels to stop the walk.
    bool walk(const std::string &entryId, int depth) {
        com::ComPtr<mapi::IMAPIFolder> folder = openFolder(store_, entryId);
        if (!folder)
            return true;
        com::ComPtr<mapi::IMAPITable> table;
        const HRESULT opened = folder->GetHierarchyTable(0, reinterpret_cast<mapi::IMAPITable **>(table.receive()));
        if (com::FAILED(opened) || !table)
            return true; // MAPI_E_NO_SUPPORT: no subfolders; anything else ends the branch
        const TagList columns{mapi::PR_ENTRYID, mapi::PR_DISPLAY_NAME_A, mapi::PR_FOLDER_TYPE, mapi::PR_DISPLAY_NAME_W,
                              mapi::PR_CONTAINER_CLASS_A};
        HeldRows rows(state_.mapi);
        if (com::FAILED(state_.mapi.HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, rows.receive())))
            return true;
        for (ULONG i = 0; i < rows.count(); ++i) {
            const mapi::SRow &row = rows.row(i);
            const mapi::SPropValue *id = valueIn(row, mapi::PR_ENTRYID);
            if (!id)
                continue;
            std::string name;
            // The Unicode name is preferred; the 8-bit one serves only when it is absent.
            if (const mapi::SPropValue *wide = valueIn(row, mapi::PR_DISPLAY_NAME_W))
                name = textOf(*wide);
            else if (const mapi::SPropValue *narrow = valueIn(row, mapi::PR_DISPLAY_NAME_A))
                name = textOf(*narrow);
            name = cutUtf8(name, kFolderNameLimit);
            std::string folderClass;
            if (const mapi::SPropValue *c = valueIn(row, mapi::PR_CONTAINER_CLASS_A))
                folderClass = cutUtf8(textOf(*c), kClassLimit);
            if (skippedFolder(name, folderClass))
                continue;
            // In .msg file mode a folder of another class shows it in its name, as in "Calendar
            // (CLASS=IPF.Appointment)". Mail folders and those without a class keep their plain
            // name.
            if (state_.switches.msgFileMode && !folderClass.empty() && folderClass != "IPF.Note")
                name += " (CLASS=" + folderClass + ")";
            // "^" separates the levels of a path, so a folder named "a^b" would otherwise count as
            // two levels.
            std::replace(name.begin(), name.end(), '^', '<');
            FolderEntry entry;
            entry.name = name;
            entry.level = depth;
            entry.store = slot_;
            entry.folderClass = folderClass;
            entry.entryId = bytesOf(*id);
            entry.itemCount = folderItemCount(state_, store_, entry.entryId);
            // The entry is moved into the table on the next line, and the recursion may reallocate
            // the table, so the id is copied for the call.
            const std::string childId = entry.entryId;
            state_.session.folders.push_back(std::move(entry));
            if (tableFull(state_))
                return false;
            if (!walk(childId, depth + 1))
                return false;
        }
        return true;
    }

    ExhState &state_;
    int slot_;
    mapi::IMsgStore *store_;
};

// The paths of the entries, in table order; the position of the root named
// `searchName` among the roots (1 when none is).
int composePaths(ExhState &state, const std::string &searchName) {
    // path carries the full path of the previous folder from one entry to the next, which works
    // only while the table is in the order of the walk.
    int roots = 0, found = 0, previousLevel = 0;
    std::string path;
    for (FolderEntry &entry : state.session.folders) {
        if (entry.level == kStoreRootLevel) {
            ++roots;
            // The first root of that name wins. The position counts from 1 and counts roots only.
            if (!found && entry.name == searchName)
                found = roots;
            entry.path.clear();
            entry.displayPath = entry.name;
            previousLevel = kStoreRootLevel;
            continue;
        }
        if (entry.level == 0) {
            path = entry.name;
        } else if (entry.level > previousLevel) {
            path += "^" + entry.name;
        } else {
            // Keep the first `level` levels, then this name.
            std::size_t cut = 0;
            // After "Inbox^Work^Old" (level 2) comes "Private" at level 1: the first "^" already
            // makes separators 1, cut is 5, and the result is "Inbox^Private".
            int separators = 0;
            for (std::size_t i = 0; i < path.size(); ++i)
                if (path[i] == '^' && ++separators == entry.level) {
                    cut = i;
                    break;
                }
            path = (separators == entry.level ? path.substr(0, cut) : path) + "^" + entry.name;
        }
        previousLevel = entry.level;
        // Only the stored path is cut; the running one stays whole, so that deeper levels are
        // still counted correctly.
        entry.path = cutUtf8(path, kTextLimit);
        entry.displayPath = entry.path;
    }
    return found ? found : 1;
}

} // namespace

// Counts the items of a folder, limited to the job's date range if it has a start. Anything that
// fails gives 0, so an unreadable folder looks like an empty one.
int folderItemCount(ExhState &, mapi::IMsgStore *store, const std::string &entryId) {
    com::ComPtr<mapi::IMAPIFolder> folder = openFolder(store, entryId);
    if (!folder)
        return 0;
    com::ComPtr<mapi::IMAPITable> contents;
    if (com::FAILED(folder->GetContentsTable(0, reinterpret_cast<mapi::IMAPITable **>(contents.receive()))) ||
        !contents)
        return 0;
    FILETIME start{}, end{};
    (void)com_GetDateRange(0, &start, &end);
    // Without a start date no restriction is set and all items count, whatever the end date is.
    if (!com_DateIsNull(&start)) {
        mapi::SPropValue from{}, to{};
        from.ulPropTag = to.ulPropTag = mapi::PR_MESSAGE_DELIVERY_TIME;
        from.Value.ft = {start.dwLowDateTime, start.dwHighDateTime};
        to.Value.ft = {end.dwLowDateTime, end.dwHighDateTime};
        // Both ends are inclusive. The restriction points to these locals, so they must live until
        // Restrict returns.
        mapi::SRestriction ends[2]{};
        ends[0].rt = ends[1].rt = mapi::RES_PROPERTY;
        ends[0].res.resProperty = {mapi::RELOP_GE, mapi::PR_MESSAGE_DELIVERY_TIME, &from};
        ends[1].res.resProperty = {mapi::RELOP_LE, mapi::PR_MESSAGE_DELIVERY_TIME, &to};
        mapi::SRestriction both{};
        both.rt = mapi::RES_AND;
        both.res.resAnd = {2, ends};
        // Gives 0 rather than going on with a count that ignores the date range.
        if (com::FAILED(contents->Restrict(&both, 0)))
            return 0;
    }
    ULONG count = 0;
    if (com::FAILED(contents->GetRowCount(0, &count)))
        return 0;
    // Capped so that a count above the int range doesn't turn negative.
    return static_cast<int>(std::min<ULONG>(count, 0x7FFFFFFF));
}

// Classes are compared exactly; anything else, including an empty class or a longer one such as
// "IPF.Contact.X", counts as mail.
int folderTypeOf(const std::string &folderClass) {
    return folderClass == "IPF.Contact"       ? FolderContacts
           : folderClass == "IPF.Task"        ? FolderTasks
           : folderClass == "IPF.Appointment" ? FolderCalendar
                                              : FolderMail;
}

// The folder entries refer to store slots, so the table is emptied together with them. The store
// rows are kept.
void releaseStores(ExhState &state) {
    ExhSession &s = state.session;
    for (int slot = 0; slot < kStoreSlots; ++slot) {
        if (s.stores[slot] && state.switches.debug)
            com_Log("debug: releasing store %d", slot);
        s.stores[slot].reset();
    }
    s.storesOpened = 0;
    s.folders.clear();
}

// Opens the store in row `number` and adds its root entry. 0 means go on. 5 means go on to the
// next store, 1 that there is nothing further to open, and 2 to 4 come from reading the store
// table. Number 0 must come first, because it reads the rows that the later numbers index.
int GetStores(ExhState &state, int number, std::string &name) {
    ExhSession &s = state.session;
    name.clear();
    if (number == 0) {
        if (const int failed = readStoreTable(state))
            return failed;
    } else if (s.makePst && !s.profilePlusPst) {
        return 1; // the store the logon just made is the only one
    }
    if (number < 0 || static_cast<std::size_t>(number) >= s.storeRows.size())
        return 1;
    const StoreRow &row = s.storeRows[number];
    name = row.name;
    bool skipped = false;
    // A store named by /SKIP is still opened and listed as a root; the 5 returned at the end keeps
    // its folders from being walked.
    if (!state.switches.skip.empty() && equalsNoCase(name, state.switches.skip)) {
        com_Log("Skipping store %s", name.c_str());
        skipped = true;
    }
    // Unlike a /SKIP store, this one returns before it is opened and takes neither a slot nor a
    // root entry.
    if (!state.switches.d151 && isPublicStoreName(name)) {
        com_Log("skipping store %s (use /D151 to allow)", name.c_str());
        return 5;
    }
    // If several stores have such a name, the last one is kept.
    if (isPrimaryStoreName(name)) {
        s.primaryStoreRow = number;
        com_Log("Primary mailbox store (%s), index=%d", name.c_str(), number);
    }
    // Keeps root names distinct: a second "Personal Folders" in row 2 becomes "Personal
    // Folders(3)". This comes after the name checks above, which need the plain name.
    if (rootNamed(state, name))
        name += "(" + std::to_string(number + 1) + ")";
    if (tableFull(state) || s.storesOpened >= kStoreSlots)
        return 1;
    com::ComPtr<mapi::IMsgStore> store;
    const HRESULT opened = s.session->OpenMsgStore(
        0, static_cast<ULONG>(row.entryId.size()), reinterpret_cast<const mapi::ENTRYID *>(row.entryId.data()), nullptr,
        mapi::MAPI_BEST_ACCESS, reinterpret_cast<mapi::IMsgStore **>(store.receive()));
    if (com::FAILED(opened) || !store) {
        com_Log("QP Error: Unable to open message store %d (%s), error %lu", number, name.c_str(),
                static_cast<unsigned long>(static_cast<ULONG>(opened)));
        return 5;
    }
    FolderEntry root;
    root.name = name;
    root.level = kStoreRootLevel;
    root.store = number;
    root.displayPath = name;
    s.folders.push_back(std::move(root));
    // Slots are filled without gaps, so the slot is the value of storesOpened before the call;
    // Create_FolderPaths relies on that.
    s.stores[s.storesOpened++] = std::move(store);
    if (tableFull(state))
        return 1;
    return skipped ? 5 : 0;
}

// Builds the whole folder table and returns the position of the root named searchName. The archive
// case walks only the store already open in slot 0 and adds to the existing table; otherwise
// everything is released and read again. 0 is returned when the store table can't be opened.
int Create_FolderPaths(ExhState &state, const std::string &searchName, bool archive) {
    ExhSession &s = state.session;
    if (archive) {
        if (s.stores[0]) {
            // The last entry is taken as the root of the archive store, so its root must have been
            // added just before.
            const std::string rootName = s.folders.empty() ? std::string() : s.folders.back().name;
            (void)FolderWalk(state, 0).walkStore(rootName);
        }
        return composePaths(state, searchName);
    }
    releaseStores(state);
    // Skipped stores use up numbers too, so at most the first 20 rows are looked at.
    for (int number = 0; number < kStoreSlots; ++number) {
        std::string name;
        const int slot = s.storesOpened;
        const int result = GetStores(state, number, name);
        if (result == 5)
            continue;
        if (result == 2)
            return 0;
        // Tells whether this call opened a store, which the result alone doesn't: a full table
        // gives 1 after the store is open.
        const bool opened = s.storesOpened > slot;
        // A full table ends the loop, but the entries gathered so far still get their paths below.
        if (opened && !FolderWalk(state, slot).walkStore(s.folders.back().name))
            break;
        if (result != 0)
            break;
    }
    return composePaths(state, searchName);
}

} // namespace qp::exh
