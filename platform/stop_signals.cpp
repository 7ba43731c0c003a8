// SIGTERM and SIGINT as a daemon's stop event, over a self-pipe.
#include "platform/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace qp::platform {

namespace {

// The handler receives nothing but the signal number, so it finds the pipe through this variable;
// -1 means there is no pipe to write to.
volatile std::sig_atomic_t signalWriteEnd = -1;

extern "C" void onStopSignal(int signalNumber) {
    // write() may change errno, and the interrupted code may be just about to read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (signalWriteEnd >= 0)
        (void)!::write(signalWriteEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StopEvent::StopEvent() {
    int ends[2];
    // Non-blocking, so a write to a full pipe returns at once instead of hanging the handler.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readEnd_ = ends[0];
    writeEnd_ = ends[1];
    // Set before the handlers go in, so the first signal already finds the pipe.
    signalWriteEnd = writeEnd_;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

StopEvent::~StopEvent() {
    // An event whose signals a later one took over leaves the handlers alone. Otherwise the
    // default actions return before the pipe closes.
    if (signalWriteEnd == writeEnd_) {
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        signalWriteEnd = -1;
    }
    if (readEnd_ >= 0)
        ::close(readEnd_);
    if (writeEnd_ >= 0)
        ::close(writeEnd_);
}

std::optional<int> StopEvent::wait(int timeoutMilliseconds) {
    if (received_ || readEnd_ < 0)
        return received_;
    pollfd entry{readEnd_, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeoutMilliseconds);
        if (ready > 0) {
            unsigned char byte = 0;
            // One byte is taken, and the check at the top keeps that first signal as the answer of
            // later waits.
            if (::read(readEnd_, &byte, 1) == 1)
                received_ = byte;
            return received_;
        }
        if (ready == 0 || errno != EINTR)
            return received_;
    }
}

void StopEvent::signal(int signalNumber) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (writeEnd_ >= 0)
        (void)!::write(writeEnd_, &byte, 1);
}

void ignoreFileSizeLimitSignal() { (void)std::signal(SIGXFSZ, SIG_IGN); }

const char *signalName(int signalNumber) {
    switch (signalNumber) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "a signal";
    }
}

} // namespace qp::platform
