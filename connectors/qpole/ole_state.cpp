// The connector's state and its folder list.
#include "connectors/qpole/ole_state.h"

#include <utility>

namespace qp::qpole {

OleState &oleState() {
    static OleState state;
    return state;
}

bool AddFolderEntry(OleState &state, const std::string &name, const std::string &path, int folderId, int itemCount,
                    int folderClass) {
    if (state.SourceFolderList.size() >= kMaxSourceFolders)
        return false;
    SourceFolderEntry entry;
    entry.Name = name;
    entry.Path = path;
    entry.DisplayName = name;
    // A '/' inside a folder's own name shows as '\', a level separator as '/'.
    for (char &c : entry.DisplayName)
        if (c == '/')
            c = '\\';
    for (char &c : entry.DisplayName)
        if (c == '^')
            c = '/';
    entry.FolderId = folderId;
    entry.ItemCount = itemCount;
    entry.FolderClass = folderClass;
    state.SourceFolderList.push_back(std::move(entry));
    return true;
}

} // namespace qp::qpole
