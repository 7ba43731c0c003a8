// The item readers' shared folder-run set-up.
#include "connectors/groupwise-ws/item_folder_run.h"

#include <climits>

#include "qp/com_record.h"

namespace qp::gws {

int maxAttachSizeOf(const GwsState &state) {
    const long long limit = state.switches.maxAttachSize;
    return limit > INT_MAX ? INT_MAX : limit < 0 ? 0 : static_cast<int>(limit);
}

connector::FolderRun itemFolderRun(const GwsState &state, const ConvertFolderCall &call, const FolderEntry &folder,
                                   int itemLimit, char *emptyText) {
    connector::FolderRun run = connector::folderRunOf(
        call, state.session.workDir, {.folderName = folder.SortName, .itemLimit = itemLimit, .logUuid = false});
    run.writeText = emptyText;
    run.maxAttachSize = maxAttachSizeOf(state);
    return run;
}

void releaseUnwrittenItem(MessageRecord &record, const std::string &workDir) {
    std::string dir = workDir;
    com_Deallocate_All(&record, dir.data());
    com_Deallocate(&record, dir.data());
}

} // namespace qp::gws
