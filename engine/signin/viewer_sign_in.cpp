// The viewer sign-in.
#include "engine/signin/viewer_sign_in.h"

#include <cstdio>
#include <vector>

#include "base/file_handle.h"
#include "engine/utilities/registry_services.h"
#include "platform/process.h"

namespace qp::engine {

namespace {

// Runs the viewer program as a separate process that hands the authorization code back through a
// file, and prepares the registry entry its browser control reads. signInWithViewer clears old
// code files, starts the viewer, waits, then reads and removes the file. An empty first line still
// counts as a code here, so callers must check for empty text.
constexpr std::size_t kCodeLineLimit = 511;

// Where the viewer's embedded browser control is told to run as Internet
// Explorer 11, for a viewer built on that control.
constexpr const char *kBrowserEmulationKey =
    "Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

std::string readFirstLine(std::FILE *file) {
    std::string line;
    int c;
    // The length is tested before a character is read, so nothing beyond the limit is consumed.
    while (line.size() < kCodeLineLimit && (c = std::fgetc(file)) != EOF && c != '\n')
        line.push_back(static_cast<char>(c));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace

std::optional<std::string> signInWithViewer(const std::string &viewerPath, const std::string &url,
                                            const std::string &codeFile, bool debug, ServiceLog &log) {
    std::string viewerUrl = url;
    for (char &c : viewerUrl)
        if (c == '%')
            c = '^';
    const std::string alternateFile = codeFile + ".txt";
    // Leftovers must go before the start, or an old code would be taken for this sign-in's if the
    // viewer wrote none.
    std::remove(codeFile.c_str());
    std::remove(alternateFile.c_str());
    const std::vector<std::string> argv = {viewerPath, "/browse", viewerUrl, codeFile};
    if (debug)
        log.format("debug: TFSHOW command line=\"%s\" /browse \"%s\" \"%s\"", viewerPath.c_str(), viewerUrl.c_str(),
                   codeFile.c_str());
    platform::ProgramStarter &starter = platform::programStarter();
    Result<pid_t> started = starter.startDetached(argv);
    if (!started.ok()) {
        log.format("QP Error: CreateProcessFailed: %s", viewerPath.c_str());
        return std::nullopt;
    }
    // The user takes as long as the user takes.
    (void)starter.waitForExit(started.value());

    std::optional<std::string> code;
    FileHandle file = openFile(codeFile, "r");
    if (!file)
        file = openFile(alternateFile, "r");
    if (file)
        code = readFirstLine(file.get());
    // The file is closed before it is removed, since some systems refuse to delete an open file.
    file.reset();
    std::remove(codeFile.c_str());
    std::remove(alternateFile.c_str());
    if (!code)
        log.line("QP Error: authorization was refused or no authorization code found");
    return code;
}

void applyBrowserEmulation(platform::RegistryStore &registry, ServiceLog &log) {
    const std::string key = registryKeyPath("HKEY_CURRENT_USER", kBrowserEmulationKey);
    std::optional<platform::RegistryValue> value = registry.getValue(key, kViewerProgramName);
    // A number already there is kept, whatever its value; an entry of another type is overwritten.
    if (value && value->type == platform::RegistryValueType::Number)
        return;
    Status written =
        writeRegistryValue(registry, "HKEY_CURRENT_USER", kBrowserEmulationKey, kViewerProgramName, "dword:11000");
    if (!written.ok())
        log.format("QP Warning: cannot write the viewer's browser setting: %s", written.message().c_str());
}

} // namespace qp::engine
