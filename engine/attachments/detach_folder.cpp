// Detach folder checks.
#include "engine/attachments/detach_folder.h"

#include "base/ascii.h"
#include "engine/log/job_log.h"
#include "engine/utilities/file_utils.h"

namespace qp::engine {

// Settles whether a local folder can receive detached attachments by creating it if needed and
// testing it with a file. At job start a folder that fails is blanked in both the switches and the
// globals, while the move to the alternative folder during a job changes only the globals.
bool isLocalDetachFolder(std::string_view folder) {
    return !startsWithNoCase(folder, "remotedrive") && !startsWithNoCase(folder, "dynamic");
}

bool readyLocalDetachFolder(const std::string &folder) {
    if (outputFolderUsable(folder, true))
        return true;
    (void)makeFolders(folder); // its result is that of the last folder only: the test below decides
    return outputFolderUsable(folder, true);
}

void checkJobDetachFolder(EngineSwitches &switches, EngineGlobals &globals) {
    const std::string &folder = switches.detachFolder;
    // The order of the tests matters: readyLocalDetachFolder may create folders on disk, so it
    // must not run for an empty or non-local name.
    if (folder.empty() || switches.qpGui || !isLocalDetachFolder(folder) || readyLocalDetachFolder(folder))
        return;
    // folder refers to this same string, so it is empty from here on.
    switches.detachFolder.clear();
    globals.detachDir.clear();
    globals.invalidDetachDir = true;
}

void switchToAlternativeDetachFolder(const EngineSwitches &switches, EngineGlobals &globals) {
    globals.detachDir = switches.alternativeDetachFolder;
    (void)makeFolders(globals.detachDir);
    if (!outputFolderUsable(globals.detachDir, true)) {
        logLine("QP Error: unable to create /DETACH directory");
        globals.detachDir.clear();
    }
    logFormat("QP Info: now writing attachments to %s", globals.detachDir.c_str());
}

} // namespace qp::engine
