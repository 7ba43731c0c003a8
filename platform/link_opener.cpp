// Opening links with $QP_BROWSER or xdg-open, through posix_spawn.
#include "platform/link_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

extern char **environ;

namespace qp::platform {

namespace {

LinkOpener *&replacementOpener() {
    static LinkOpener *opener = nullptr;
    return opener;
}

// Openers started earlier that have not been collected yet; collecting them
// on the next start keeps finished ones from lingering.
std::vector<pid_t> &startedOpeners() {
    static std::vector<pid_t> pids;
    return pids;
}

void collectFinishedOpeners() {
    std::vector<pid_t> &pids = startedOpeners();
    std::erase_if(pids, [](pid_t pid) {
        int status;
        return waitpid(pid, &status, WNOHANG) != 0;
    });
}

} // namespace

Status SystemLinkOpener::open(const std::string &link) {
    collectFinishedOpeners();
    const char *browser = std::getenv("QP_BROWSER");
    std::string program = browser && *browser ? browser : "xdg-open";
    std::vector<char *> argv{program.data(), const_cast<char *>(link.c_str()), nullptr};
    pid_t pid;
    // posix_spawnp looks a bare name up on $PATH; a path with "/" is used as it is.
    int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        return Status::failure("cannot start " + program + ": " + std::strerror(error), error);
    startedOpeners().push_back(pid);
    return Status::success();
}

LinkOpener &linkOpener() {
    static SystemLinkOpener system;
    LinkOpener *replacement = replacementOpener();
    return replacement ? *replacement : system;
}

void setLinkOpener(LinkOpener *replacement) { replacementOpener() = replacement; }

} // namespace qp::platform
