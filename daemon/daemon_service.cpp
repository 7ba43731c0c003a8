// The qpcd program: command line, unit install and removal, the run.
#include "daemon/daemon_service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <system_error>

#include "base/ascii.h"
#include "daemon/agent_wire.h"
#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "daemon/daemon_main_loop.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/exclusive_file.h"
#include "platform/folders.h"
#include "platform/message_box.h"
#include "platform/process_id.h"
#include "platform/stop_signals.h"
#include "platform/system_log.h"

namespace qp::daemon {

namespace {

constexpr const char *kBoxTitle = "Quorvane Console Daemon";
// How long -remove waits for the daemon to end.
constexpr int kStopWaitSeconds = 30;

// Prints a result message (or shows it in a box) and logs it.
void reportResult(const std::string &message, bool interactive) {
    if (interactive)
        (void)platform::messageBoxes().show(message, kBoxTitle, platform::MessageBoxButton::Ok);
    else
        std::printf("%s\n", message.c_str());
    // The output may be buffered when it goes to a pipe or file; the flush puts the message out
    // before the next step.
    std::fflush(stdout);
    daemonLogText(message);
}

std::string programPath() { return platform::folders().programFolder() + "qpcd"; }

// A systemd ExecStart word in double quotes: "%" starts a specifier and
// "\" and """ an escape, so they are written out.
std::string quotedExecPath(const std::string &path) {
    // The path /opt/a"b/50% comes out as "/opt/a\"b/50%%", with the outer quotes part of the text.
    // The quotes also keep a path with blanks one word.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '%')
            quoted += "%%";
        else if (c == '\\' || c == '"')
            quoted += std::string("\\") + c;
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string pidFilePath() { return daemonFolders().data + kPidFileName; }

// Whether a daemon holds the lock on the pid file now.
bool daemonHoldsLock() {
    // Tests the lock by trying to take it. The file must exist already, so the probe does not
    // leave a pid file behind.
    auto probe = platform::ExclusiveFile::open(pidFilePath(), platform::FileAccess::ReadExisting);
    // An open that works means that no daemon held the lock. The probe now holds it itself and
    // gives it back at once, or a daemon starting now would be refused.
    if (probe.ok()) {
        (void)probe->close();
        return false;
    }
    // Only a lock conflict counts as a running daemon; another failure, such as a missing pid
    // file, counts as none. POSIX lets the two codes differ, so both are compared.
    return probe.status().code() == EWOULDBLOCK || probe.status().code() == EAGAIN;
}

// Gives 0 when the file is missing, empty or does not begin with a digit, so callers must take 0
// as "no process" and not send it a signal.
long pidInFile() {
    const std::string text = [] {
        std::FILE *file = std::fopen(pidFilePath().c_str(), "re");
        if (!file)
            return std::string();
        char buffer[32] = {};
        // One byte less than the buffer is read, at most 31, which is ample for a process number
        // and its line end.
        const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        return std::string(buffer, got);
    }();
    long pid = 0;
    for (char c : text) {
        // The line end that DaemonServiceMain writes after the number stops the loop here:
        // "1234\n" gives 1234.
        if (c < '0' || c > '9')
            break;
        pid = pid * 10 + (c - '0');
        // Tested after each digit, so the number stays far below the range of long however many
        // digits follow.
        if (pid > 4194304)
            return 0;
    }
    return pid;
}

bool argumentIs(const std::string &argument, const char *word) {
    // The size test comes first because the first character is read next. "-install", "/install"
    // and "-INSTALL" all match; "--install" does not, since only one leading character is dropped.
    return argument.size() > 1 && (argument[0] == '-' || argument[0] == '/') && equalsNoCase(argument.substr(1), word);
}

void printUsage() {
    std::printf("Usage:\n");
    std::printf("  -install to install Quorvane Console Daemon\n");
    std::printf("  -remove to remove Quorvane Console Daemon\n\n");
}

} // namespace

std::string unitFolder() {
    // Unset and empty both lead to the systemd folder. The slash is added because the callers
    // append the unit's file name directly.
    const std::string folder = platform::environmentVariable("QP_UNIT_DIR").value_or("");
    return platform::withTrailingSlash(folder.empty() ? std::string("/etc/systemd/system/") : folder);
}

// ExecStart passes no arguments, which is how runQpcd knows to run as the daemon, and "simple"
// fits a process that stays in the foreground. Restart=on-failure works on the exit code: too many
// failed connections end with 1 and systemd starts the daemon again, while a requested stop or an
// idle shutdown ends with 0 and it stays down.
std::string unitFileText(const std::string &programPath) {
    return std::string("# ") + kServiceDescription +
           "\n"
           "[Unit]\n"
           "Description=" +
           kServiceDisplayName +
           "\n"
           "After=network-online.target\n"
           "Wants=network-online.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           quotedExecPath(programPath) +
           "\n"
           "Restart=on-failure\n"
           "KillSignal=SIGTERM\n"
           "TimeoutStopSec=30\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int InstallDaemonService(bool interactive) {
    const std::string path = unitFolder() + kUnitFileName;
    // "x": the unit is made only when no file has that name, so an
    // installed unit is never overwritten.
    std::FILE *file = std::fopen(path.c_str(), "wxe");
    if (!file) {
        // Saved at once, since building the message may change errno.
        const int error = errno;
        if (error == EEXIST) {
            reportResult(std::string(kServiceName) + " is already installed", interactive);
            // Installing twice counts as success. The unit there is left as it is, even if its
            // text differs from what would be written now.
            return 0;
        }
        reportResult("Unable to install " + std::string(kServiceName) + ": cannot create " + path + ": " +
                         std::strerror(error),
                     interactive);
        return 1;
    }
    const std::string text = unitFileText(programPath());
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int error = errno;
    // The file is buffered, so a full disk may show only when fclose writes the rest out; both
    // results have to be good.
    if (std::fclose(file) != 0 || !written) {
        std::error_code ignored;
        // A half-written unit must not stay: the next -install would find the name taken and
        // report the service as installed.
        std::filesystem::remove(path, ignored);
        reportResult("Unable to install " + std::string(kServiceName) + ": cannot write " + path + ": " +
                         std::strerror(error),
                     interactive);
        return 1;
    }
    reportResult(std::string(kServiceName) + " is installed.", interactive);
    return 0;
}

// Stops a running daemon first and deletes the unit after that. When the stop cannot even be asked
// for, the unit stays; when the daemon merely outlasts the wait, the unit is still removed and the
// exit code is 1.
int RemoveDaemonService() {
    int exitCode = 0;
    // Without the data folder the pid file cannot be found, so the stop is skipped and only the
    // unit is removed.
    if (daemonFolders().ready && daemonHoldsLock()) {
        const long pid = pidInFile();
        // The lock can be held while the file names no process, for instance when a daemon has
        // just started and has yet to write its number.
        if (Status asked =
                pid > 0 ? platform::requestProcessStop(pid) : Status::failure(pidFilePath() + " names no process");
            !asked) {
            reportResult("Unable to stop " + std::string(kServiceName) + ": " + asked.message(), false);
            return 1;
        }
        std::printf("Stopping %s.", kServiceName);
        std::fflush(stdout);
        daemonLogText(std::string("Stopping ") + kServiceName + ".");
        // Watches the lock and not the process number, which the system could give to another
        // process. The loop ends when the lock is free or after 30 waits of one second.
        for (int second = 0; second < kStopWaitSeconds && daemonHoldsLock(); ++second) {
            std::printf(".");
            std::fflush(stdout);
            platform::clock().sleepMilliseconds(1000);
        }
        std::printf("\n");
        // Asked again because the loop above does not tell which of its two conditions ended it.
        if (daemonHoldsLock()) {
            reportResult(std::string(kServiceName) + " failed to stop.", false);
            exitCode = 1;
        } else {
            reportResult(std::string(kServiceName) + " is stopped.", false);
        }
    }
    const std::string path = unitFolder() + kUnitFileName;
    std::error_code error;
    // remove gives false both for a missing file and for a failure; only the latter sets `error`,
    // which picks the message below.
    if (!std::filesystem::remove(path, error)) {
        reportResult("Unable to remove " + std::string(kServiceName) + ": " + path + ": " +
                         (error ? error.message() : std::string("it is not installed")),
                     false);
        return 1;
    }
    reportResult(std::string(kServiceName) + " is removed.", false);
    return exitCode;
}

// The order matters: folders, stop signals, lock, log rotation, process number, then the loop.
// Each step up to the lock can refuse the start without touching a running daemon's log file
// except to add a line to it.
int DaemonServiceMain(platform::StopEvent &stop) {
    // The log is put aside only once this daemon holds the lock, so that a
    // second daemon, refused, leaves the running one's log where it is and
    // says why in it.
    if (Status folders = InitDaemonFolders(false); !folders) {
        // The daemon's log has no folder yet, so the reason goes to the system log and to stderr.
        platform::systemLog().reportError(kServiceName, "cannot start: " + folders.message());
        std::fprintf(stderr, "qpcd: cannot start: %s\n", folders.message().c_str());
        return 1;
    }
    const std::string programFolder = platform::folders().programFolder();
    if (!stop.ready()) {
        reportDaemonEvent("QP Console Daemon cannot start: the stop signals cannot be handled");
        return 1;
    }
    platform::ignoreFileSizeLimitSignal();
    // One daemon per data folder: the lock on the pid file lives as long as
    // this process, however it ends.
    auto lock = platform::ExclusiveFile::open(pidFilePath(), platform::FileAccess::CreateTruncate);
    if (!lock.ok()) {
        // The holder's number is for the message only. It may be 0 when the holder has not written
        // it yet.
        const long holder = pidInFile();
        const bool held = lock.status().code() == EWOULDBLOCK || lock.status().code() == EAGAIN;
        const std::string why = held ? "another daemon (process " + std::to_string(holder) + ") is running on " +
                                           daemonFolders().data + " and holds " + pidFilePath()
                                     : lock.message();
        reportDaemonEvent("QP Console Daemon cannot start: " + why);
        std::fprintf(stderr, "qpcd: cannot start: %s\n", why.c_str());
        return 1;
    }
    // The result is not needed: when the log cannot be put aside, the lines below are added to the
    // old one.
    rotateDaemonLog();
    DaemonLog("QP Console Daemon version 2 is starting");
    // A warning only; the start goes on.
    if (programFolder.empty() || programFolder.front() != '/')
        DaemonLog("Error - cannot get executable directory");
    const std::string pidText = std::to_string(platform::processId()) + "\n";
    // Written through the handle that holds the lock, and before the loop starts, so that -remove
    // in another process can read whom to stop.
    if (Status written =
            lock->writeAt(0, std::span(reinterpret_cast<const std::uint8_t *>(pidText.data()), pidText.size()));
        !written) {
        reportDaemonEvent("QP Console Daemon cannot start: " + written.message());
        return 1;
    }
    DaemonLog("QP Console Daemon is running, process %ld, data folder %s", platform::processId(),
              daemonFolders().data.c_str());

    // Blocks for the life of the service. `lock` stays in scope until after it, which keeps a
    // second daemon out for as long as the loop runs.
    const int exitCode = DaemonMainLoop(stop);

    (void)lock->truncate(0);
    (void)lock->close();
    DaemonLog("QP Console Daemon is stopped");
    return exitCode;
}

// Without arguments the program is the daemon; otherwise the first argument alone selects a
// command and the rest are ignored.
int runQpcd(const std::vector<std::string> &arguments) {
    if (arguments.empty()) {
        // As the unit starts it: in the foreground, until SIGTERM.
        platform::StopEvent stop;
        return DaemonServiceMain(stop);
    }
    const Status folders = InitDaemonFolders();
    // Not fatal here: installing does not use the data folder, and RemoveDaemonService checks for
    // itself whether it is ready. Log lines are lost in that case.
    if (!folders)
        std::fprintf(stderr, "qpcd: %s\n", folders.message().c_str());
    const std::string &argument = arguments.front();
    if (argumentIs(argument, "install")) {
        std::printf("Installing Quorvane Console Daemon\n");
        return InstallDaemonService(false);
    }
    // Installs with a question first and shows the result in a box. Unlike the other commands it
    // takes no "/" in place of "-".
    if (argument.size() == 3 && argument[0] == '-' && equalsNoCase(argument.substr(1), "ig")) {
        const platform::MessageBoxButton answer = platform::messageBoxes().show(
            "Do you want to install Quorvane Console Daemon?", kBoxTitle, platform::MessageBoxButton::Yes);
        // Only an explicit No declines; another answer goes on to install.
        if (answer == platform::MessageBoxButton::No)
            return 0;
        return InstallDaemonService(true);
    }
    if (argumentIs(argument, "remove"))
        return RemoveDaemonService();
    printUsage();
    return 0;
}

} // namespace qp::daemon
