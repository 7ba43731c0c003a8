// Starting other programs: always with an argument vector through
// posix_spawn, never through a shell command line built from text, so no
// file name, link or value can become shell code.
//
// The one opener of this system (a log file, a URL, a mail link) is the
// program named by $QP_BROWSER when it is set, else xdg-open found on PATH.
// Programs are started through programStarter(); tests install a
// RecordingProgramStarter to see what would have been started.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qp::platform {

// The full path of a program: `name` itself when it holds a "/", else the
// first executable file of that name in the folders of $PATH. Empty when
// there is none.
std::string findProgram(const std::string &name);

// The program that opens files and links: $QP_BROWSER when set (taken as
// one program, never split into words), else xdg-open from $PATH. Empty
// when neither exists.
std::string openerProgram();

// Values a started program finds in its environment besides (or in place
// of) the starting program's own: name, value.
using EnvironmentValues = std::vector<std::pair<std::string, std::string>>;

class ProgramStarter {
public:
    virtual ~ProgramStarter() = default;
    // Starts argv[0] (a path, or a name looked up on $PATH) with the
    // arguments and does not wait for it. Fails with the reason (errno in
    // code()) when there is nothing to start or it cannot be started.
    virtual Result<pid_t> startDetached(const std::vector<std::string> &argv) = 0;
    // The same, with `environment` added to this process's environment (a
    // name already there takes the given value). Values are handed over as
    // they are: no shell reads them as code unless a script asks it to.
    virtual Result<pid_t> startWithEnvironment(const std::vector<std::string> &argv,
                                               const EnvironmentValues &environment) = 0;
    // Waits, without a time limit, until the started program ends. Its exit
    // code; 128 + the signal number when a signal ended it; fails when the
    // program is not a child of this process.
    virtual Result<int> waitForExit(pid_t pid) = 0;
    // Looks, without waiting, whether the started program has ended: its
    // exit code (128 + the signal number when a signal ended it) once it
    // has, and the program is then collected; std::nullopt while it still
    // runs. Fails when the program is not a child of this process (or was
    // already collected).
    virtual Result<std::optional<int>> checkExit(pid_t pid) = 0;
    // Ends a started program: SIGTERM, then, when it is still running after
    // `graceMilliseconds`, SIGKILL; waits for it either way.
    virtual Status terminate(pid_t pid, int graceMilliseconds) = 0;
};

// Starts programs with posix_spawn. The exit of a started program is
// collected by a later start, so finished programs do not linger.
class SystemProgramStarter : public ProgramStarter {
public:
    Result<pid_t> startDetached(const std::vector<std::string> &argv) override;
    Result<pid_t> startWithEnvironment(const std::vector<std::string> &argv,
                                       const EnvironmentValues &environment) override;
    Result<int> waitForExit(pid_t pid) override;
    Result<std::optional<int>> checkExit(pid_t pid) override;
    Status terminate(pid_t pid, int graceMilliseconds) override;
};

// Test double: keeps every argument vector it was asked to start and starts
// nothing; an empty vector fails as it does for the system starter.
class RecordingProgramStarter : public ProgramStarter {
public:
    Result<pid_t> startDetached(const std::vector<std::string> &argv) override {
        if (argv.empty() || argv[0].empty())
            return Result<pid_t>::failure("no program to start");
        started_.push_back(argv);
        environments_.emplace_back();
        return static_cast<pid_t>(started_.size());
    }
    Result<pid_t> startWithEnvironment(const std::vector<std::string> &argv,
                                       const EnvironmentValues &environment) override {
        Result<pid_t> started = startDetached(argv);
        if (started.ok())
            environments_.back() = environment;
        return started;
    }
    // Every recorded program "ends" at once with exit code 0.
    Result<int> waitForExit(pid_t) override { return 0; }
    Result<std::optional<int>> checkExit(pid_t) override { return std::optional<int>(0); }
    Status terminate(pid_t, int) override { return Status::success(); }
    const std::vector<std::vector<std::string>> &started() const { return started_; }
    // The environment values given with each start (empty for startDetached).
    const std::vector<EnvironmentValues> &environments() const { return environments_; }

private:
    std::vector<std::vector<std::string>> started_;
    std::vector<EnvironmentValues> environments_;
};

// The starter in use (SystemProgramStarter unless a test set its own).
ProgramStarter &programStarter();
// nullptr restores the system starter; the caller keeps ownership.
void setProgramStarter(ProgramStarter *replacement);

// Opens a file, URL or mail link for the user: starts the opener with the
// target as its one argument, through programStarter(), without waiting.
// Fails when there is no opener or it cannot be started.
Status openWithOpener(const std::string &target);

// The waiting form, for a caller that must not go on before the user is
// done with what was opened (a browser sign-in asks its question only after
// the browser command has exited): opens the target as openWithOpener does
// and waits, without a time limit, until the opener exits. The opener's exit
// code (128 + the signal number when a signal ended it); fails when there
// is no opener or it cannot be started or waited for.
Result<int> openWithOpenerAndWait(const std::string &target);

} // namespace qp::platform
