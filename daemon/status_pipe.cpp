// The status pipe: the record built field by field and written whole.
#include "daemon/status_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_log.h"
#include "platform/unix_socket.h"

namespace qp::daemon {

namespace {

// Turns the runner's status record into the larger record the console reads and delivers it
// through a listening socket or an append-only file. OpenStatusPipe chooses one of the two from
// the logToPipe setting, and SendPipeStatus converts, logs and writes each record to whichever is
// open. Both records are handled as bytes at fixed offsets with integers lowest byte first, so
// neither depends on struct padding or the machine's byte order. The open ends live in one static
// StatusPipe, not in the DaemonLoopState that is passed in.
std::int32_t int32At(const std::uint8_t *bytes, std::size_t at) {
    const std::uint32_t value = std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
                                std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
    return static_cast<std::int32_t>(value);
}

float float32At(const std::uint8_t *bytes, std::size_t at) {
    // The bits are taken over unchanged through memcpy; a cast would convert the number instead.
    const std::uint32_t value = static_cast<std::uint32_t>(int32At(bytes, at));
    float result = 0;
    std::memcpy(&result, &value, sizeof result);
    return result;
}

void putInt32(std::uint8_t *bytes, std::size_t at, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    // Lowest byte first, matching int32At: 300 is stored as 44, 1, 0, 0.
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void putFloat32(std::uint8_t *bytes, std::size_t at, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putInt32(bytes, at, static_cast<std::int32_t>(bits));
}

// A text field of `width` bytes: up to its first NUL, at most width - 1.
std::string textAt(const std::uint8_t *bytes, std::size_t at, std::size_t width) {
    const char *start = reinterpret_cast<const char *>(bytes + at);
    return std::string(start, strnlen(start, width - 1));
}

// Writes no NUL itself: the text stops at width - 1 bytes and relies on the field having been
// zeroed before, as pipeStatusRecordOf does.
void putText(std::uint8_t *bytes, std::size_t at, std::size_t width, const std::string &text) {
    std::memcpy(bytes + at, text.data(), std::min(text.size(), width - 1));
}

// A data rate as a whole number, truncated; out of range and NaN give 0.
std::int32_t wholeRate(float rate) {
    // Converting a float outside the int32 range is undefined in C++, hence the test before the
    // cast. As a float 2147483647 rounds up to 2147483648, so the comparison must be >=. A rate of
    // 12.9 gives 12.
    if (!std::isfinite(rate) || rate >= 2147483647.0f || rate <= -2147483648.0f)
        return 0;
    return static_cast<std::int32_t>(rate);
}

// How long a write waits while the console's queue is full.
constexpr int kConsoleWriteWait = 1000;

// At most one of the two members is open at a time, because opening closes both first.
struct StatusPipe {
    int file = -1; // pipe.dat, or -1
    std::unique_ptr<platform::UnixPacketListener> socket;
};

StatusPipe &statusPipe() {
    static StatusPipe pipe;
    return pipe;
}

} // namespace

// Reads `s` up to byte 403 without a length check, so the caller must pass at least 404 bytes. The
// record starts zeroed, which ends the text fields and clears the unused rest of them. The folder
// text grows from a field of 256 bytes to one of 512, the host name from 64 to 512.
PipeStatusBytes pipeStatusRecordOf(const std::uint8_t *s) {
    PipeStatusBytes p{};
    std::uint8_t *r = p.data();
    putText(r, 0, 512, textAt(s, 0, 256));
    putText(r, 512, 512, textAt(s, 328, 64));
    putInt32(r, 1024, int32At(s, 320));              // JobId
    putInt32(r, 1028, int32At(s, 256));              // TotalFolders
    putInt32(r, 1032, int32At(s, 276));              // pid
    // The source record supplies no value for this field or for Stalled; both are always sent as
    // 0.
    putInt32(r, 1036, 0);                            // Completed
    putInt32(r, 1040, int32At(s, 260));              // FolderCount
    putInt32(r, 1044, int32At(s, 264));              // MailboxMessageCount
    putInt32(r, 1048, int32At(s, 268));              // MessageCount
    putInt32(r, 1052, int32At(s, 272));              // AttachmentCount
    putInt32(r, 1056, int32At(s, 280));              // MessageSkippedCount
    putInt32(r, 1060, int32At(s, 284));              // MessageDuplicateCount
    putInt32(r, 1064, int32At(s, 288));              // MessageFilteredCount
    putInt32(r, 1068, wholeRate(float32At(s, 292))); // DataRate
    putInt32(r, 1072, int32At(s, 296));              // Action
    putInt32(r, 1076, 0);                            // Stalled
    putInt32(r, 1080, int32At(s, 392));              // write time, low part
    putInt32(r, 1084, int32At(s, 396));              // write time, high part
    // The runner counts kilobytes as an int32; the record carries a float32.
    putFloat32(r, 1088, static_cast<float>(int32At(s, 316)));
    putInt32(r, 1092, int32At(s, 324)); // CPU
    // These four bytes are passed on as they are, without reading a number from them.
    std::memcpy(r + 1096, s + 400, 4);
    return p;
}

void OpenStatusPipe(DaemonLoopState &state) {
    StatusPipe &pipe = statusPipe();
    // Closing first makes a repeated call a clean switch, also when logToPipe has changed in
    // between.
    CloseStatusPipe(state);
    if (state.config.settings.logToPipe) {
        const std::string path = daemonFolders().data + kStatusSocketName;
        auto listening = platform::UnixPacketListener::listen(path);
        if (!listening) {
            DaemonLog("Unable to create pipe %s: %s", path.c_str(), listening.message().c_str());
            return;
        }
        pipe.socket = std::move(listening.value());
        DaemonLog("Created pipe %s", path.c_str());
        return;
    }
    const std::string path = daemonFolders().data + kStatusPipeFileName;
    // Records from earlier runs are kept, since the file is opened for appending and not
    // truncated. A new file is readable and writable by its owner only.
    pipe.file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (pipe.file < 0) {
        DaemonLog("Unable to open data pipe %s: %s", path.c_str(), std::strerror(errno));
        return;
    }
    DaemonLog("Created pipe file %s", path.c_str());
}

void CloseStatusPipe(DaemonLoopState &) {
    StatusPipe &pipe = statusPipe();
    if (pipe.file >= 0)
        ::close(pipe.file);
    // Marks the descriptor as gone, so a second call does not close a number the system may have
    // given out again.
    pipe.file = -1;
    pipe.socket.reset();
}

namespace {

// Appends the record whole; a write that cannot finish is taken back, so
// the file holds whole records only.
bool appendWhole(int file, const PipeStatusBytes &record, int &error) {
    // The size before the first byte is the point to return to if the record cannot be finished.
    struct stat before {};
    if (::fstat(file, &before) != 0) {
        error = errno;
        return false;
    }
    std::size_t done = 0;
    while (done < record.size()) {
        const ssize_t wrote = ::write(file, record.data() + done, record.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk. The error is
            // saved before ftruncate can change errno.
            error = wrote < 0 ? errno : ENOSPC;
            // If 500 bytes of a record went into a file of 2200, it is cut back to 2200. This
            // holds only while nobody else appends to the file in between.
            if (done > 0 && ::ftruncate(file, before.st_size) != 0)
                DaemonLog("Cannot take back a partial record in pipe.dat: %s", std::strerror(errno));
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

} // namespace

void SendPipeStatus(DaemonLoopState &, const std::uint8_t *statusRecord) {
    const PipeStatusBytes record = pipeStatusRecordOf(statusRecord);
    const std::uint8_t *r = record.data();
    // The values are read back from the finished record, so the log shows what is sent. TotalKB is
    // the exception: the record holds it as a float, so the integer comes from the source.
    DaemonLog("Sending to pipe: JobId=%d, CurrentFolder=%s, HostName=%s, Completed=%d, pid=%d, TotalFolders=%d, "
              "FolderCount=%d, Action=%d, Stalled=%d, MailboxMessageCount=%d, MessageCount=%d, "
              "MessageSkippedCount=%d, MessageDuplicateCount=%d, MessageFilteredCount=%d, AttachmentCount=%d, "
              "DataRate=%d, TotalKB=%d",
              int32At(r, 1024), textAt(r, 0, 512).c_str(), textAt(r, 512, 512).c_str(), int32At(r, 1036),
              int32At(r, 1032), int32At(r, 1028), int32At(r, 1040), int32At(r, 1072), int32At(r, 1076),
              int32At(r, 1044), int32At(r, 1048), int32At(r, 1056), int32At(r, 1060), int32At(r, 1064),
              int32At(r, 1052), int32At(r, 1068), int32At(statusRecord, 316));
    StatusPipe &pipe = statusPipe();
    if (pipe.socket) {
        // Waiting connections are taken in only here, just before a record goes out, so one that
        // has arrived since the last record is picked up now.
        pipe.socket->acceptWaiting();
        const Status sent = pipe.socket->send(record.data(), record.size(), kConsoleWriteWait);
        if (sent.code() == EPIPE)
            DaemonLog("Console was shut down, re-opening pipe");
        else if (!sent)
            DaemonLog("Error %d writing to pipe", sent.code());
        return;
    }
    if (pipe.file < 0) {
        // Neither end is open, so no system call has set an error; EBADF is given as the number to
        // log.
        DaemonLog("Error %d writing to pipe", EBADF);
        return;
    }
    int error = 0;
    if (!appendWhole(pipe.file, record, error))
        DaemonLog("Error %d writing to pipe", error);
}

} // namespace qp::daemon
