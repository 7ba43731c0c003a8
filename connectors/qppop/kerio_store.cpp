// The Kerio store walk into this connector's folder list.
#include "connectors/qppop/kerio_store.h"

#include <utility>
#include <vector>

namespace qp::qppop {

// Copies what the shared Kerio walk finds into the connector's folder list, which convertFolder
// later indexes by folder number. The assertion stops the build if the two folder limits drift
// apart.
static_assert(kerio::kMaxKerioFolders == kMaxFolders);

bool walkKerioStore(StoreState &state) {
    state.FolderList.clear();
    kerio::KerioWalkOptions options;
    options.root = state.KerioRoot;
    options.listDeleted = state.switches.undelete;
    std::vector<kerio::KerioFolder> folders;
    const bool walked = kerio::walkKerioFolders(options, folders);
    // Runs after a failed walk too: the list then holds whatever folders were handed back, beside
    // a false return.
    state.FolderList.reserve(folders.size());
    for (kerio::KerioFolder &found : folders) {
        StoreFolder folder;
        folder.Name = std::move(found.Name);
        folder.Directory = std::move(found.Directory);
        folder.SortName = std::move(found.SortName);
        folder.ItemCount = found.ItemCount;
        folder.FolderType = found.FolderType;
        state.FolderList.push_back(std::move(folder));
    }
    return walked;
}

} // namespace qp::qppop
