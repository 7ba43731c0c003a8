// Following the file-sync program's JSON log while it runs: the log file
// stays open and each read takes only the lines written since the one
// before; every line is counted into the job's FileMigratorCounts, its
// FolderTally and the status record.
//
// The log holds one JSON object per line, with the keys "level", "msg",
// "object" (the file's path, folders separated by "/"), "size" (bytes) and
// "stats" (an object with "bytes", "speed", "listed", "totalTransfers" and
// "transfers"). A line that begins with "panic: runtime error" is the
// program's crash.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/runner_state.h"

namespace qp::runner {

// Longest piece of a line handed on at once: a longer line comes in pieces.
inline constexpr std::size_t kMaxMigratorLogLine = 100'000;

// The open log, read incrementally. Only complete lines are handed on while
// the program may still be writing: a line whose end has not been written
// yet waits for the next read, so it is never taken for two broken lines.
class MigratorLogFile {
public:
    MigratorLogFile() = default;
    MigratorLogFile(const MigratorLogFile &) = delete;
    MigratorLogFile &operator=(const MigratorLogFile &) = delete;
    ~MigratorLogFile() { close(); }

    // Opens the log for reading from its beginning. False when it cannot be
    // opened (errno says why).
    bool open(const std::string &path);
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // The writer has ended: from now on a last line without its line end is
    // handed on as well.
    void markWriterEnded() { writerEnded_ = true; }

    // The next line available now, without its line end (LF, CR LF), or a
    // kMaxMigratorLogLine-byte piece of a longer one. False when nothing
    // more can be read now; a later call goes on from the same place. The
    // view lives until the next call.
    bool nextLine(std::string_view &line);

private:
    bool fill();

    int fd_ = -1;
    bool writerEnded_ = false;
    std::string buffer_; // bytes read and not yet handed on, from start_
    std::size_t start_ = 0;
    std::size_t scanned_ = 0; // bytes from start_ known to hold no line end
};

// `ReadMigratorLog`: reads every line of the open log that is available now
// and returns; the next call goes on from the same place. Per line: a panic
// line sets MigratorCrashed, logs "QP Error: file migrator crash
// detected!", sets gFailed to 1 and ends the reading for good; a line that
// is no JSON logs "Unable to parse json from RC log"; otherwise the level
// and message decide what it counts (allowed and unexpected errors, fatal
// errors with gFailed 3, 4 or 1, files to transfer, skipped, up to date,
// copied or moved), "size" and the stats give the kilobytes, and every
// event that reaches a folder's tally writes the status record at once.
// The job's terminate request file, when it appears, sets
// TerminateRequested and is deleted; reading stops there. The status record
// is also written when one call has read for 120 seconds.
void ReadMigratorLog(RunnerState &state, MigratorLogFile &log);

} // namespace qp::runner
