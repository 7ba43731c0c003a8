// Following the file-sync program's JSON log.
#include "runner/migrator_log.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "base/ascii.h"
#include "platform/clock.h"
#include "runner/runner_log.h"
#include "runner/runner_utilities.h"
#include "runner/status_records.h"
#include "runner/status_reporting.h"

namespace qp::runner {

namespace {

// Bytes asked of the file at once.
constexpr std::size_t kReadChunk = 64 * 1024;
// The status record is written when one read has gone on this long.
constexpr std::uint64_t kStatusWriteMilliseconds = 120'000;
// Lines read between two looks for the terminate request (and one look at
// the start of every read): a backlog of millions of lines is not slowed
// by a file-system call per line, and a request still stops it at once.
constexpr int kLinesBetweenTerminateChecks = 1024;

// Error texts that are always allowed besides those of /RCWARNINGS.
constexpr std::array<std::string_view, 3> kAllowedErrorTexts = {
    "Failed to add permission", "Ignoring error as failok is set", "use the --drive-acknowledge-abuse flag"};

struct CloseJson {
    void operator()(cJSON *json) const { cJSON_Delete(json); }
};

// The decimal integer at the start of `text` after blanks (an optional
// minus, then digits), held at the ends of the 64-bit range; 0 without
// digits.
std::int64_t leadingInteger(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = at < text.size() && text[at] == '-';
    if (negative)
        ++at;
    std::int64_t value = 0;
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        int digit = text[at] - '0';
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return negative ? -value : value;
}

std::int32_t clampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

double numberOrZero(const cJSON *object, const char *name) {
    const cJSON *item = cJSON_GetObjectItem(object, name);
    return cJSON_IsNumber(item) ? item->valuedouble : 0;
}

// Whole kilobytes of a byte count the JSON gives as a double.
std::int64_t kilobytesOf(double bytes) {
    if (!(bytes < 9.0e18))
        return std::numeric_limits<std::int64_t>::max() / 1024;
    return static_cast<std::int64_t>(bytes) / 1024;
}

// The job's terminate request: when its file can be opened, it is taken
// (and deleted).
void checkTerminateRequest(RunnerState &state) {
    if (state.terminateRequestPath.empty())
        return;
    std::FILE *request = std::fopen(state.terminateRequestPath.c_str(), "rb");
    if (!request)
        return;
    std::fclose(request);
    state.fileMigrator.TerminateRequested = true;
    std::remove(state.terminateRequestPath.c_str());
}

bool isAllowedError(const RunnerState &state, std::string_view message) {
    for (std::string_view text : kAllowedErrorTexts)
        if (findNoCase(message, text) != std::string_view::npos)
            return true;
    std::string_view warnings = state.switches.rcWarnings;
    while (!warnings.empty()) {
        std::size_t bar = warnings.find('|');
        std::string_view text = warnings.substr(0, bar);
        // An empty text between two bars allows nothing (it would match
        // every message).
        if (!text.empty() && findNoCase(message, text) != std::string_view::npos)
            return true;
        if (bar == std::string_view::npos)
            break;
        warnings.remove_prefix(bar + 1);
    }
    return false;
}

// The folder a log line is about: its object's path up to the last "/",
// or the run's root name for a file at the top.
std::string folderOfObject(const RunnerState &state, const std::string &object) {
    std::size_t slash = object.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return state.switches.sourceRootName;
    return object.substr(0, slash);
}

// The status record after an event that reached a folder's tally, written
// at once.
void showFolder(RunnerState &state, const std::string &folder) {
    const FileMigratorCounts &c = state.fileMigrator;
    JobStatusRecord &r = state.status.record;
    setStatusText(r.FolderText, folder);
    setStatusText(r.SourceText, state.job.side(SideSection::FilesFrom).Database);
    r.MailboxMessageCount = c.FilesToTransfer;
    r.TotalKB = clampToInt32(c.KBTransferred);
    r.TotalFolders = r.FolderCount = clampToInt32(static_cast<std::int64_t>(c.folders.size()));
    r.ElapsedSeconds = elapsedSeconds(state);
    r.CompletionCode = StatusDriveRunning;
    r.ActionCode = state.job.migrating.driveFiles ? StatusActionDriveFiles : StatusActionSharedDrives;
    r.DataRate = static_cast<float>(c.speed);
    (void)WriteSlot(state);
}

// The kilobytes of a "size" member and of a "stats" object.
void countBytes(FileMigratorCounts &c, const cJSON *root, std::string_view line) {
    const cJSON *size = cJSON_GetObjectItem(root, "size");
    if (cJSON_IsNumber(size) && size->valuedouble > 0)
        c.KBTransferred += std::max<std::int64_t>(kilobytesOf(size->valuedouble), 1);

    const cJSON *stats = cJSON_GetObjectItem(root, "stats");
    if (!cJSON_IsObject(stats))
        return;
    // The stats' byte total is taken from the line's text as rclone wrote
    // it: the first "bytes": key, whatever the case, wherever it stands.
    constexpr std::string_view key = "\"bytes\":";
    std::size_t at = findNoCase(line, key);
    std::int64_t bytes = at == std::string_view::npos ? 0 : leadingInteger(line.substr(at + key.size()));
    c.KBTransferred = bytes == -1 ? -1 : bytes / 1024;
    c.statsSeen = true;
    c.speed = numberOrZero(stats, "speed");
    const cJSON *listed = cJSON_GetObjectItem(stats, "listed");
    c.statsListed = cJSON_IsNumber(listed);
    c.listed = c.statsListed ? static_cast<std::int64_t>(listed->valuedouble) : 0;
    c.totalTransfers = static_cast<std::int64_t>(numberOrZero(stats, "totalTransfers"));
    c.transfers = static_cast<std::int64_t>(numberOrZero(stats, "transfers"));
}

void countError(RunnerState &state, const std::string &message, const std::string &object) {
    FileMigratorCounts &c = state.fileMigrator;
    if (!isAllowedError(state, message)) {
        RunnerLog(state, "QP Warning: from RC: %s", message.c_str());
        c.UnexpectedError = true;
        return;
    }
    ++c.AllowedErrors;
    if (object.empty())
        return;
    RunnerLog(state, "QP Warning: ignoring error '%s' for file %s", message.c_str(), object.c_str());
    ++state.status.record.SkippedCount;
    std::string folder = folderOfObject(state, object);
    bool added = false;
    FolderTallyEntry *entry = c.folders.findOrAdd(folder, added);
    if (!entry)
        return;
    // A file that failed after it was counted keeps its one count in the
    // total; only a folder met for the first time counts it here. A file
    // announced for transfer that fails is no longer awaited.
    if (added)
        entry->total = 1;
    else if (entry->awaitingCopy > 0)
        --entry->awaitingCopy;
    ++entry->skipped;
    showFolder(state, folder);
}

// The kinds of debug lines that are counted.
enum class DebugEvent { None, NeedsTransfer, Skipped, UpToDate };

DebugEvent debugEventOf(std::string_view message) {
    if (startsWithNoCase(message, "need to transfer"))
        return DebugEvent::NeedsTransfer;
    if (startsWithNoCase(message, "no export formats") || startsWithNoCase(message, "Ignoring unknown document type"))
        return DebugEvent::Skipped;
    if (startsWithNoCase(message, "Destination mod time is within") ||
        startsWithNoCase(message, "Destination is newer than source, skipping"))
        return DebugEvent::UpToDate;
    return DebugEvent::None;
}

void countDebug(RunnerState &state, DebugEvent event, const std::string &object) {
    FileMigratorCounts &c = state.fileMigrator;
    JobStatusRecord &r = state.status.record;
    ++c.FilesToTransfer;
    if (event == DebugEvent::Skipped)
        ++r.SkippedCount;
    else if (event == DebugEvent::UpToDate)
        ++r.DuplicateCount;
    std::string folder = folderOfObject(state, object);
    bool added = false;
    FolderTallyEntry *entry = c.folders.findOrAdd(folder, added);
    if (!entry)
        return; // beyond the tally's last folder: counted, not tallied
    ++entry->total;
    if (event == DebugEvent::NeedsTransfer)
        ++entry->awaitingCopy;
    else if (event == DebugEvent::Skipped)
        ++entry->skipped;
    else
        ++entry->upToDate;
    showFolder(state, folder);
}

// A file copied or moved counts whether or not an earlier line named its
// folder (rclone does not always announce a transfer first); its folder's
// total counts it once, at the announcement or here.
void countCopied(RunnerState &state, const std::string &object) {
    FileMigratorCounts &c = state.fileMigrator;
    ++c.FilesTransferred;
    ++state.status.record.MessageCount;
    std::string folder = folderOfObject(state, object);
    bool added = false;
    FolderTallyEntry *entry = c.folders.findOrAdd(folder, added);
    if (!entry)
        return;
    ++entry->copied;
    if (entry->awaitingCopy > 0)
        --entry->awaitingCopy;
    else
        ++entry->total;
    showFolder(state, folder);
}

void countLine(RunnerState &state, std::string_view line) {
    FileMigratorCounts &c = state.fileMigrator;
    if (startsWithNoCase(line, "panic: runtime error")) {
        c.MigratorCrashed = true;
        RunnerLog(state, "QP Error: file migrator crash detected!");
        state.gFailed = 1;
        return;
    }
    std::unique_ptr<cJSON, CloseJson> root(cJSON_ParseWithLength(line.data(), line.size()));
    if (!root) {
        RunnerLog(state, "Unable to parse json from RC log");
        return;
    }
    std::string level = JsonGetText(root.get(), "level", 250);
    std::string message = JsonGetText(root.get(), "msg", 1000);
    std::string object = JsonGetText(root.get(), "object", 1000);
    countBytes(c, root.get(), line);

    if (equalsNoCase(level, "error")) {
        countError(state, message, object);
    } else if (equalsNoCase(level, "fatal")) {
        RunnerLog(state, "QP Error: fatal error in RC");
        if (findNoCase(message, "Source:") != std::string::npos)
            state.gFailed = 3;
        else if (findNoCase(message, "Target:") != std::string::npos)
            state.gFailed = 4;
        else
            state.gFailed = 1;
    } else if (equalsNoCase(level, "debug")) {
        DebugEvent event = debugEventOf(message);
        if (event != DebugEvent::None)
            countDebug(state, event, object);
    } else if (equalsNoCase(level, "info")) {
        if (startsWithNoCase(message, "copied") || startsWithNoCase(message, "moved"))
            countCopied(state, object);
    }
}

} // namespace

bool MigratorLogFile::open(const std::string &path) {
    close();
    do
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    writerEnded_ = false;
    buffer_.clear();
    start_ = scanned_ = 0;
    return fd_ >= 0;
}

void MigratorLogFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool MigratorLogFile::fill() {
    if (fd_ < 0)
        return false;
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    std::size_t held = buffer_.size();
    buffer_.resize(held + kReadChunk);
    ssize_t got;
    do
        got = ::read(fd_, buffer_.data() + held, kReadChunk);
    while (got < 0 && errno == EINTR);
    buffer_.resize(held + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return got > 0;
}

bool MigratorLogFile::nextLine(std::string_view &line) {
    // Hands on `length` bytes from start_ and passes over `skip` more.
    auto take = [&](std::size_t length, std::size_t skip) {
        line = std::string_view(buffer_).substr(start_, length);
        start_ += length + skip;
    };
    auto dropCarriageReturn = [&] {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    };
    for (;;) {
        std::size_t held = buffer_.size() - start_;
        std::size_t end = buffer_.find('\n', start_ + scanned_);
        if (end != std::string::npos) {
            std::size_t length = end - start_;
            if (length > kMaxMigratorLogLine) {
                take(kMaxMigratorLogLine, 0);
                scanned_ = length - kMaxMigratorLogLine;
                return true;
            }
            take(length, 1);
            scanned_ = 0;
            dropCarriageReturn();
            return true;
        }
        if (held >= kMaxMigratorLogLine) {
            take(kMaxMigratorLogLine, 0);
            scanned_ = held - kMaxMigratorLogLine;
            return true;
        }
        scanned_ = held;
        if (fill())
            continue;
        if (!writerEnded_ || held == 0)
            return false;
        take(held, 0);
        scanned_ = 0;
        dropCarriageReturn();
        return true;
    }
}

void ReadMigratorLog(RunnerState &state, MigratorLogFile &log) {
    FileMigratorCounts &c = state.fileMigrator;
    if (c.MigratorCrashed)
        return;
    platform::Clock &clock = platform::clock();
    std::uint64_t lastStatusWrite = clock.monotonicMilliseconds();
    int linesUntilCheck = 0;
    for (;;) {
        std::uint64_t now = clock.monotonicMilliseconds();
        if (now - lastStatusWrite >= kStatusWriteMilliseconds) {
            (void)WriteSlot(state);
            lastStatusWrite = now;
        }
        if (linesUntilCheck-- == 0) {
            checkTerminateRequest(state);
            linesUntilCheck = kLinesBetweenTerminateChecks - 1;
        }
        std::string_view line;
        if (c.TerminateRequested || !log.nextLine(line))
            return;
        countLine(state, line);
        if (c.MigratorCrashed)
            return;
    }
}

} // namespace qp::runner
