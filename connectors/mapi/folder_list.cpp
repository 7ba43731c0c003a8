// The reader's folder list.
#include "connectors/mapi/folder_list.h"

#include <algorithm>
#include <vector>

#include "base/ascii.h"
#include "connectors/kit/folder_tag.h"
#include "qp/com_log.h"

namespace qp::exh {

int GetFolderNames(ExhState &state, FolderNameCallback report) {
    if (state.switches.debug)
        com_Log("debug: at GetFolderNames");
    std::vector<FolderEntry> &folders = state.session.folders;
    // A root's empty path sorts ahead of the folders with the same store number. Entries that
    // compare equal keep their order.
    std::stable_sort(folders.begin(), folders.end(), [](const FolderEntry &a, const FolderEntry &b) {
        if (a.store != b.store)
            return a.store < b.store;
        return lowerAscii(a.path) < lowerAscii(b.path);
    });
    for (const FolderEntry &entry : folders) {
        if (entry.level == kStoreRootLevel)
            continue;
        std::string text = connector::folderTag(entry.displayPath, entry.itemCount, entry.folderType);
        // The callback gets a pointer into a local string, so it must copy the text if it needs it
        // after returning.
        if (report)
            report(text.data());
    }
    if (state.switches.debug)
        com_Log("debug: end GetFolderNames");
    return 0;
}

int GetTrueFolder(ExhState &state, int folderNumber, std::string &path) {
    path.clear();
    int listed = 0;
    const std::vector<FolderEntry> &folders = state.session.folders;
    for (std::size_t at = 0; at < folders.size(); ++at) {
        if (folders[at].level == kStoreRootLevel)
            continue;
        // Roots don't use up a number: with the table root, A, B, folder number 1 is B and the
        // position returned is 2.
        if (listed++ == folderNumber) {
            path = folders[at].path;
            return static_cast<int>(at);
        }
    }
    // A negative number also ends up here, as it matches no entry; listed is by then the count of
    // all folders.
    com_Log("QP Error: folder number %d is not in the folder list of %d folders", folderNumber, listed);
    return -1;
}

// Works without a record too; then only the limit is kept.
int InitRead(ExhState &state, MessageRecord *record, int itemLimit) {
    state.session.itemLimit = itemLimit;
    if (record) {
        std::string group = state.switches.sstore ? std::string() : state.switches.gn;
        (void)record::setText(record->Fields.GroupFolder, group);
    }
    return 0;
}

} // namespace qp::exh
