// Starting programs with posix_spawn, and the opener of files and links.
#include "platform/process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

// Finds programs, starts them with posix_spawn and collects them when they end. Each started pid
// goes into one list shared by the whole process; waitForExit, checkExit and terminate take a pid
// off it once they are done with the child, and each new start sweeps out the others that have
// finished. The opener functions pick a program for files and links and start it through
// programStarter(), so a replacement starter sees those calls too.
extern char **environ;

namespace qp::platform {

namespace {

// The check for a regular file is needed because a folder usually has execute permission as well
// and would pass access().
bool isExecutableFile(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Programs started and not yet seen to end; collected without blocking
// whenever another one is started.
std::vector<pid_t> &runningChildren() {
    static std::vector<pid_t> children;
    return children;
}

void collectFinishedChildren() {
    auto &children = runningChildren();
    for (auto it = children.begin(); it != children.end();) {
        int status = 0;
        pid_t r = ::waitpid(*it, &status, WNOHANG);
        // A result of 0 means the child still runs and stays listed. ECHILD means it was already
        // collected elsewhere, so its entry would never clear by itself and is dropped too.
        if (r == *it || (r < 0 && errno == ECHILD))
            it = children.erase(it);
        else
            ++it;
    }
}

// The exit code of a collected program: 128 + the signal number when a
// signal ended it.
int exitCodeOf(int status) { return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status); }

ProgramStarter *&replacementStarter() {
    static ProgramStarter *starter = nullptr;
    return starter;
}

} // namespace

// A name with a slash is taken as a path and never searched for. Any other name is tried in each
// PATH folder in order, and the first match wins; an empty result means not found.
std::string findProgram(const std::string &name) {
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return isExecutableFile(name) ? name : std::string();
    const char *path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The "<=" lets a trailing colon count as an empty last entry: with PATH "/a:" the second
    // round starts at 3, the length of the text, and tries "./name".
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        // An empty entry of PATH means the current folder.
        std::string candidate = (end > start ? folders.substr(start, end - start) : std::string(".")) + "/" + name;
        if (isExecutableFile(candidate))
            return candidate;
        start = end + 1;
    }
    return {};
}

// An empty QP_BROWSER counts as unset. A value that is set is returned unchecked; the starter
// looks it up later and reports it when it is not found.
std::string openerProgram() {
    const char *browser = std::getenv("QP_BROWSER");
    if (browser && *browser)
        return browser;
    return findProgram("xdg-open");
}

Result<pid_t> SystemProgramStarter::startDetached(const std::vector<std::string> &argv) {
    return startWithEnvironment(argv, {});
}

Result<pid_t> SystemProgramStarter::startWithEnvironment(const std::vector<std::string> &argv,
                                                         const EnvironmentValues &environment) {
    collectFinishedChildren();
    if (argv.empty() || argv[0].empty())
        return Result<pid_t>::failure("no program to start");
    // posix_spawn does no PATH search of its own, so the full path is found here. The program
    // still sees argv[0] as the caller wrote it.
    std::string program = findProgram(argv[0]);
    if (program.empty())
        return Result<pid_t>::failure(argv[0] + ": program not found", ENOENT);

    // posix_spawn wants pointers to writable, null-terminated strings. They point into these
    // copies, so the vector must not change after the pointers are taken.
    std::vector<std::string> copies = argv;
    std::vector<char *> args;
    for (auto &arg : copies)
        args.push_back(arg.data());
    args.push_back(nullptr);

    // This process's environment with the given names replaced or added.
    std::vector<std::string> entries;
    for (char **entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // For an entry without "=", find gives npos and the whole text is taken as the name.
        std::string_view name = text.substr(0, text.find('='));
        bool replaced =
            std::any_of(environment.begin(), environment.end(), [&](const auto &value) { return value.first == name; });
        if (!replaced)
            entries.emplace_back(text);
    }
    for (const auto &[name, value] : environment)
        entries.push_back(name + "=" + value);
    // Built only after entries is complete, since a later push_back could move the strings and
    // leave these pointers dangling.
    std::vector<char *> envp;
    for (auto &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns the error number itself, so the message and code come from rc and not
    // from errno.
    int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), envp.data());
    if (rc != 0)
        return Result<pid_t>::failure(program + ": " + std::strerror(rc), rc);
    runningChildren().push_back(pid);
    return pid;
}

Result<int> SystemProgramStarter::waitForExit(pid_t pid) {
    auto &children = runningChildren();
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // The pid leaves the list even when waiting failed, because there is then no child left to
    // collect under it.
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
    if (r != pid)
        return Result<int>::failure("process " + std::to_string(pid) + ": " + std::strerror(errno), errno);
    // A program ended by SIGKILL, signal 9, gives 137.
    return exitCodeOf(status);
}

Result<std::optional<int>> SystemProgramStarter::checkExit(pid_t pid) {
    if (pid <= 0) // waitpid would take these as "any child of a group"
        return Result<std::optional<int>>::failure("process " + std::to_string(pid) + ": no such child", ECHILD);
    int status = 0;
    pid_t r;
    do
        r = ::waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    // Still running: the result is a success with no exit code in it, and the pid stays listed for
    // a later check.
    if (r == 0)
        return std::optional<int>();
    auto &children = runningChildren();
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
    if (r != pid)
        return Result<std::optional<int>>::failure("process " + std::to_string(pid) + ": " + std::strerror(errno),
                                                   errno);
    return std::optional<int>(exitCodeOf(status));
}

// Asks with SIGTERM first and uses SIGKILL only when the grace time runs out. The child is
// collected here, so its exit code cannot be asked for afterwards.
Status SystemProgramStarter::terminate(pid_t pid, int graceMilliseconds) {
    // ESRCH means the process is already gone, which is the wanted end, so it is not a failure.
    if (::kill(pid, SIGTERM) != 0 && errno != ESRCH)
        return Status::failure("process " + std::to_string(pid) + ": " + std::strerror(errno), errno);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(graceMilliseconds, 0));
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        // The deadline is tested after the wait, so even a grace of 0 looks once for a finished
        // child before killing it. A negative grace was raised to 0 above.
        if (std::chrono::steady_clock::now() >= deadline) {
            (void)::kill(pid, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this blocking wait needs no deadline of its
            // own; only an interruption by a signal repeats it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto &children = runningChildren();
    children.erase(std::remove(children.begin(), children.end(), pid), children.end());
    return Status::success();
}

ProgramStarter &programStarter() {
    static SystemProgramStarter system;
    ProgramStarter *replacement = replacementStarter();
    return replacement ? *replacement : system;
}

void setProgramStarter(ProgramStarter *replacement) { replacementStarter() = replacement; }

Status openWithOpener(const std::string &target) {
    std::string opener = openerProgram();
    if (opener.empty())
        return Status::failure("no program opens files and links: QP_BROWSER is not set and xdg-open is not on PATH",
                               ENOENT);
    // The target is passed as one argument with no shell between, so spaces and special characters
    // in it need no quoting.
    return programStarter().startDetached({opener, target}).status();
}

Result<int> openWithOpenerAndWait(const std::string &target) {
    std::string opener = openerProgram();
    if (opener.empty())
        return Result<int>::failure(
            "no program opens files and links: QP_BROWSER is not set and xdg-open is not on PATH", ENOENT);
    Result<pid_t> started = programStarter().startDetached({opener, target});
    if (!started.ok())
        return started.status();
    // Waits on the same starter interface that started the opener; the exit code is the opener's
    // own.
    return programStarter().waitForExit(started.value());
}

} // namespace qp::platform
