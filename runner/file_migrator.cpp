// Running the file-sync program and turning its end into the job's result.
#include "runner/file_migrator.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/clock.h"
#include "platform/process.h"
#include "runner/migrator_log.h"
#include "runner/runner_log.h"
#include "runner/status_reporting.h"

namespace qp::runner {

namespace {

constexpr std::uint32_t kPollMilliseconds = 1000;
constexpr int kLogOpenTries = 10;
// Every this many polls the status record is written, lines or not.
constexpr int kPollsBetweenStatusWrites = 121;
// How long a terminated program may take to end before it is killed.
constexpr int kTerminateGraceMilliseconds = 3000;

std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::string argumentsText(const std::vector<std::string> &commandLine) {
    std::string text;
    for (std::size_t i = 1; i < commandLine.size(); ++i) {
        if (i > 1)
            text += ' ';
        text += commandLine[i];
    }
    return text;
}

// The counts of rclone's last stats into the status record. Only stats that
// carry a listed count give the expected and the duplicate counts (not
// every version writes one), and only a run that wrote stats at all
// replaces the count of files copied.
void recordStats(RunnerState &state) {
    const FileMigratorCounts &c = state.fileMigrator;
    JobStatusRecord &r = state.status.record;
    if (c.statsListed) {
        r.MailboxMessageCount = clampToInt32(c.listed);
        r.DuplicateCount = clampToInt32(std::max<std::int64_t>(c.listed - c.totalTransfers, 0));
    }
    if (c.statsSeen)
        r.MessageCount = clampToInt32(c.transfers);
    (void)WriteSlot(state);
}

// What the exit code means for the job. A crash comes first: the Go
// runtime's panic also exits with 2, which would otherwise read as a
// command-line error.
void judgeExitCode(RunnerState &state, int exitCode) {
    const FileMigratorCounts &c = state.fileMigrator;
    RunnerLog(state, "File migrator exit code: %d", exitCode);
    if (c.MigratorCrashed) {
        RunnerLog(state, "QP Error: file migrator crashed");
        state.gFailed = 1;
    } else if (exitCode == 2) {
        RunnerLog(state, "QP Error: file migrator syntax error");
        state.gFailed = 1;
    } else if (exitCode == 0) {
        // done
    } else if (c.UnexpectedError) {
        RunnerLog(state, "QP Error: file migrator errors were found");
        state.gFailed = 1;
    } else if (c.AllowedErrors > 0) {
        RunnerLog(state, "QP Warning: %d allowed errors in file migrator were found", c.AllowedErrors);
    } else {
        RunnerLog(state, "QP error: job failed due to file migrator exit code");
        state.gFailed = 1;
    }
}

} // namespace

int RunFileMigrator(RunnerState &state, const std::vector<std::string> &commandLine, const std::string &programPath,
                    const std::string &logPath, bool &logOpened, int &exitCode) {
    logOpened = false;
    exitCode = -1;
    platform::Clock &clock = platform::clock();
    platform::ProgramStarter &starter = platform::programStarter();
    RunnerLog(state, "Starting file migration with command line: %s", argumentsText(commandLine).c_str());

    std::vector<std::string> argv = commandLine;
    if (argv.empty())
        argv.emplace_back();
    argv[0] = programPath;
    Result<pid_t> started = starter.startDetached(argv);
    if (!started.ok()) {
        RunnerLog(state, "QP Error: Unable to start process %s, error %ld", programPath.c_str(),
                  static_cast<long>(started.status().code()));
        state.gFailed = 1;
        return 0;
    }
    const pid_t pid = started.value();
    RunnerLog(state, "Created process %ld, log file %s", static_cast<long>(pid), logPath.c_str());

    MigratorLogFile log;
    for (int tries = 1; !log.open(logPath); ++tries) {
        if (tries == kLogOpenTries) {
            RunnerLog(state, "QP Warning: unable to open RC log file '%s'", logPath.c_str());
            state.gFailed = 1;
            break;
        }
        clock.sleepMilliseconds(kPollMilliseconds);
    }
    logOpened = log.isOpen();

    // The program's end: its exit code once it has ended; nullopt while it
    // runs; a failed look leaves the code unknown.
    std::optional<int> ended;
    bool codeKnown = true;
    auto lookForEnd = [&] {
        Result<std::optional<int>> check = starter.checkExit(pid);
        if (!check.ok()) {
            codeKnown = false;
            return true;
        }
        ended = check.value();
        return ended.has_value();
    };

    clock.sleepMilliseconds(kPollMilliseconds);
    for (int pass = 1; !lookForEnd(); ++pass) {
        if (log.isOpen())
            ReadMigratorLog(state, log);
        if (pass % kPollsBetweenStatusWrites == 0)
            (void)WriteSlot(state);
        if (state.fileMigrator.TerminateRequested) {
            RunnerLog(state, "Termination received from Agent, terminating file migrator");
            Status terminated = starter.terminate(pid, kTerminateGraceMilliseconds);
            if (terminated.ok()) {
                RunnerLog(state, "Process %d in job %d was terminated", static_cast<int>(pid),
                          state.settings.jobNumber);
                state.gFailed = 6;
                ended = 0; // a requested end counts as a clean one
            } else {
                RunnerLog(state, "Unable to terminate process %d", static_cast<int>(pid));
                // Still running perhaps: its code is read only if it has ended.
                Result<std::optional<int>> check = starter.checkExit(pid);
                codeKnown = check.ok() && check.value().has_value();
                if (codeKnown)
                    ended = check.value();
            }
            break;
        }
        clock.sleepMilliseconds(kPollMilliseconds);
    }

    clock.sleepMilliseconds(kPollMilliseconds);
    if (log.isOpen()) {
        log.markWriterEnded();
        ReadMigratorLog(state, log);
        log.close();
    }

    recordStats(state);

    if (!codeKnown || !ended) {
        RunnerLog(state, "QP Warning: unable to retrieve file migrator exit code");
        return 1;
    }
    exitCode = *ended;
    judgeExitCode(state, exitCode);
    return 1;
}

} // namespace qp::runner
