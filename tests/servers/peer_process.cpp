// Peers that tests start and stop.
#include "tests/servers/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace qp::test {

namespace {

// Runs a child process by its pid and polls for what it does, with this 50 ms sleep between polls.
// start() spawns the child; alive() and stop() collect its exit status and then set pid_ to -1, so
// a pid the system may have given to another process is not signalled later. The two waiting
// functions call alive() in their loops, so a peer that dies early ends the wait at once instead
// of using up the full time.
void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

} // namespace

// Stops an earlier child first, whose pid would otherwise be lost. The program is not looked up in
// PATH, so argv[0] has to be a path.
bool PeerProcess::start(const std::vector<std::string> &argv, const std::string &outputFile) {
    stop();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Appending keeps the output of earlier tries when a caller starts again with the same file.
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the open of descriptor 1, so that standard error shares that open file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn takes pointers to non-const char, hence the copy; it must stay unchanged while
    // argvPointers points into it.
    std::vector<std::string> args = argv;
    std::vector<char *> argvPointers;
    for (std::string &a : args)
        argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> environment = environmentWithoutPreloads();
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    bool started =
        !args.empty() && posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argvPointers.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // After a failed spawn the value of pid is not defined, so it is not kept.
    pid_ = started ? pid : -1;
    return started;
}

bool PeerProcess::alive() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended, which also
    // reaps it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void PeerProcess::stop() {
    // Also protects the kill below: a pid of -1 would signal every process this user may signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // 40 polls of 50 ms give the child two seconds to end by itself.
    for (int i = 0; i < 40; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        pause();
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int waitForPortFile(const std::string &portFile, PeerProcess &peer) {
    for (int i = 0; i < 200; ++i) {
        std::string text = readFile(portFile);
        // The newline marks the number as complete: from "40123\n" a read could catch just "40",
        // which would pass for a port.
        if (!text.empty() && text.back() == '\n')
            return std::atoi(text.c_str());
        if (!peer.alive())
            return 0;
        pause();
    }
    return 0;
}

bool peerListensOn(PeerProcess &peer, int port) {
    for (int i = 0; i < 100; ++i) {
        if (!peer.alive())
            return false;
        // Another program may be the one answering on this port while the peer failed to bind it
        // and exited, so the peer is checked once more after the connection.
        if (acceptsOnLoopback(port))
            return peer.alive();
        pause();
    }
    return false;
}

// Folders are tried in order and the first executable match wins; with the defaults /usr/sbin goes
// before /usr/bin.
std::string installedProgram(const std::string &name, const std::vector<std::string> &folders) {
    for (const std::string &folder : folders) {
        std::string path = folder + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

} // namespace qp::test
