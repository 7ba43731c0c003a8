// Unix-domain datagram sockets. The console's monitor window is a bound
// datagram socket in the data folder named after the window's title; the
// runner connects to it at start and sends it one datagram per progress
// record. The receiving end is here too, so tests (and any local monitor)
// can play the console.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace qp::platform {

// The longest socket path the kernel takes (its address field holds 108
// bytes with the terminating NUL).
inline constexpr std::size_t kMaxSocketPathLength = 107;

// One end that sends datagrams to one fixed peer.
class DatagramSender {
public:
    virtual ~DatagramSender() = default;
    // Sends the bytes as one datagram, waiting while the peer's queue is
    // full. Fails with the system's reason (the peer has gone, ...).
    virtual Status send(const void *data, std::size_t size) = 0;
};

// A datagram socket connected to the socket bound at a path.
class UnixDatagramSender : public DatagramSender {
public:
    // Connects to the socket at `path`. Fails when the path is too long,
    // names no socket, or nobody has it bound ("connection refused").
    static Result<std::unique_ptr<UnixDatagramSender>> connect(const std::string &path);
    ~UnixDatagramSender() override;
    UnixDatagramSender(const UnixDatagramSender &) = delete;
    UnixDatagramSender &operator=(const UnixDatagramSender &) = delete;

    Status send(const void *data, std::size_t size) override;

private:
    explicit UnixDatagramSender(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

// A datagram socket bound at a path: the receiving end.
class UnixDatagramReceiver {
public:
    // Binds a new socket at `path` (a socket file left there by an earlier
    // run is replaced; any other file is not). Fails with the reason.
    static Result<std::unique_ptr<UnixDatagramReceiver>> bind(const std::string &path);
    // Closes the socket and removes its path.
    ~UnixDatagramReceiver();
    UnixDatagramReceiver(const UnixDatagramReceiver &) = delete;
    UnixDatagramReceiver &operator=(const UnixDatagramReceiver &) = delete;

    // The next datagram, whole, waiting at most `timeoutMilliseconds`.
    // Fails on time-out ("no datagram within ...") or a socket error.
    Result<std::vector<unsigned char>> receive(int timeoutMilliseconds);

private:
    UnixDatagramReceiver(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    int descriptor_;
    std::string path_;
};

// Test double: keeps every datagram it is given; `fail` makes each send
// fail as a peer that has gone away would.
class RecordingDatagramSender : public DatagramSender {
public:
    Status send(const void *data, std::size_t size) override;

    std::vector<std::vector<unsigned char>> sent;
    bool fail = false;
};

} // namespace qp::platform
