// The qpcd program run in the foreground for a test, as its unit starts it,
// with the test's environment added to the test's own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

extern char **environ;

namespace qp::test {

inline std::string qpcdProgram() { return binDir() + "/qpcd"; }

// A daemon run in the foreground, as its unit starts it, with its exit status.
class DaemonRun {
public:
    DaemonRun(const std::vector<std::string> &environment, const std::string &outputFile) {
        std::vector<std::string> entries;
        for (char **e = environ; *e; ++e)
            entries.emplace_back(*e);
        entries.insert(entries.end(), environment.begin(), environment.end());
        std::vector<char *> envp;
        for (std::string &entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string program = qpcdProgram();
        char *argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~DaemonRun() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    pid_t pid() const { return pid_; }
    void signal(int number) { ::kill(pid_, number); }
    // The exit code, or -1 when it ended on a signal or has not ended within 20 s.
    int wait() {
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    bool exited() {
        int status = 0;
        if (!exited_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

} // namespace qp::test
