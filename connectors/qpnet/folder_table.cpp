// The Thunderbird connector's folder table.
#include "connectors/qpnet/folder_table.h"

#include <utility>

#include "qp/com_log.h"

namespace qp::qpnet {

bool FolderTable::add(FolderEntry entry) {
    // With 29,999 entries one more still fits; with 30,000 the new one is refused and the table
    // stays unchanged.
    if (entries_.size() >= kMaxFolderEntries) {
        com_Log("QP Warning: the folder list is full (%zu folders), folder left out: %s", kMaxFolderEntries,
                entry.Name.c_str());
        return false;
    }
    entries_.push_back(std::move(entry));
    return true;
}

bool AddAddressBookFolder(FolderTable &table, const std::string &name, const std::string &path, int itemCount) {
    FolderEntry entry;
    entry.Name = name;
    entry.Path = path;
    // GetFolderNames sorts and reports by SortKey, so the book takes its place among the mail
    // folders by its name.
    entry.SortKey = name;
    entry.ItemCount = itemCount;
    entry.FolderKind = FolderKindAddressBook;
    return table.add(std::move(entry));
}

} // namespace qp::qpnet
