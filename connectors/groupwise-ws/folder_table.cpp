// The folder table.
#include "connectors/groupwise-ws/folder_table.h"

#include <algorithm>
#include <strings.h>
#include <unordered_map>

#include "base/text_buffer.h"
#include "qp/com_log.h"

namespace qp::gws {

namespace {

// Where each id is first listed.
using IdIndex = std::unordered_map<std::string_view, std::size_t>;

IdIndex indexOfIds(const FolderTable &table) {
    IdIndex index;
    index.reserve(table.entries.size());
    for (std::size_t i = 0; i < table.entries.size(); ++i)
        if (!table.entries[i].Id.empty())
            (void)index.emplace(table.entries[i].Id, i);
    return index;
}

// The parent of entry `i` in the table, or npos.
std::size_t parentOf(const FolderTable &table, const IdIndex &index, std::size_t i) {
    const std::string &parent = table.entries[i].ParentId;
    if (parent.empty())
        return std::string::npos;
    const auto found = index.find(parent);
    return found == index.end() ? std::string::npos : found->second;
}

std::string joined(std::string prefix, const std::string &name) {
    if (!prefix.empty())
        prefix += '^';
    prefix += name;
    return cutUtf8(prefix, FolderTable::kMaxPath);
}

// The walk up from entry `start`: the folders on the way (`chain`, the
// start first) and the path above the last of them (`prefix`: a path
// already made, or ""). Paths already made (`done`) are used as they
// stand. True when the walk met a folder twice.
bool walkUp(const FolderTable &table, const IdIndex &index, std::size_t start, const std::vector<char> &done,
            std::vector<unsigned> &seen, unsigned mark, std::vector<std::size_t> &chain, std::string &prefix) {
    chain.assign(1, start);
    prefix.clear();
    seen[start] = mark;
    for (std::size_t at = start;;) {
        const std::size_t parent = parentOf(table, index, at);
        if (parent == std::string::npos)
            return false;
        if (seen[parent] == mark)
            return true;
        if (done[parent]) {
            prefix = table.entries[parent].Path;
            return false;
        }
        seen[parent] = mark;
        chain.push_back(parent);
        at = parent;
    }
}

} // namespace

bool AddFolderEntry(FolderTable &table, int folderClass, std::string_view id, std::string_view parentId,
                    std::string_view name, int itemCount, bool countKnown, std::string_view kind) {
    if (table.entries.size() >= FolderTable::kMaxEntries)
        return false;
    while (!name.empty() && name.back() == ' ')
        name.remove_suffix(1);
    FolderEntry entry;
    entry.ItemCount = itemCount;
    entry.Name = entry.Path = entry.SortName = std::string(name);
    entry.FolderClass = folderClass;
    entry.CountKnown = countKnown;
    entry.Id = id;
    entry.ParentId = parentId;
    entry.FolderKind = kind;
    table.entries.push_back(std::move(entry));
    return true;
}

std::string BuildFolderPath(const FolderTable &table, std::size_t index) {
    const IdIndex ids = indexOfIds(table);
    const std::vector<char> done(table.entries.size(), 0);
    std::vector<unsigned> seen(table.entries.size(), 0);
    std::vector<std::size_t> chain;
    std::string path;
    (void)walkUp(table, ids, index, done, seen, 1, chain, path);
    for (auto level = chain.rbegin(); level != chain.rend(); ++level)
        path = joined(std::move(path), table.entries[*level].Name);
    return path;
}

void BuildFolderPaths(FolderTable &table) {
    const IdIndex ids = indexOfIds(table);
    const std::size_t count = table.entries.size();
    // A path once made serves the folders below it, so each folder is
    // passed once; the marks tell which folders the current walk has met.
    std::vector<char> done(count, 0);
    std::vector<unsigned> seen(count, 0);
    std::vector<std::size_t> chain;
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
        if (done[i])
            continue;
        const bool looped = walkUp(table, ids, i, done, seen, static_cast<unsigned>(i + 1), chain, path);
        if (looped) {
            // The walk ends where it met itself; a path from a loop serves
            // no other folder.
            for (auto level = chain.rbegin(); level != chain.rend(); ++level)
                path = joined(std::move(path), table.entries[*level].Name);
            com_Log("QP Warning: the parent ids above folder %s lead back to a folder already on its path; its "
                    "path stops at %s",
                    table.entries[i].Name.c_str(), path.c_str());
            table.entries[i].Path = std::move(path);
            done[i] = 1;
            continue;
        }
        for (auto level = chain.rbegin(); level != chain.rend(); ++level) {
            path = joined(std::move(path), table.entries[*level].Name);
            table.entries[*level].Path = path;
            done[*level] = 1;
        }
    }
}

int CompareFolderNames(const FolderEntry &a, const FolderEntry &b) {
    return strcasecmp(a.SortName.c_str(), b.SortName.c_str());
}

void SortFolderTable(FolderTable &table) {
    std::stable_sort(table.entries.begin(), table.entries.end(),
                     [](const FolderEntry &a, const FolderEntry &b) { return CompareFolderNames(a, b) < 0; });
}

const FolderEntry *findFolderById(const FolderTable &table, std::string_view id) {
    for (const FolderEntry &entry : table.entries)
        if (entry.Id == id)
            return &entry;
    return nullptr;
}

} // namespace qp::gws
