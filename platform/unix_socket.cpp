// Unix-domain sockets: datagrams connect and send, bind and receive;
// packet sockets listen and send, connect and receive.
#include "platform/unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qp::platform {

namespace {

std::string reason(int error) { return std::strerror(error); }

// The socket address of `path`; false when the path does not fit.
bool socketAddress(const std::string &path, sockaddr_un &address) {
    // An embedded NUL is refused because the system would take the path as ending there and use
    // another name than the one given.
    if (path.empty() || path.size() > kMaxSocketPathLength || path.find('\0') != std::string::npos)
        return false;
    // The zeros after the copied path end it for the system, so kMaxSocketPathLength has to stay
    // below the size of sun_path.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Gives a plain Status, which the connect, bind and listen functions return as their own Result
// types; ENAMETOOLONG is the code for an empty path too.
Status pathTooLong(const std::string &path) {
    return Status::failure("socket path " + path + " is empty or longer than " + std::to_string(kMaxSocketPathLength) +
                               " bytes",
                           ENAMETOOLONG);
}

} // namespace

// Connecting a datagram socket only fixes its destination, so send() needs no address. It fails
// here already when no socket is bound at the path, so the receiver has to exist first.
Result<std::unique_ptr<UnixDatagramSender>> UnixDatagramSender::connect(const std::string &path) {
    sockaddr_un address;
    if (!socketAddress(path, address))
        return pathTooLong(path);
    int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return Result<std::unique_ptr<UnixDatagramSender>>::failure("cannot create a socket: " + reason(errno), errno);
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Saved first because close() may overwrite errno, and both the message and the code need
        // the connect error.
        int error = errno;
        ::close(descriptor);
        return Result<std::unique_ptr<UnixDatagramSender>>::failure(
            "cannot connect to socket " + path + ": " + reason(error), error);
    }
    return std::unique_ptr<UnixDatagramSender>(new UnixDatagramSender(descriptor));
}

// Closes the descriptor only; the socket file belongs to the receiver that bound it.
UnixDatagramSender::~UnixDatagramSender() { ::close(descriptor_); }

// Repeats the call only when a signal interrupted it. The socket is a blocking one, so a full
// receiver queue holds the caller here with no time limit. MSG_NOSIGNAL turns a broken connection
// into an error return where SIGPIPE would end the process.
Status UnixDatagramSender::send(const void *data, std::size_t size) {
    for (;;) {
        ssize_t sent = ::send(descriptor_, data, size, MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<std::size_t>(sent) == size
                       ? Status::success()
                       : Status::failure("datagram cut to " + std::to_string(sent) + " bytes");
        if (errno != EINTR)
            return Status::failure("cannot send a datagram: " + reason(errno), errno);
    }
}

Result<std::unique_ptr<UnixDatagramReceiver>> UnixDatagramReceiver::bind(const std::string &path) {
    using R = Result<std::unique_ptr<UnixDatagramReceiver>>;
    sockaddr_un address;
    if (!socketAddress(path, address))
        return pathTooLong(path);
    // A socket file of an earlier run would make bind fail; remove only that.
    struct stat existing;
    // lstat does not follow links, so a symbolic link at the path counts as another file and is
    // refused, even if it leads to a socket.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return R::failure("cannot bind socket " + path + ": another file has that name", EEXIST);
        ::unlink(path.c_str());
    }
    int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return R::failure("cannot create a socket: " + reason(errno), errno);
    if (::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(descriptor);
        return R::failure("cannot bind socket " + path + ": " + reason(error), error);
    }
    // From here the object owns both the descriptor and the socket file, and its destructor gives
    // up both.
    return std::unique_ptr<UnixDatagramReceiver>(new UnixDatagramReceiver(descriptor, path));
}

// Closing a bound socket leaves its file behind, so the file is removed separately.
UnixDatagramReceiver::~UnixDatagramReceiver() {
    ::close(descriptor_);
    ::unlink(path_.c_str());
}

// Waits for one datagram and returns it whole. A timeout of 0 only looks, a negative one waits
// without limit, and a wait broken by a signal starts again with the full timeout.
Result<std::vector<unsigned char>> UnixDatagramReceiver::receive(int timeoutMilliseconds) {
    using R = Result<std::vector<unsigned char>>;
    pollfd wait{descriptor_, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&wait, 1, timeoutMilliseconds);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return R::failure("cannot wait for a datagram: " + reason(errno), errno);
    if (ready == 0)
        return R::failure("no datagram within " + std::to_string(timeoutMilliseconds) + " ms", ETIMEDOUT);
    // The datagram's whole length, then the datagram itself.
    ssize_t length = ::recv(descriptor_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
    if (length < 0)
        return R::failure("cannot receive a datagram: " + reason(errno), errno);
    // The peek left the datagram queued and gave its real length despite the empty buffer: for 300
    // bytes it returns 300, and the second recv takes those 300 into a buffer that fits. A
    // datagram of length 0 gives an empty vector, which is a success.
    std::vector<unsigned char> datagram(static_cast<std::size_t>(length));
    ssize_t got = ::recv(descriptor_, datagram.data(), datagram.size(), 0);
    if (got < 0)
        return R::failure("cannot receive a datagram: " + reason(errno), errno);
    datagram.resize(static_cast<std::size_t>(got));
    return datagram;
}

// Keeps a copy of each datagram in place of sending it. With `fail` set it reports a refused
// connection and records nothing.
Status RecordingDatagramSender::send(const void *data, std::size_t size) {
    if (fail)
        return Status::failure("cannot send a datagram: Connection refused", ECONNREFUSED);
    const auto *bytes = static_cast<const unsigned char *>(data);
    sent.emplace_back(bytes, bytes + size);
    return Status::success();
}

Result<std::unique_ptr<UnixPacketListener>> UnixPacketListener::listen(const std::string &path) {
    using R = Result<std::unique_ptr<UnixPacketListener>>;
    sockaddr_un address;
    if (!socketAddress(path, address))
        return pathTooLong(path);
    struct stat existing;
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode))
            return R::failure("cannot bind socket " + path + ": another file has that name", EEXIST);
        ::unlink(path.c_str());
    }
    // Non-blocking so that acceptWaiting() returns at once when nobody is connecting.
    // SOCK_SEQPACKET has connections like a stream but keeps the packet boundaries.
    int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return R::failure("cannot create a socket: " + reason(errno), errno);
    // bind creates the socket file under the umask, so 0077 leaves access to the owner alone from
    // the first moment. The mask applies to the whole process and is therefore put back right
    // after bind.
    const mode_t before = ::umask(0077);
    const int bound = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    const int bindError = errno;
    ::umask(before);
    if (bound != 0 || ::listen(descriptor, 4) != 0) {
        // listen is not called when bind failed, so errno belongs to listen only if bind
        // succeeded.
        int error = bound != 0 ? bindError : errno;
        ::close(descriptor);
        return R::failure("cannot listen on socket " + path + ": " + reason(error), error);
    }
    return std::unique_ptr<UnixPacketListener>(new UnixPacketListener(descriptor, path));
}

UnixPacketListener::~UnixPacketListener() {
    if (reader_ >= 0)
        ::close(reader_);
    ::close(descriptor_);
    ::unlink(path_.c_str());
}

// Takes a waiting connection if there is no reader yet, and tells whether there is one now. It
// holds one reader at a time; further clients stay in the listen queue until send() drops the
// current one.
bool UnixPacketListener::acceptWaiting() {
    if (reader_ < 0) {
        int taken;
        do
            taken = ::accept4(descriptor_, nullptr, nullptr, SOCK_CLOEXEC);
        while (taken < 0 && errno == EINTR);
        reader_ = taken;
    }
    return reader_ >= 0;
}

// Sends one packet to the current reader, waiting for queue space at most once. A full queue keeps
// the reader, while any other failure closes it, so that the next acceptWaiting() can take a new
// one.
Status UnixPacketListener::send(const void *data, std::size_t size, int timeoutMilliseconds) {
    if (reader_ < 0)
        return Status::failure("no reader is connected", ENOTCONN);
    for (;;) {
        // MSG_DONTWAIT is needed because the accepted socket does not take over the listener's
        // non-blocking mode.
        const ssize_t sent = ::send(reader_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return Status::success();
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN) {
            pollfd wait{reader_, POLLOUT, 0};
            int ready;
            do
                ready = ::poll(&wait, 1, timeoutMilliseconds);
            while (ready < 0 && errno == EINTR);
            if (ready > 0 && !(wait.revents & (POLLERR | POLLHUP))) {
                // There is room now, so the send is tried again. Should the queue be full once
                // more, the next poll returns at once, and the total wait stays near the caller's
                // timeout.
                timeoutMilliseconds = 0;
                continue;
            }
            if (ready == 0)
                return Status::failure("the reader's queue stayed full", EAGAIN);
        }
        ::close(reader_);
        reader_ = -1;
        // EAGAIN gets here only when the poll failed or showed the connection broken. It becomes
        // EPIPE, as does a reset, so that EAGAIN always means a full queue with the reader still
        // connected.
        const int code = (error == EAGAIN || error == ECONNRESET) ? EPIPE : error;
        return Status::failure("cannot send a packet: " + reason(code), code);
    }
}

// Succeeds once the connection is in the listener's queue, which can be before acceptWaiting()
// takes it.
Result<std::unique_ptr<UnixPacketClient>> UnixPacketClient::connect(const std::string &path) {
    using R = Result<std::unique_ptr<UnixPacketClient>>;
    sockaddr_un address;
    if (!socketAddress(path, address))
        return pathTooLong(path);
    int descriptor = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return R::failure("cannot create a socket: " + reason(errno), errno);
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        int error = errno;
        ::close(descriptor);
        return R::failure("cannot connect to socket " + path + ": " + reason(error), error);
    }
    return std::unique_ptr<UnixPacketClient>(new UnixPacketClient(descriptor));
}

UnixPacketClient::~UnixPacketClient() { ::close(descriptor_); }

// Returns one packet per call, with the same timeout rules as the datagram receiver.
Result<std::vector<unsigned char>> UnixPacketClient::receive(int timeoutMilliseconds) {
    using R = Result<std::vector<unsigned char>>;
    pollfd wait{descriptor_, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&wait, 1, timeoutMilliseconds);
    while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return R::failure("cannot wait for a packet: " + reason(errno), errno);
    if (ready == 0)
        return R::failure("no packet within " + std::to_string(timeoutMilliseconds) + " ms", ETIMEDOUT);
    std::vector<unsigned char> packet(65536);
    const ssize_t got = ::recv(descriptor_, packet.data(), packet.size(), 0);
    if (got < 0)
        return R::failure("cannot receive a packet: " + reason(errno), errno);
    // Cuts the buffer to what arrived: 20 bytes received leave a vector of 20. A recv result of 0,
    // as when the listener has closed the connection, gives an empty vector and no failure.
    packet.resize(static_cast<std::size_t>(got));
    return packet;
}

} // namespace qp::platform
