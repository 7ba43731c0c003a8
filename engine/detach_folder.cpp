// Detach folder checks.
//
// Waiting for the file utilities: com_ValidateOutputDir and com_mkdir do
// the test and the creation once they are built; until then the two small
// functions at the top do the same with the standard library.
#include "engine/detach_folder.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "engine/job_log.h"

namespace qp::engine {

bool detachFolderWritable(const std::string &folder) {
    std::string probe = folder + "test.tmp";
    std::FILE *file = std::fopen(probe.c_str(), "wb");
    if (!file)
        return false;
    std::fclose(file);
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return true;
}

void createDetachFolder(const std::string &folder) {
    if (folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
}

void checkJobDetachFolder(EngineSwitches &switches, EngineGlobals &globals) {
    const std::string &folder = switches.detachFolder;
    if (folder.empty() || switches.qpGui || strncasecmp(folder.c_str(), "remotedrive", 11) == 0 ||
        strncasecmp(folder.c_str(), "dynamic", 7) == 0)
        return;
    if (detachFolderWritable(folder))
        return;
    createDetachFolder(folder);
    if (detachFolderWritable(folder))
        return;
    switches.detachFolder.clear();
    globals.detachDir.clear();
    globals.invalidDetachDir = true;
}

void switchToAlternativeDetachFolder(const EngineSwitches &switches, EngineGlobals &globals) {
    globals.detachDir = switches.alternativeDetachFolder;
    createDetachFolder(globals.detachDir);
    if (!detachFolderWritable(globals.detachDir)) {
        logLine("QP Error: unable to create /DETACH directory");
        globals.detachDir.clear();
    }
    logFormat("QP Info: now writing attachments to %s", globals.detachDir.c_str());
}

} // namespace qp::engine
