// The reader's folder entry points.
#include "connectors/groupwise-ws/reader_folders.h"

#include <vector>

#include "connectors/groupwise-ws/gws_state.h"
#include "connectors/kit/folder_tag.h"
#include "qp/com_log.h"

namespace qp::gws {

// Answers the engine's folder calls from the folder table in the state. GetFolderNames sorts the
// table before reporting it, and GetTrueFolder takes a number as an index into that same table, so
// a number holds only as long as the order does not change. InitRead leaves the item limit in the
// state.
int GetFolderNames(GwsState &state, FolderNameCallback callback) {
    SortFolderTable(state.folders);
    if (state.switches.debug)
        com_Log("debug: at GetFolderNames");
    for (const FolderEntry &entry : state.folders.entries) {
        // Without a callback nothing is reported, but the table has been sorted all the same.
        if (!callback)
            break;
        const std::string tag = connector::folderTag(entry.Path, entry.ItemCount, entry.FolderClass);
        // The callback gets a zero-terminated copy that lives only for this round of the loop.
        std::vector<char> text(tag.begin(), tag.end());
        text.push_back('\0');
        callback(text.data());
    }
    if (state.switches.debug)
        com_Log("debug: end GetFolderNames");
    return 0;
}

int GetTrueFolder(const GwsState &state, int number, std::string &path) {
    if (number < 0 || static_cast<std::size_t>(number) >= state.folders.entries.size()) {
        path.clear();
        return -1;
    }
    path = state.folders.entries[static_cast<std::size_t>(number)].Path;
    return number;
}

int InitRead(GwsState &state, MessageRecord *record, int itemLimit) {
    // The record is optional; the item limit is kept either way.
    if (record)
        (void)record::setText(record->Fields.GroupFolder, state.switches.rootFolderName);
    state.ItemLimit = itemLimit;
    return 0;
}

} // namespace qp::gws
