// The viewer's file operations: opening a file for the user and copying one.
#include "connectors/trf/viewer_shell.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/ascii.h"
#include "base/file_handle.h"
#include "connectors/trf/session.h"
#include "platform/process.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::trf {

namespace {

// The engine's global slot that holds the program folder (ends in "/").
constexpr int ProgramFolderSlot = 1;
constexpr std::size_t GlobalTextBufferSize = 1024;

std::string programFolder() {
    // The buffer starts as zeros, so the text is empty if the call writes nothing to it.
    std::vector<char> buffer(GlobalTextBufferSize, '\0');
    (void)com_GetGlobal(ProgramFolderSlot, buffer.data());
    std::string folder = buffer.data();
    // Gives "/opt/qp/" for "/opt/qp" and leaves "/opt/qp/" alone. An empty folder stays empty,
    // since adding a slash would turn it into the root folder.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// The opener, with a warning when there is none or it cannot start.
void openWithOpener(const std::string &path) {
    Status opened = platform::openWithOpener(path);
    if (!opened)
        com_Log("QP Warning: tfshow_Shell: cannot open %s: %s", path.c_str(), opened.message().c_str());
}

} // namespace

int tfshowShell(const SessionState &state, std::string_view pathText) {
    const std::string path(pathText);
    // Tested before the file name, so under this switch even a ".trf" path skips tfshow.
    if (state.switches.oldShell) {
        openWithOpener(path);
        return 0;
    }
    if (!endsWithNoCase(path, ".trf")) {
        // The program that opens this kind of file is the opener's choice.
        Status opened = platform::openWithOpener(path);
        if (!opened)
            com_Log("QP Warning: tfshow_Shell: FindExecutable failed: %lu", static_cast<unsigned long>(opened.code()));
        return 0;
    }
    const std::string program = programFolder() + "tfshow";
    auto started = platform::programStarter().startDetached({program, path});
    if (!started) {
        // This quoted line is built for the log only; the start above was given program and path
        // as separate arguments.
        const std::string commandLine = program + " \"" + path + "\"";
        com_Log("QP Warning: tfshow_Shell: CreateProcessFailed: %s", commandLine.c_str());
        openWithOpener(path);
    }
    return 0;
}

int tfshowCopy(const std::string &source, const std::string &destination) {
    // The source is opened first, so a missing source returns -1 before the destination is created
    // or emptied.
    FileHandle in = openFile(source, "rb");
    if (!in)
        return -1;
    std::error_code error;
    // With an error code the call does not throw: a destination that does not exist yet yields
    // false, and the copy goes on.
    if (std::filesystem::equivalent(source, destination, error))
        return 0;
    FileHandle out = openFile(destination, "wb");
    if (!out)
        return -2;
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), in.get())) > 0)
        if (std::fwrite(buffer.data(), 1, got, out.get()) != got)
            break;
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    // After a short write the loop also ends here, with no read error, and the result is left to
    // closeWritten.
    if (std::ferror(in.get())) {
        com_Log("QP Warning: tfshow_fcopy: cannot read %s: %s", source.c_str(), std::strerror(errno));
        return -1;
    }
    // Buffered data may reach the disk only at the close, so the copy counts as done only when the
    // close succeeded too.
    if (!closeWritten(out)) {
        com_Log("QP Warning: tfshow_fcopy: cannot write %s: %s", destination.c_str(), std::strerror(errno));
        return -2;
    }
    return 0;
}

} // namespace qp::trf
