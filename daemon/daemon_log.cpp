// The daemon's log file, its cut and its rotation.
#include "daemon/daemon_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/text_buffer.h"
#include "daemon/daemon_folders.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/system_log.h"
#include "platform/timezone.h"

namespace qp::daemon {

namespace {

// The most numbered backups of one second before rotation gives up.
constexpr int kMaxBackupsPerSecond = 1000;

// Gives the empty string until the folders are ready, which daemonLogText and rotateDaemonLog take
// as "no log". The folder name is joined as it stands, so it must end in a slash.
std::string logPath() {
    const DaemonFolders &folders = daemonFolders();
    return folders.ready ? folders.data + "qpcd.log" : std::string();
}

// Formats in two passes: the first writes nothing and measures, the second fills a buffer of that
// size. Going through the arguments uses them up, so the first pass gets a copy.
std::string formatted(const char *format, std::va_list arguments) {
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return std::string();
    // The extra character holds the NUL that vsnprintf writes; the resize below drops it. "abc"
    // measures 3, is written into 4 and ends as 3.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

} // namespace

std::string cutDaemonLogMessage(std::string_view message) {
    if (message.size() <= kDaemonLogLongMessage)
        return std::string(message);
    // A message of exactly 512 bytes stays whole; one of 600 bytes becomes at most 253.
    return cutUtf8(message, kDaemonLogCutLength) + "...";
}

std::string daemonLogLine(std::string_view message, const SYSTEMTIME &local) {
    std::string milliseconds = std::to_string(local.wMilliseconds);
    // Pads to three digits, 7 to "007". The min keeps the unsigned subtraction from wrapping round
    // should the number have more than three.
    milliseconds.insert(0, 3 - std::min<std::size_t>(3, milliseconds.size()), '0');
    return std::to_string(local.wMonth) + "/" + std::to_string(local.wDay) + "/" + std::to_string(local.wYear) + " " +
           twoDigits(local.wHour) + ":" + twoDigits(local.wMinute) + ":" + twoDigits(local.wSecond) + ":" +
           milliseconds + ": (qpc): " + cutDaemonLogMessage(message) + "\n";
}

SYSTEMTIME daemonLocalTime() {
    const std::uint64_t local = platform::utcToLocalTicks(platform::localZone(), platform::clock().nowTicks());
    SYSTEMTIME time{};
    (void)platform::fileTimeToSystemTime(platform::fromTicks(local), &time);
    return time;
}

void daemonLogText(std::string_view message) {
    const std::string path = logPath();
    if (path.empty())
        return;
    const std::string line = daemonLogLine(message, daemonLocalTime());
    // Append mode makes the file when it is missing, so the first line after a rotation starts a
    // new log. The "e" keeps the descriptor from programs this process may start.
    std::FILE *file = std::fopen(path.c_str(), "ae");
    if (!file)
        return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

void DaemonLog(const char *format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::string message = formatted(format, arguments);
    va_end(arguments);
    daemonLogText(message);
}

std::string rotateDaemonLog() {
    const std::string path = logPath();
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error))
        return std::string();
    const SYSTEMTIME now = daemonLocalTime();
    // The time is taken once, so each try below shares one stem: 7 March 2025, 09:05:02 gives
    // "qpcd-backup-03072025-09-05-02", then the same with "-2".
    const std::string stem = daemonFolders().data + "qpcd-backup-" + twoDigits(now.wMonth) + twoDigits(now.wDay) +
                             std::to_string(now.wYear) + "-" + twoDigits(now.wHour) + "-" + twoDigits(now.wMinute) +
                             "-" + twoDigits(now.wSecond);
    // A hard link never replaces a file that is there, so a backup taken
    // in the same second is kept; the log goes only once it has its name.
    for (int number = 1; number <= kMaxBackupsPerSecond; ++number) {
        const std::string backup = stem + (number == 1 ? "" : "-" + std::to_string(number)) + ".log";
        std::filesystem::create_hard_link(path, backup, error);
        if (!error) {
            std::filesystem::remove(path, error);
            return backup.substr(daemonFolders().data.size());
        }
        // A taken name is worth another number; another error would most likely meet the next name
        // too.
        if (error != std::errc::file_exists)
            break;
    }
    DaemonLog("Unable to put the log aside (%s): %s", stem.c_str(), error.message().c_str());
    return std::string();
}

void reportDaemonEvent(const std::string &message) {
    platform::systemLog().reportError("Quorvane Daemon", message);
    // Goes past DaemonLog, so that a "%" in the message is not read as a format.
    daemonLogText(message);
}

} // namespace qp::daemon
