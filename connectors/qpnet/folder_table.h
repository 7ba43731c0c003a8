// The Thunderbird connector's folder table: every folder the reader found
// (mail folders and address books), in the order that numbers them once the
// folder list has sorted it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qp::qpnet {

// Most entries the table holds.
inline constexpr std::size_t kMaxFolderEntries = 30000;

// What a folder holds; reported as the FCLASS value of its FolderTag.
enum FolderKind { FolderKindMail = 0, FolderKindAddressBook = 1 };

struct FolderEntry {
    std::string Name;    // display path, levels joined by "^"
    std::string Path;    // the file or directory that holds the folder's data
    std::string SortKey; // the text the table is sorted by and reported with
    int ItemCount = 0;   // items counted when the folder was found (0: not counted)
    int FolderKind = FolderKindMail;
};

class FolderTable {
public:
    // Appends an entry. When the table is full the entry is left out with a
    // "QP Warning:" line naming it, and the result is false.
    bool add(FolderEntry entry);
    void clear() { entries_.clear(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const FolderEntry &operator[](std::size_t index) const { return entries_[index]; }
    FolderEntry &operator[](std::size_t index) { return entries_[index]; }
    std::vector<FolderEntry> &entries() { return entries_; }
    const std::vector<FolderEntry> &entries() const { return entries_; }

private:
    std::vector<FolderEntry> entries_;
};

// `AddAddressBookFolder`: appends an address-book entry whose Name and
// SortKey are `name` and whose Path is `path`, with the item count given.
// False when the table is full (the entry is left out, with its warning).
bool AddAddressBookFolder(FolderTable &table, const std::string &name, const std::string &path, int itemCount);

} // namespace qp::qpnet
