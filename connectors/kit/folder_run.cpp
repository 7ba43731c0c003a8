// The run of one folder's item loop.
#include "connectors/kit/folder_run.h"

#include <utility>

namespace qp::connector {

FolderRun folderRunOf(const ConvertFolderArguments &call, char *workDir, FolderRunChoices choices) {
    FolderRun run;
    run.record = call.record;
    run.writeMsg = call.writeMsg;
    run.writeText = call.writeText;
    run.filterText = call.filterText;
    run.workDir = workDir;
    run.statusCallback = call.statusCallback;
    run.folderName = std::move(choices.folderName);
    run.maxAttachSize = call.maxAttachSize;
    run.itemLimit = choices.itemLimit;
    run.logUuid = choices.logUuid;
    return run;
}

FolderRun folderRunOf(const ConvertFolderArguments &call, const std::string &workDir, FolderRunChoices choices) {
    // The engine's exports take the work folder as char * but never write
    // through it.
    return folderRunOf(call, const_cast<char *>(workDir.c_str()), std::move(choices));
}

} // namespace qp::connector
