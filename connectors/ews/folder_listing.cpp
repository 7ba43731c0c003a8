// The EWS folder listing parser.
#include "connectors/ews/folder_listing.h"

#include <algorithm>
#include <array>

#include "base/ascii.h"
#include "connectors/ews/distinguished_folders.h"
#include "connectors/ews/listing_lines.h"
#include "qp/com_log.h"

namespace qp::ews {

namespace {

// Turns a stored folder listing into entries of state.folders. ParseFolders opens the file and
// hands it to ParseFolderElements, which gathers one folder block at a time, lets selected judge
// it and has addListedFolder append it. Full paths are joined only after the parse, because a
// parent may stand later in the file than its child, and removeDeletedClassFolders runs last
// because it goes by those paths. When the parse stops early, the folders read before that point
// stay in the table and still get their paths.
constexpr std::size_t kClassTextLimit = 255;

constexpr std::array<const char *, 7> kReadableClasses = {
    "IPF.Contact", "IPF.Note", "IPF.Imap", "IPF.Journal", "IPF.Appointment", "IPF.StickyNote", "IPF.Task"};
constexpr std::array<const char *, 3> kContactSystemFolders = {"Recipient Cache", "PersonMetadata", "ExternalContacts"};
constexpr std::array<const char *, 11> kSystemFolders = {
    "Sync Issues",    "Quick Step Settings", "RSS Subscriptions", "Conversation Action Settings",
    "News Feed",      "Working Set",         "Conflicts",         "Chats",
    "Local Failures", "Server Failures",     "SmsAndChatsSync"};

// One folder block as read.
struct FolderBlock {
    int folderClass = 0;
    std::string closingTag;
    std::string name, id, parentId, classText;
    int count = 0;
    int firstLine = 0;
};

template <std::size_t N>
bool equalsOneOfNoCase(const std::string &text, const std::array<const char *, N> &list) {
    return std::any_of(list.begin(), list.end(), [&](const char *entry) { return equalsNoCase(text, entry); });
}

// Whether the block is listed; logs the skips the rules log.
bool selected(const EwsState &state, const FolderBlock &block) {
    // A block is judged without regard to its parent: a subfolder of a skipped folder can still be
    // listed, and its path then starts at its own name.
    const EwsSettings &s = state.settings;
    const bool reader = state.logon.gReader == 1;
    // A requested class replaces the rules below: a folder named "Conflicts" is listed when its
    // class matches, while one without a class is skipped.
    if (!s.d341.empty() && reader) {
        if (!equalsNoCase(block.classText, s.d341)) {
            com_Log("Skipping folder (%s) with class %s because it does not match requested class %s",
                    block.name.c_str(), block.classText.c_str(), s.d341.c_str());
            return false;
        }
        return !block.name.empty() && !block.id.empty();
    }
    // A folder without a class text passes this test.
    if (reader && !s.d282 && !block.classText.empty() && !equalsOneOfNoCase(block.classText, kReadableClasses)) {
        com_Log("Skipping folder (%s) with class=%s", block.name.c_str(), block.classText.c_str());
        return false;
    }
    if (reader && block.folderClass == 1 &&
        (equalsOneOfNoCase(block.name, kContactSystemFolders) || block.name.rfind('{', 0) == 0))
        return false;
    if (reader) {
        // Compared as text and with case, unlike the contact names above: "conflicts" would pass.
        if (std::find(kSystemFolders.begin(), kSystemFolders.end(), block.name) != kSystemFolders.end())
            return false;
        if (!s.ulmex2 && (block.name == "Emailed Contacts" || block.name == "Suggested Contacts"))
            return false;
    }
    return !block.name.empty() && !block.id.empty();
}

// false when memory ran out (parsing stops); a full table only counts.
bool addListedFolder(EwsState &state, const FolderBlock &block) {
    folder_info entry;
    entry.ListedName = block.name;
    entry.DisplayPath = block.name;
    if (state.settings.d264) {
        // The first match wins. Subfolder paths are later joined from DisplayPath, so they carry
        // the english name too.
        for (const auto &folder : state.logon.distinguishedFolders) {
            if (folder.listed != block.name)
                continue;
            entry.DisplayPath = folder.english;
            com_Log("Modified folder name %s to %s", block.name.c_str(), folder.english.c_str());
            break;
        }
    }
    entry.TotalCount = block.count;
    entry.FolderClass = block.folderClass;
    entry.FolderId = block.id;
    entry.ParentFolderId = block.parentId;
    FolderTable &table = state.folders;
    // addFolderEntry returns false both for a full table and for lack of memory, so the state
    // before the call tells them apart: at 20,000 entries the result here is true and parsing goes
    // on, counting the rest in leftOut.
    const bool wasFull = table.full();
    return addFolderEntry(table, std::move(entry)) || wasFull;
}

ListingResult damaged(const std::string &path, const char *what, int line) {
    com_Log("QP Error: the folder list %s is damaged: %s (line %d); no folder of it was listed from there on",
            path.c_str(), what, line);
    return ListingResult::Damaged;
}

} // namespace

FolderOpeningTags folderOpeningTags(const std::string &prefix) {
    return {"<" + prefix + ":ContactsFolder>", "<" + prefix + ":Folder>", "<" + prefix + ":CalendarFolder>",
            "<" + prefix + ":TasksFolder>"};
}

ListingResult ParseFolderElements(EwsState &state, std::FILE *file, const std::string &path,
                                  const FolderOpeningTags &tags) {
    const std::pair<const std::string *, int> openings[] = {
        {&tags.contacts, 1}, {&tags.mail, 0}, {&tags.calendar, 2}, {&tags.tasks, 3}};
    auto openingClass = [&](const std::string &line) {
        for (const auto &[tag, folderClass] : openings)
            if (line == *tag)
                return folderClass;
        // Not 0, which is the class of mail folders.
        return -1;
    };
    ListingLines lines(file);
    std::string line;
    bool inBlock = false;
    FolderBlock block;
    while (lines.next(line)) {
        if (!inBlock) {
            const int folderClass = openingClass(line);
            if (folderClass < 0)
                continue;
            block = FolderBlock{};
            block.folderClass = folderClass;
            // Turns "<t:Folder>" into "</t:Folder>", so a block ends only at the tag of its own
            // kind.
            block.closingTag = "</" + line.substr(1);
            block.firstLine = lines.lineNumber();
            inBlock = true;
            continue;
        }
        if (startsWithNoCase(line, block.closingTag)) {
            inBlock = false;
            // "^" joins the levels of HierarchyPath, so a name must not hold one: "A^B" becomes
            // "A<B", one level instead of two.
            std::replace(block.name.begin(), block.name.end(), '^', '<');
            if (selected(state, block) && !addListedFolder(state, block))
                return ListingResult::Parsed; // out of memory: the folders so far stay
            continue;
        }
        // Either line means the current block was cut off; going on would mix its fields with
        // those of the next folder.
        if (equalsNoCase(line, "</s:Envelope>") || openingClass(line) >= 0)
            return damaged(path, "a folder block has no end tag", block.firstLine);
        if (line.rfind("<t:FolderId", 0) == 0) {
            if (!folderIdOfLine(line, block.id))
                return damaged(path, "a folder id has no closing quote", lines.lineNumber());
        } else if (line.rfind("<t:ParentFolderId", 0) == 0) {
            if (!folderIdOfLine(line, block.parentId))
                return damaged(path, "a parent folder id has no closing quote", lines.lineNumber());
        } else if (line == "<t:DisplayName>") {
            // The value is on the line after its tag. If the file ends here, the block is still
            // open and the checks after the loop report it.
            if (lines.next(line))
                block.name = valueOfLine(line, true);
        } else if (line == "<t:TotalCount>") {
            if (lines.next(line))
                block.count = std::atoi(line.c_str());
        } else if (line == "<t:FolderClass>") {
            if (lines.next(line))
                block.classText = valueOfLine(line.substr(0, kClassTextLimit), false);
        }
    }
    // Tested before inBlock, so that an overlong line within a block is reported as such and not
    // as a missing end tag.
    if (lines.tooLong())
        return damaged(path, "a line is longer than 2000 characters", lines.lineNumber());
    if (inBlock)
        return damaged(path, "a folder block has no end tag", block.firstLine);
    return ListingResult::Parsed;
}

// The "^" in the prefix spares the Deleted Items folder itself and one named "Deleted Items 2"; a
// calendar at "Deleted Items^Old" goes. Later entries move up, so positions taken before the call
// no longer hold.
void removeDeletedClassFolders(FolderTable &table) {
    auto &entries = table.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const folder_info &entry) {
                                     return entry.FolderClass != 0 &&
                                            startsWithNoCase(entry.HierarchyPath, "Deleted Items^");
                                 }),
                  entries.end());
}

ListingResult ParseFolders(EwsState &state, const std::string &path) {
    const EwsSettings &s = state.settings;
    if (s.mailDebug || s.dataDebug)
        copyToDebugFolder(state, path, state.logon.gReader == 1 ? "source_folders.xml" : "target_folders.xml",
                          "debug: folder file copied to ");
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        com_Log("QP Error: ParseFolders unable to open %s", path.c_str());
        return ListingResult::CannotOpen;
    }
    FolderTable &table = state.folders;
    const std::size_t first = table.size();
    const ListingResult result = ParseFolderElements(state, file, path, folderOpeningTags("t"));
    std::fclose(file);
    // Covers the whole table, so a parent added by an earlier call is found as well. Its positions
    // hold until the removal below.
    const FolderIdIndex ids = indexFolderIds(table);
    for (std::size_t i = first; i < table.size(); ++i)
        table.entries[i].HierarchyPath = JoinParentPath(table, table.entries[i].DisplayPath, i, &ids);
    removeDeletedClassFolders(table);
    return result;
}

} // namespace qp::ews
