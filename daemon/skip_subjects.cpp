// Sending a changed skip-subjects file to the agents.
#include "daemon/skip_subjects.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "daemon/agent_protocol.h"
#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "platform/file_times.h"
#include "platform/filetime.h"

namespace qp::daemon {

namespace {

// Watches the write time of one text file and sends the file to the active hosts when that time
// passes the last one noted in the state. A missing file is created with a single line of
// instructions, and that call ends without sending. Hosts are served one after another, each with
// its own connection, and a host that fails does not stop the rest.
std::string utcText(std::uint64_t ticks) {
    SYSTEMTIME t{};
    if (!platform::fileTimeToSystemTime(platform::fromTicks(ticks), &t))
        return "?";
    char text[64];
    std::snprintf(text, sizeof text, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

} // namespace

void CheckSkipSubjectsFile(DaemonState &state) {
    const std::string path = daemonFolders().data + kSkipSubjectsName;
    DaemonLog("Checking for updated SkipSubs file %s", path.c_str());
    std::error_code missing;
    // An error during the lookup also gives false; the exclusive open below then decides.
    if (!std::filesystem::exists(path, missing)) {
        DaemonLog("Creating new SkipSubs file");
        // The "x" mode fails if the file has appeared since the lookup, so a list someone has just
        // saved is not overwritten.
        std::FILE *file = std::fopen(path.c_str(), "wxe");
        if (!file) {
            DaemonLog("Unable to open %s for writing", path.c_str());
            return;
        }
        std::fputs("Enter subjects that should be skipped (taken from previous log file)\n", file);
        if (std::fclose(file) != 0)
            DaemonLog("Unable to write %s", path.c_str());
        return;
    }
    const auto writeTime = platform::fileLastWriteTicks(path);
    if (!writeTime.ok()) {
        DaemonLog("Unable to read SkipSubs file %s: %s", path.c_str(), writeTime.message().c_str());
        return;
    }
    DaemonLog("%s: %s", "Write Time for skipsubs file", utcText(*writeTime).c_str());
    // An equal time means this version was already handled. A file put back with an older time is
    // not sent either.
    if (*writeTime <= state.skipWriteTime)
        return;
    DaemonLog("Detected new SkipSubs file %s", path.c_str());
    // The file's own time is kept: a file dated ahead of this machine's
    // clock is sent once, and one written again in the same second as the
    // check is still seen as newer.
    state.skipWriteTime = *writeTime;
    DaemonLog("%s: %s", "Setting last SkipWriteTime to", utcText(state.skipWriteTime).c_str());
    for (const HostEntry &host : state.hosts) {
        if (!host.active)
            continue;
        DaemonLog("Uploading SkipSubs file %s to host %s", path.c_str(), host.name.c_str());
        int socket = 0;
        char agentName[kAgentNameSize] = {};
        int agentBuild = 0;
        // 0 means connected; after any other result the host is skipped without a disconnect.
        if (qpc_ConnectHost(host.name.c_str(), &socket, agentName, &agentBuild) != 0) {
            DaemonLog("Failed to connect to %s", host.name.c_str());
            continue;
        }
        if (SendAgentFile(socket, path, kSkipSubjectsName) == 1)
            DaemonLog("Upload completed of %s to %s", path.c_str(), host.name.c_str());
        else
            DaemonLog("failed to upload to %s", host.name.c_str());
        // Reached after a good and a failed upload alike, so each connection made is ended before
        // the next host.
        qpc_DisconnectHost(socket);
    }
}

} // namespace qp::daemon
