// Peers that tests start and stop.
#include "tests/servers/peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/test_support.h"

extern char **environ;

namespace qp::test {

namespace {

// Our environment without the libraries a test run preloads (sanitizers,
// libfaketime): a peer keeps the machine's own clock and runtime.
std::vector<std::string> peerEnvironment() {
    std::vector<std::string> kept;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("FAKETIME", 0) != 0)
            kept.push_back(text);
    }
    return kept;
}

bool connects(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

} // namespace

bool PeerProcess::start(const std::vector<std::string> &argv, const std::string &outputFile) {
    stop();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = argv;
    std::vector<char *> argvPointers;
    for (std::string &a : args)
        argvPointers.push_back(a.data());
    argvPointers.push_back(nullptr);
    std::vector<std::string> environment = peerEnvironment();
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    bool started =
        !args.empty() && posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argvPointers.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    pid_ = started ? pid : -1;
    return started;
}

bool PeerProcess::alive() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void PeerProcess::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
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
        if (!text.empty() && text.back() == '\n')
            return std::atoi(text.c_str());
        if (!peer.alive())
            return 0;
        pause();
    }
    return 0;
}

int reservePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool peerListensOn(PeerProcess &peer, int port) {
    for (int i = 0; i < 100; ++i) {
        if (!peer.alive())
            return false;
        if (connects(port))
            return peer.alive();
        pause();
    }
    return false;
}

std::string installedProgram(const std::string &name, const std::vector<std::string> &folders) {
    for (const std::string &folder : folders) {
        std::string path = folder + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

} // namespace qp::test
