// The file reader's store: a folder whose sub-folders, at any depth, are the
// mail folders; each holds item description files ("*.item", served in name
// order) and optionally "folder.txt" with a line "Class: <FolderType>".
#pragma once

#include <string>
#include <vector>

namespace qp::testconnector {

struct StoreFolder {
    std::string path;               // levels joined by "^", from the store
    std::string directory;          // the folder on disk, ends in "/"
    int folderType = 0;             // FolderType
    std::vector<std::string> items; // full paths of the item files, in order
};

// The store's folders, parents before their sub-folders, siblings in name
// order. Empty when `root` is no folder.
std::vector<StoreFolder> scanStore(const std::string &root);

} // namespace qp::testconnector
