// TCP client connections over non-blocking sockets and poll().
#include "platform/tcp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/environment.h"

namespace qp::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never below 0.
int remainingMilliseconds(SteadyClock::time_point deadline) {
    // The cast drops fractions, so with 0.9 ms left this gives 0 and poll() only checks the socket
    // without waiting.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Each transfer fixes its deadline once, so its retries share one time budget. A negative timeout
// counts as 0 here, not as poll()'s "without end".
SteadyClock::time_point deadlineIn(int timeoutMilliseconds) {
    return SteadyClock::now() + std::chrono::milliseconds(timeoutMilliseconds < 0 ? 0 : timeoutMilliseconds);
}

// Waits for `events` on the socket until the deadline: true when it came
// (or the socket is in error, which the next call reports), false on time.
bool waitFor(int descriptor, short events, SteadyClock::time_point deadline) {
    // A signal may interrupt poll(). The time left is worked out again for each round: of 1000 ms,
    // a signal after 300 ms leaves 700 for the next poll().
    for (;;) {
        pollfd entry{descriptor, events, 0};
        int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

// Owns the descriptor and closes it in the destructor, hence no copies. The descriptor must be
// non-blocking: both transfers count on EAGAIN to reach waitFor(), where the deadline is kept.
class SocketConnection : public TcpConnection {
public:
    explicit SocketConnection(int descriptor) : descriptor_(descriptor) {}
    ~SocketConnection() override { ::close(descriptor_); }
    SocketConnection(const SocketConnection &) = delete;
    SocketConnection &operator=(const SocketConnection &) = delete;

    TransferResult receive(void *buffer, std::size_t size, int timeoutMilliseconds) override {
        const auto deadline = deadlineIn(timeoutMilliseconds);
        TransferResult result;
        for (;;) {
            // Reads before it waits, so data that has already arrived is returned even with a
            // timeout of 0. A result of 0 is taken as the peer's end of stream, so `size` needs to
            // be above 0.
            ssize_t got = ::recv(descriptor_, buffer, size, 0);
            if (got > 0) {
                result.bytes = static_cast<std::size_t>(got);
                return result;
            }
            if (got == 0) {
                result.state = TransferState::Closed;
                return result;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                result.state = TransferState::Failed;
                result.error = errno;
                return result;
            }
            // Nothing has arrived yet. After a successful wait the loop calls recv() again, which
            // also brings out the errno of a socket in error.
            ++result.waits;
            if (!waitFor(descriptor_, POLLIN, deadline)) {
                result.state = TransferState::TimedOut;
                return result;
            }
        }
    }

    TransferResult sendAll(const void *data, std::size_t size, int timeoutMilliseconds) override {
        const auto deadline = deadlineIn(timeoutMilliseconds);
        const char *bytes = static_cast<const char *>(data);
        TransferResult result;
        // send() may take part of the data. If it takes 6000 of 10000 bytes, the next round starts
        // at offset 6000 with 4000 left. With a size of 0 the loop does not run and the result is
        // Done.
        while (result.bytes < size) {
            // MSG_NOSIGNAL turns a write to a connection the peer has closed into EPIPE, reported
            // as Failed, instead of a SIGPIPE that would end the process by default.
            ssize_t sent = ::send(descriptor_, bytes + result.bytes, size - result.bytes, MSG_NOSIGNAL);
            if (sent > 0) {
                result.bytes += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                result.state = TransferState::Failed;
                result.error = errno;
                return result;
            }
            // The socket's send buffer is full. `bytes` keeps its count on a timeout, so the
            // caller knows how much went out.
            ++result.waits;
            if (!waitFor(descriptor_, POLLOUT, deadline)) {
                result.state = TransferState::TimedOut;
                return result;
            }
        }
        return result;
    }

    int descriptor() const override { return descriptor_; }

private:
    int descriptor_;
};

// Leaves `connection` empty, which together with `failure` marks the attempt as failed.
ConnectResult connectFailure(ConnectFailure failure, int error, std::string reason) {
    ConnectResult result;
    result.failure = failure;
    result.error = error;
    result.reason = std::move(reason);
    return result;
}

// The IPv4 address of a dotted address or a name.
bool resolveHost(const std::string &host, in_addr &address, int &error, std::string &reason) {
    // A dotted address is used as it is, without asking the resolver.
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // `error` gets a resolver code here, not an errno, so its text comes from gai_strerror().
    error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (error != 0 || !found) {
        reason = error != 0 ? ::gai_strerror(error) : "no address";
        return false;
    }
    // Takes the first address of the list. It is copied out before the list is freed.
    address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

// Accepts 1 to 65535 in plain digits, without sign or blanks. The limit of five characters keeps
// atoi() from overflowing: at most it sees 99999, which the range check refuses.
bool parsePort(const std::string &text, int &port) {
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    port = std::atoi(text.c_str());
    return port > 0 && port < 65536;
}

TcpNetwork *replacementNetwork = nullptr;

} // namespace

// Splits the variable at commas. "143=40123,993=40124" has its comma at index 9, so the first
// entry is "143=40123" and the next one starts at 10. An unset variable gives an empty list.
std::vector<std::pair<int, int>> portMapEntries() {
    std::vector<std::pair<int, int>> entries;
    const std::string map = environmentVariable("QP_PORT_MAP").value_or("");
    std::size_t start = 0;
    while (start < map.size()) {
        std::size_t end = map.find(',', start);
        if (end == std::string::npos)
            end = map.size();
        const std::string entry = map.substr(start, end - start);
        const std::size_t equals = entry.find('=');
        int from = 0, to = 0;
        // Both sides must be whole port numbers. In "1=2=3" the right side is "2=3", which
        // parsePort() refuses, so the entry is dropped and the loop goes on.
        if (equals != std::string::npos && parsePort(entry.substr(0, equals), from) &&
            parsePort(entry.substr(equals + 1), to))
            entries.emplace_back(from, to);
        // For the last entry this lands one past the end of the text, which ends the loop.
        start = end + 1;
    }
    return entries;
}

int mappedPort(int port) {
    // When a port is listed twice, the first entry wins. The result is not mapped again, so
    // "1=2,2=3" sends port 1 to 2.
    for (const auto &[from, to] : portMapEntries())
        if (from == port)
            return to;
    return port;
}

ConnectResult SystemTcpNetwork::connect(const std::string &host, int port, int timeoutMilliseconds) {
    in_addr address{};
    int error = 0;
    std::string reason;
    if (!resolveHost(host, address, error, reason))
        return connectFailure(ConnectFailure::HostNotFound, error, reason);
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return connectFailure(ConnectFailure::NoSocket, errno, std::strerror(errno));
    // Takes over the descriptor before connect(), so each failure return below closes it.
    auto connection = std::make_unique<SocketConnection>(descriptor);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(mappedPort(port)));
    target.sin_addr = address;
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&target), sizeof target) != 0) {
        // A non-blocking connect() normally reports EINPROGRESS and finishes in the background;
        // other codes are final.
        if (errno != EINPROGRESS)
            return connectFailure(ConnectFailure::Refused, errno, std::strerror(errno));
        if (!waitFor(descriptor, POLLOUT, deadlineIn(timeoutMilliseconds)))
            return connectFailure(ConnectFailure::Refused, ETIMEDOUT, std::strerror(ETIMEDOUT));
        // The socket turns writable when the attempt ends, whether it worked or not. SO_ERROR
        // tells which: 0 for connected, otherwise the errno of the failure.
        int status = 0;
        socklen_t length = sizeof status;
        if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &status, &length) != 0)
            status = errno;
        if (status != 0)
            return connectFailure(ConnectFailure::Refused, status, std::strerror(status));
    }
    // Command lines are small and answered one at a time: send them at once.
    int on = 1;
    (void)::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ConnectResult result;
    result.connection = std::move(connection);
    return result;
}

namespace {

// Plays the peer from its own copy of the script. The record is shared with the network, so a test
// can still read what was sent after the connection is gone.
class ScriptedConnection : public TcpConnection {
public:
    ScriptedConnection(ScriptedTcpNetwork::Script script, std::shared_ptr<ScriptedTcpNetwork::Record> record)
        : script_(std::move(script)), record_(std::move(record)) {}

    TransferResult receive(void *buffer, std::size_t size, int) override {
        TransferResult result;
        // With the chunks used up, the script decides between a closed peer and a timeout. The
        // timeout is reported at once, without waiting.
        if (next_ >= script_.chunks.size()) {
            result.state = script_.closeAfterChunks ? TransferState::Closed : TransferState::TimedOut;
            return result;
        }
        std::string &chunk = script_.chunks[next_];
        // A chunk larger than the buffer is handed out in parts: "hello" with a size of 2 arrives
        // as "he", "ll" and "o". Two chunks are never joined in one receive.
        result.bytes = std::min(size, chunk.size());
        std::memcpy(buffer, chunk.data(), result.bytes);
        chunk.erase(0, result.bytes);
        if (chunk.empty())
            ++next_;
        return result;
    }

    TransferResult sendAll(const void *data, std::size_t size, int) override {
        TransferResult result;
        const char *bytes = static_cast<const char *>(data);
        while (result.bytes < size) {
            // `steps_` runs on across calls, so the stall counts steps of the whole connection.
            // With a limit of 4 and a stall after 2 steps, sending 10 bytes records 8 and then
            // times out.
            if (script_.sendStepsBeforeStall >= 0 && steps_ >= script_.sendStepsBeforeStall) {
                result.state = TransferState::TimedOut;
                return result;
            }
            std::size_t step = size - result.bytes;
            if (script_.sendLimit != 0 && step > script_.sendLimit)
                step = script_.sendLimit;
            record_->sent.append(bytes + result.bytes, step);
            result.bytes += step;
            ++steps_;
        }
        return result;
    }

    int descriptor() const override { return -1; }

private:
    ScriptedTcpNetwork::Script script_;
    std::shared_ptr<ScriptedTcpNetwork::Record> record_;
    std::size_t next_ = 0;
    int steps_ = 0;
};

} // namespace

// Failures are decided before a script is taken, so a refused attempt leaves the queue as it was.
// Without a script left the connection is refused. The port is recorded as given, without the
// QP_PORT_MAP mapping.
ConnectResult ScriptedTcpNetwork::connect(const std::string &host, int port, int) {
    if (unknownHosts.count(host))
        return connectFailure(ConnectFailure::HostNotFound, EAI_NONAME, "Name or service not known");
    if (refusedPorts.count(port) || scripts_.empty())
        return connectFailure(ConnectFailure::Refused, ECONNREFUSED, std::strerror(ECONNREFUSED));
    auto record = std::make_shared<Record>();
    record->host = host;
    record->port = port;
    records_.push_back(record);
    ConnectResult result;
    result.connection = std::make_unique<ScriptedConnection>(std::move(scripts_.front()), record);
    scripts_.pop_front();
    return result;
}

TcpNetwork &tcpNetwork() {
    static SystemTcpNetwork system;
    return replacementNetwork ? *replacementNetwork : system;
}

void setTcpNetwork(TcpNetwork *replacement) { replacementNetwork = replacement; }

} // namespace qp::platform
