// The folder table.
#include "connectors/amz/folder_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "connectors/ews/listing_lines.h"
#include "qp/com_encoding.h"
#include "qp/com_flow.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

// Compared as whole names with exact case. Only a reader's table leaves them out; a writer's table
// keeps them.
constexpr std::array<std::string_view, 12> kLeftOutSystemFolders = {
    "Sync Issues", "Quick Step Settings", "RSS Subscriptions",  "Conversation Action Settings",
    "News Feed",   "RSS Feeds",           "Suggested Contacts", "Working Set",
    "Conflicts",   "Local Failures",      "Server Failures",    "SmsAndChatsSync"};

// Reads the stored answer a line at a time: the line end dropped, a line
// longer than the limit skipped whole (its pieces could read as tags).
class FolderLines {
public:
    // Borrows the stream; ParseFolders opens and closes it.
    explicit FolderLines(std::FILE *file) : file_(file) {}

    // Puts the next line of acceptable length into `line` and returns false at the end of the
    // file. An empty line still returns true, so callers must not take an empty string for the
    // end.
    bool next(std::string &line) {
        // Room for 2000 characters, the line end and the NUL, so a line of exactly the limit fits
        // in one read.
        char block[kFolderLineLimit + 2];
        for (;;) {
            line.clear();
            bool tooLong = false, any = false, ended = false;
            // A long line comes in several blocks, and reading goes on to its line end even when
            // it is already too long. Stopping early would hand its tail to the caller as a new
            // line.
            while (!ended && std::fgets(block, sizeof block, file_)) {
                any = true;
                std::size_t length = std::strlen(block);
                ended = length > 0 && block[length - 1] == '\n';
                if (ended)
                    --length;
                if (line.size() + length > kFolderLineLimit)
                    tooLong = true;
                else
                    line.append(block, length);
            }
            // Nothing was read at all, which is the end of the file. A last line without a line
            // end has set `any` and is still returned.
            if (!any)
                return false;
            if (tooLong) {
                ++skipped_;
                continue;
            }
            // Drops the carriage return of a CRLF line end. It has already counted towards the
            // length limit.
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
    }
    int skipped() const { return skipped_; }

private:
    std::FILE *file_;
    int skipped_ = 0;
};

// The text line after a start tag: "" when the element was empty (the
// next line is already its end tag) or the file ends.
std::string valueLine(FolderLines &lines) {
    // A value longer than the line limit also gives "", since next() passes over it and returns
    // the end tag behind it.
    std::string value;
    if (!lines.next(value) || value.starts_with("</"))
        return {};
    return value;
}

std::string unescaped(std::string text) {
    // com_Unescape works in place on a C string, so it gets a writable copy with its own
    // terminator.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    (void)com_Unescape(buffer.data());
    return buffer.data();
}

// The limit counts bytes, not characters.
std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

// The folder being read.
struct Current {
    // One object serves for all folders of a listing and is filled field by field as the lines
    // come; addFolder copies it into the table.
    std::string id, parentId, name;
    int folderClass = 0, itemCount = 0, childCount = 0;
};

// The one place where ParseFolders adds entries, so the table limit is enforced here. Folders over
// the limit are only counted, for the warning at the end.
void addFolder(FolderTable &table, const Current &current) {
    if (table.full()) {
        ++table.leftOut;
        return;
    }
    WorkMailFolder entry;
    entry.ItemCount = current.itemCount;
    entry.ChildCount = current.childCount;
    entry.Name = current.name;
    entry.FolderClass = current.folderClass;
    entry.FolderId = current.id;
    entry.ParentId = current.parentId;
    table.entries.push_back(std::move(entry));
}

// Drops the entries the walk from the root never reached, keeping the
// order of the rest. Returns how many went.
std::size_t dropUnreached(FolderTable &table, std::size_t from) {
    // Entries before `from` were in the table before this listing and are left alone, whatever
    // their paths.
    const auto first = table.entries.begin() + static_cast<std::ptrdiff_t>(from);
    const auto kept =
        std::stable_partition(first, table.entries.end(), [](const WorkMailFolder &e) { return !e.Path.empty(); });
    const auto dropped = static_cast<std::size_t>(table.entries.end() - kept);
    table.entries.erase(kept, table.entries.end());
    return dropped;
}

} // namespace

bool isLeftOutSystemFolder(std::string_view displayName) {
    return std::find(kLeftOutSystemFolders.begin(), kLeftOutSystemFolders.end(), displayName) !=
           kLeftOutSystemFolders.end();
}

// The whole text must match, so a class with a further suffix gives -1, and ParseFolders then
// keeps the 0 it set at the folder's start: the folder counts as mail.
int folderClassOf(std::string_view text) {
    static constexpr std::array<std::pair<std::string_view, int>, 4> kClasses = {
        {{"IPF.Note", 0}, {"IPF.Contact", 1}, {"IPF.Appointment", 2}, {"IPF.Task", 3}}};
    for (const auto &[name, folderClass] : kClasses)
        if (equalsNoCase(text, name))
            return folderClass;
    return -1;
}

// Collects the fields of a folder line by line and adds the folder at its ChildFolderCount line,
// so a folder without that line never enters the table. Paths can only be built after the whole
// file is read, because a child may be listed before its parent.
int ParseFolders(FolderTable &table, const std::string &path, const std::string &rootId, bool reader) {
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (!file) {
        com_Log("QP Warning: ParseFolders unable to open %s", path.c_str());
        return 1;
    }
    // The table may already hold entries. Dropping and logging below start here, while
    // BuildFolderPaths works out the paths of the whole table again.
    const std::size_t firstNew = table.size();
    FolderLines lines(file);
    Current current;
    std::string line;
    while (lines.next(line)) {
        // The child count needs no reset, as it is set right before each addFolder.
        if (startsWithNoCase(line, "<t:Folder>")) {
            current.parentId.clear();
            current.name.clear();
            current.folderClass = current.itemCount = 0;
        } else if (line.starts_with("<t:FolderId ")) {
            // An id without its closing quote is no id.
            if (!ews::folderIdOfLine(line, current.id))
                current.id.clear();
            current.id = cut(current.id, kMaxFolderIdLength);
        } else if (line.starts_with("<t:ParentFolderId ")) {
            if (!ews::folderIdOfLine(line, current.parentId))
                current.parentId.clear();
            current.parentId = cut(current.parentId, kMaxFolderIdLength);
        } else if (line.starts_with("<t:FolderClass>")) {
            const int folderClass = folderClassOf(valueLine(lines));
            if (folderClass >= 0)
                current.folderClass = folderClass;
        } else if (line.starts_with("<t:DisplayName>")) {
            // Decoded before it is cut, so the limit applies to the real name and no entity is cut
            // in half.
            current.name = cut(unescaped(valueLine(lines)), kMaxFolderNameLength);
        } else if (line.starts_with("<t:TotalCount>")) {
            current.itemCount = std::atoi(valueLine(lines).c_str());
        } else if (line.starts_with("<t:ChildFolderCount>")) {
            current.childCount = std::atoi(valueLine(lines).c_str());
            // The children of a folder left out here are still in the listing and enter the table.
            // Their parent id then leads nowhere, so they get no path and are dropped after the
            // walk.
            if (!(reader && isLeftOutSystemFolder(current.name)))
                addFolder(table, current);
            // The next folder never takes this one's id.
            current.id.clear();
        }
    }
    std::fclose(file);
    if (lines.skipped() > 0)
        com_Log("QP Warning: ParseFolders skipped %d lines longer than %d characters in %s", lines.skipped(),
                static_cast<int>(kFolderLineLimit), path.c_str());
    // The empty prefix makes the first level start without a parent path. `rootId` itself is not
    // in the paths.
    BuildFolderPaths(table, rootId, "");
    // A folder under a left-out one has no path; the writers would take an
    // empty path for their root, so it goes too.
    (void)dropUnreached(table, firstNew);
    for (std::size_t i = firstNew; i < table.size(); ++i) {
        const WorkMailFolder &entry = table.entries[i];
        com_Log("WorkMail folder: %s, type=%d, count=%d", entry.DisplayPath.c_str(), entry.FolderClass,
                entry.ItemCount);
    }
    // The count runs on until clearFolderTable resets it.
    if (table.leftOut > 0)
        com_Log("QP Warning: the folder table holds at most %d folders; %d folders were left out",
                static_cast<int>(kMaxFolders), static_cast<int>(table.leftOut));
    return 0;
}

std::string displayPathOf(std::string_view path) {
    // The conversion works in place, so it gets a copy and the "^" path stays as it is. For
    // example, Sales/EU^2024 is shown as Sales//EU/2024.
    char buffer[FlowDelimitedPathSize] = "";
    (void)copyToBuffer(buffer, path);
    (void)com_DelimToSlash(buffer);
    return buffer;
}

void BuildFolderPaths(FolderTable &table, const std::string &parentId, const std::string &prefix) {
    // The children of each parent id, in table order.
    std::unordered_map<std::string_view, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < table.size(); ++i)
        children[table.entries[i].ParentId].push_back(i);
    std::vector<bool> visited(table.size(), false);
    // The walk with a stack of its own: a table of 15,000 nested folders
    // is deep for the call stack. Paths are kept to the field's length
    // (plus the leading separator), so memory stays bounded too.
    std::vector<std::pair<std::string, std::string>> pending{{parentId, prefix}};
    while (!pending.empty()) {
        // Moved out before the pop, since the emplace_back below may reallocate the vector and a
        // reference into it would dangle.
        auto [parent, path] = std::move(pending.back());
        pending.pop_back();
        const auto found = children.find(parent);
        // An empty id would match the entries that came without a parent id and hang them under
        // the wrong folder.
        if (parent.empty() || found == children.end())
            continue;
        for (const std::size_t index : found->second) {
            // With repeated ids, the first visit decides the path and later ones change nothing.
            // This is also what ends a cycle.
            if (visited[index])
                continue;
            visited[index] = true;
            WorkMailFolder &entry = table.entries[index];
            // From parent path ^Inbox and name 2024 comes ^Inbox^2024, stored as Inbox^2024. The
            // one extra character in the limit is the leading separator, so the stored path holds
            // at most 1023.
            std::string own = cut(path + kSeparator + entry.Name, kMaxFolderPathLength + 1);
            entry.Path = own.substr(1);
            entry.DisplayPath = displayPathOf(entry.Path);
            if (entry.ChildCount != 0)
                pending.emplace_back(entry.FolderId, std::move(own));
        }
    }
}

// The first in table order: the order of the listing before GetFolderNames has run, the sorted
// order after it.
std::string firstPathOfClass(const FolderTable &table, int folderClass) {
    for (const WorkMailFolder &entry : table.entries)
        if (entry.FolderClass == folderClass)
            return entry.Path;
    return {};
}

// Sorts the table itself, not a copy. The folder numbers of copyTrueFolder are positions in the
// table, so after this call number 0 is the first folder reported, and any later change of order
// would make the numbers point elsewhere.
int GetFolderNames(FolderTable &table, FolderNameCallback report, bool debug) {
    std::stable_sort(table.entries.begin(), table.entries.end(), [](const WorkMailFolder &a, const WorkMailFolder &b) {
        return std::lexicographical_compare(
            a.DisplayPath.begin(), a.DisplayPath.end(), b.DisplayPath.begin(), b.DisplayPath.end(), [](char x, char y) {
                // Compared as unsigned so that bytes above 127, as in UTF-8 names, sort after the
                // ASCII letters whether or not char is signed.
                return static_cast<unsigned char>(lowerAscii(x)) < static_cast<unsigned char>(lowerAscii(y));
            });
    });
    if (debug)
        com_Log("debug: at GetFolderNames");
    for (const WorkMailFolder &entry : table.entries) {
        // A mail folder with 12 items is reported as Inbox {QP:12:FCLASS:0}. The text lives only
        // until the callback returns.
        std::string text = entry.Path + " {QP:" + std::to_string(entry.ItemCount) +
                           ":FCLASS:" + std::to_string(entry.FolderClass) + "}";
        if (report)
            report(text.data());
    }
    if (debug)
        com_Log("debug: end GetFolderNames");
    return 0;
}

int copyTrueFolder(const FolderTable &table, int folderNumber, char *path, std::size_t pathSize) {
    // The negative test comes before the cast to an unsigned type. On an empty table every number
    // is outside.
    if (folderNumber < 0 || static_cast<std::size_t>(folderNumber) >= table.size()) {
        (void)copyToBuffer(path, pathSize, "");
        return -1;
    }
    (void)copyToBuffer(path, pathSize, table.entries[static_cast<std::size_t>(folderNumber)].Path);
    return folderNumber;
}

// The count of left-out folders goes as well, or the next logon's warning would include those of
// this one.
void clearFolderTable(FolderTable &table) {
    table.entries.clear();
    table.leftOut = 0;
}

} // namespace qp::amz
