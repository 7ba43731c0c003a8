// The walk of the store's folder tree and the folder table it fills.
#include "connectors/pst/folder_table.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/kit/folder_tag.h"
#include "connectors/pst/contents_table.h"
#include "connectors/pst/library_failure.h"
#include "connectors/pst/property_readers.h"
#include "qp/com_log.h"
#include "qp/com_utils.h"

namespace qp::pst {

namespace {

constexpr std::uint16_t kPrDisplayName = 0x3001;
constexpr std::uint16_t kPrContentCount = 0x3602;
constexpr std::uint16_t kPrContainerClass = 0x3613;

std::string nodeText(fairport::node_id nid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%" PRIX32, nid);
    return text;
}

// A folder's place for the log: its names from the top folders down
// (listed or not), or "(root)" for the root folder.
std::string shown(const std::string &treePath) { return treePath.empty() ? "(root)" : treePath; }

std::string below(const std::string &treePath, const std::string &name) {
    return treePath.empty() ? name : treePath + "^" + name;
}

// A text property through the connector's reader, cut to its field.
std::string readTextField(const fairport::const_property_object &object, std::uint16_t id, std::size_t fieldSize,
                          const char *what) {
    std::array<char, kReadTextSize> buffer{};
    if (!ReadText(object, id, buffer, kPropSetNone))
        return {};
    return fitField(buffer.data(), fieldSize, what);
}

// One folder on the walk's stack: where its subfolders go and which row
// of its hierarchy table comes next.
struct WalkFrame {
    int level = 0;
    std::string listPath; // the listed path its subfolders' paths begin with
    std::string treePath; // its names from the top folders down, for the log
    std::shared_ptr<const fairport::table_impl> hierarchy;
    std::size_t rows = 0;
    std::size_t next = 0;
};

struct FolderWalk {
    PstLogonState &state;
    // The store's display name, which names the folder of the items kept
    // in the top of the store.
    std::string storeName;
    bool storeNameUsed = false;
    // A folder object to keep beside the entry of a folder that cannot be
    // read (the root).
    const fairport::folder *anyFolder = nullptr;
    // The folder nodes met so far, with their tree paths.
    std::map<fairport::node_id, std::string> walked;
    bool tableFull = false;
};

void fillEmptySetting(std::string &setting, const std::string &path) {
    if (setting.empty())
        setting = path;
}

// `WalkFolder`: one folder's step of the walk. Reads the folder's name,
// item count and class, lists it unless a rule leaves it out, and opens
// its hierarchy table. Returns its frame, or nothing when the folder
// cannot be read (its subtree is then left out).
std::optional<WalkFrame> WalkFolder(FolderWalk &walk, int level, const fairport::folder &folder,
                                    const WalkFrame *parent) {
    PstLogonState &state = walk.state;
    const std::string parentTree = parent ? parent->treePath : std::string();
    std::string name, containerClass;
    try {
        name = readTextField(folder.get_property_bag(), kPrDisplayName, kDisplayNameSize, "folder name");
        containerClass =
            readTextField(folder.get_property_bag(), kPrContainerClass, kContainerClassSize, "folder class");
    } catch (...) {
        com_Log("QP Error: cannot read folder %s (node %s): %s", shown(below(parentTree, name)).c_str(),
                nodeText(folder.get_id()).c_str(), LibraryFailureText().c_str());
        return std::nullopt;
    }
    std::int32_t itemCount = 0;
    try {
        (void)ReadLong(folder.get_property_bag(), kPrContentCount, itemCount, kPropSetNone);
    } catch (...) {
        itemCount = 0;
    }
    if (state.DebugLog)
        com_Log("debug: in process_folder, level=%d, class=%s, name=%s", level, containerClass.c_str(), name.c_str());

    WalkFrame frame;
    frame.level = level;
    frame.listPath = parent ? parent->listPath : std::string();
    frame.treePath = level == 0 ? name : below(parentTree, name);
    walk.walked[folder.get_id()] = frame.treePath;

    // The root and the top folders are not listed, but items kept in them
    // are read as a folder of their own, named by the store, whose path
    // the subfolders' paths do not take.
    const bool top = level <= 1;
    bool listed = false;
    std::string entryPath;
    if (top) {
        if (itemCount > 0 && (level == 0 || !IsSkipListed(name))) {
            listed = true;
            entryPath = !walk.storeNameUsed || name.empty() ? walk.storeName : walk.storeName + "^" + name;
            walk.storeNameUsed = true;
        }
    } else {
        listed = !name.empty() && name.front() != '{' && !IsSkipListed(name) &&
                 !(itemCount == 0 && IsEmptySystemFolder(name));
        if (listed) {
            frame.listPath = frame.listPath.empty() ? name : frame.listPath + "^" + name;
            entryPath = frame.listPath;
        }
    }
    if (listed) {
        FolderEntry entry;
        entry.Path = fitField(entryPath, kFolderPathSize, "folder path");
        entry.ItemCount = itemCount;
        entry.ContainerClass = containerClass;
        entry.FolderClass = FolderClassOf(containerClass);
        const std::string path = entry.Path;
        if (!AddFolderEntry(state, std::move(entry), folder)) {
            walk.tableFull = true;
            return std::nullopt;
        }
        switch (FolderClassOf(containerClass)) {
        case FolderCalendar: fillEmptySetting(state.CalendarFolder, path); break;
        case FolderContacts: fillEmptySetting(state.ContactsFolder, path); break;
        case FolderTasks: fillEmptySetting(state.TasksFolder, path); break;
        default: {
            // Contacts and lists kept in a mail folder go to the contacts
            // job, through a contacts folder of the same path.
            const std::size_t contacts = itemCount > 0 ? CountContactRows(state, folder) : 0;
            if (contacts == 0)
                break;
            state.folderTable.back().ContactItems = static_cast<int>(contacts);
            FolderEntry twin;
            twin.Path = path;
            twin.ItemCount = static_cast<int>(contacts);
            twin.ContainerClass = containerClass;
            twin.FolderClass = FolderContacts;
            twin.ContactsOnly = true;
            if (!AddFolderEntry(state, std::move(twin), folder)) {
                walk.tableFull = true;
                return std::nullopt;
            }
            break;
        }
        }
    }

    try {
        frame.hierarchy = folder.get_hierarchy_table();
        frame.rows = frame.hierarchy->row_count();
    } catch (...) {
        com_Log("QP Error: cannot read the subfolders of %s (node %s): %s", shown(frame.treePath).c_str(),
                nodeText(folder.get_id()).c_str(), LibraryFailureText().c_str());
        frame.hierarchy.reset();
        frame.rows = 0;
    }
    return frame;
}

// The subfolder that row `row` of the frame's hierarchy table names, when
// it is a normal folder not met before and it can be opened; nothing
// otherwise (logged where something is wrong).
std::optional<fairport::folder> openSubfolder(FolderWalk &walk, const WalkFrame &frame, std::size_t row) {
    fairport::node_id nid = 0;
    try {
        nid = frame.hierarchy->row_id(row);
    } catch (...) {
        com_Log("QP Error: cannot read row %zu of the subfolders of %s: %s", row, shown(frame.treePath).c_str(),
                LibraryFailureText().c_str());
        return std::nullopt;
    }
    if ((nid & fairport::nid_type_mask) != fairport::nid_type_normal_folder)
        return std::nullopt;
    if (const auto met = walk.walked.find(nid); met != walk.walked.end()) {
        com_Log("QP Warning: folder %s (node %s) is named again below %s; it is not walked twice",
                shown(met->second).c_str(), nodeText(nid).c_str(), shown(frame.treePath).c_str());
        return std::nullopt;
    }
    try {
        return walk.state.PstStore->open_folder(nid);
    } catch (...) {
        const std::string reason = LibraryFailureText();
        // The row itself names the folder when its node cannot be read.
        std::string name;
        std::int32_t itemCount = 0;
        try {
            const fairport::const_table_row cells(row, frame.hierarchy);
            name = readTextField(cells, kPrDisplayName, kDisplayNameSize, "folder name");
            (void)ReadLong(cells, kPrContentCount, itemCount, kPropSetNone);
        } catch (...) {
            name.clear();
        }
        walk.walked[nid] = below(frame.treePath, name);
        com_Log("QP Error: cannot read folder %s (node %s): %s", below(frame.treePath, name).c_str(),
                nodeText(nid).c_str(), reason.c_str());
        // Its items, as the row counts them, are lost: it is listed, so that
        // converting it counts them as failed.
        if (itemCount > 0 && frame.level >= 1 && !name.empty() && walk.anyFolder) {
            FolderEntry entry;
            entry.Path =
                fitField(frame.listPath.empty() ? name : frame.listPath + "^" + name, kFolderPathSize, "folder path");
            entry.ItemCount = itemCount;
            entry.Unreadable = true;
            if (!AddFolderEntry(walk.state, std::move(entry), *walk.anyFolder))
                walk.tableFull = true;
        }
        return std::nullopt;
    }
}

// The store's display name (PR_DISPLAY_NAME of the message store node),
// or "Top of Personal Folders" when it has none or cannot be read.
std::string StoreDisplayName(const PstLogonState &state) {
    constexpr fairport::node_id kMessageStoreNode = 0x21;
    std::string name;
    try {
        const fairport::property_bag store(state.PstStore->get_db()->open_node(kMessageStoreNode));
        name = readTextField(store, kPrDisplayName, kDisplayNameSize, "store name");
    } catch (...) {
        name.clear();
    }
    return name.empty() ? std::string("Top of Personal Folders") : name;
}

} // namespace

bool IsEmptySystemFolder(std::string_view name) {
    for (std::string_view system : {"Common Views", "Finder", "Shortcuts", "Views", "Search Root"})
        if (equalsNoCase(name, system))
            return true;
    return false;
}

bool IsSkipListed(std::string_view name) {
    for (std::string_view prefix : FolderSkipList)
        if (startsWithNoCase(name, prefix))
            return true;
    return false;
}

int FolderClassOf(std::string_view containerClass) {
    if (containerClass == "IPF.Appointment")
        return FolderCalendar;
    if (containerClass == "IPF.Contact")
        return FolderContacts;
    if (containerClass == "IPF.Task")
        return FolderTasks;
    return FolderMail;
}

bool AddFolderEntry(PstLogonState &state, FolderEntry entry, const fairport::folder &folder) {
    if (state.folderTable.size() >= kMaxFolderEntries) {
        com_Log("QP Warning: the store holds more than %zu folders; %s and the folders after it are not listed",
                kMaxFolderEntries, entry.Path.c_str());
        return false;
    }
    state.folderTable.push_back(std::move(entry));
    state.folderObjects.push_back(folder);
    return true;
}

void BuildFolderTable(PstLogonState &state) {
    if (!state.PstStore)
        return;
    FolderWalk walk{state, StoreDisplayName(state), false, nullptr, {}, false};
    std::optional<fairport::folder> root;
    try {
        root.emplace(state.PstStore->open_root_folder());
    } catch (...) {
        com_Log("QP Error: cannot read folder (root) (node %s): %s", nodeText(fairport::nid_root_folder).c_str(),
                LibraryFailureText().c_str());
        return;
    }
    walk.anyFolder = &*root;
    // The walk keeps its own stack instead of recursing, so that however
    // deep a damaged tree runs, the call stack does not.
    std::vector<WalkFrame> stack;
    if (auto frame = WalkFolder(walk, 0, *root, nullptr))
        stack.push_back(std::move(*frame));
    while (!stack.empty() && !walk.tableFull) {
        WalkFrame &top = stack.back();
        if (top.next >= top.rows) {
            stack.pop_back();
            continue;
        }
        const std::size_t row = top.next++;
        std::optional<fairport::folder> sub = openSubfolder(walk, top, row);
        if (!sub)
            continue;
        std::optional<WalkFrame> frame = WalkFolder(walk, top.level + 1, *sub, &top);
        if (frame)
            stack.push_back(std::move(*frame));
    }
    for (FolderEntry &entry : state.folderTable) {
        entry.SlashPath = entry.Path;
        for (char &c : entry.SlashPath)
            if (c == '^')
                c = '/';
    }
}

void ReportFolderNames(const PstLogonState &state, FolderNameCallback callback) {
    if (!callback)
        return;
    for (const FolderEntry &entry : state.folderTable) {
        char text[1024];
        (void)copyToBuffer(text, connector::folderTag(entry.Path, entry.ItemCount, entry.FolderClass));
        callback(text);
    }
}

void TrueFolderPath(const PstLogonState &state, int folderNumber, char *path) {
    if (folderNumber < 0 || static_cast<std::size_t>(folderNumber) >= state.folderTable.size()) {
        com_Log("QP Error: folder number %d is not in the folder list of %zu folders", folderNumber,
                state.folderTable.size());
        (void)copyToBuffer(path, QP_PATH_BUFFER, "");
        return;
    }
    (void)copyToBuffer(path, QP_PATH_BUFFER, state.folderTable[static_cast<std::size_t>(folderNumber)].Path);
}

} // namespace qp::pst
