// Unix-domain sockets. The console's monitor window is a bound
// datagram socket in the data folder named after the window's title; the
// runner connects to it at start and sends it one datagram per progress
// record. The receiving end is here too, so tests (and any local monitor)
// can play the console. The console daemon's status socket is a listening
// packet socket (SOCK_SEQPACKET): one console connects and reads one record
// per packet; the client end is here for tests and local consoles.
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

// A listening packet socket bound at a path, serving one reader at a time.
class UnixPacketListener {
public:
    // Binds and listens at `path` (a socket file of an earlier run is
    // replaced; any other file is not), for the owner only.
    static Result<std::unique_ptr<UnixPacketListener>> listen(const std::string &path);
    // Closes the reader's connection and the socket, and removes the path.
    ~UnixPacketListener();
    UnixPacketListener(const UnixPacketListener &) = delete;
    UnixPacketListener &operator=(const UnixPacketListener &) = delete;

    // Takes a reader that waits to connect, without waiting, when none is
    // connected. Whether a reader is connected then.
    bool acceptWaiting();
    // Sends one packet to the connected reader, waiting at most
    // `timeoutMilliseconds` while its queue is full. Fails with EPIPE when
    // the reader has gone (its connection is then closed), ENOTCONN when
    // none is connected, EAGAIN when its queue stayed full.
    Status send(const void *data, std::size_t size, int timeoutMilliseconds);

private:
    UnixPacketListener(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    int descriptor_;
    int reader_ = -1;
    std::string path_;
};

// The reading end of a packet socket.
class UnixPacketClient {
public:
    static Result<std::unique_ptr<UnixPacketClient>> connect(const std::string &path);
    ~UnixPacketClient();
    UnixPacketClient(const UnixPacketClient &) = delete;
    UnixPacketClient &operator=(const UnixPacketClient &) = delete;
    // The next packet, whole, waiting at most `timeoutMilliseconds`; an
    // empty packet when the listener closed the connection.
    Result<std::vector<unsigned char>> receive(int timeoutMilliseconds);

private:
    explicit UnixPacketClient(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

} // namespace qp::platform
