// TCP client connections to a host and port: connect, send every byte or
// fail at a deadline, receive what has arrived or wait for it until a
// deadline. The waits are poll() on a non-blocking socket, so no call ever
// blocks past its time.
//
// Tests reach servers on free high ports where the job names well-known
// ones (an IMAP server's 143 and 993): the environment variable
// QP_PORT_MAP ("143=40123,993=40124") maps a port to another one for every
// connection the process makes. It is read from the environment, so the
// plug-ins loaded by a runner started from a test see it too.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"

namespace qp::platform {

// How a send or a receive ended.
enum class TransferState {
    Done,     // bytes went or came
    Closed,   // the peer closed the connection (receive only)
    Failed,   // the system refused: `error` holds its errno
    TimedOut, // the deadline passed first
};

struct TransferResult {
    TransferState state = TransferState::Done;
    std::size_t bytes = 0; // bytes received, or sent before the send ended
    int error = 0;         // errno when Failed
    int waits = 0;         // how often the call waited for the socket
};

// One open connection. Closed when the object goes.
class TcpConnection {
public:
    virtual ~TcpConnection() = default;
    // Receives at most `size` bytes: what has arrived, else waits until
    // something arrives, the peer closes, or `timeoutMilliseconds` pass.
    virtual TransferResult receive(void *buffer, std::size_t size, int timeoutMilliseconds) = 0;
    // Sends all `size` bytes, waiting while the peer's window is full; ends
    // early only on an error or when `timeoutMilliseconds` pass, with the
    // count sent so far.
    virtual TransferResult sendAll(const void *data, std::size_t size, int timeoutMilliseconds) = 0;
    // The socket, for a TLS layer on top of it; -1 for a test double.
    virtual int descriptor() const = 0;
};

// Why a connection could not be made.
enum class ConnectFailure {
    None,
    HostNotFound, // the name resolves to no IPv4 address
    NoSocket,     // the system gave no socket
    Refused,      // nothing accepts on the port, or it cannot be reached
};

struct ConnectResult {
    std::unique_ptr<TcpConnection> connection; // set on success
    ConnectFailure failure = ConnectFailure::None;
    int error = 0;      // errno, or the resolver's code
    std::string reason; // the system's words
};

class TcpNetwork {
public:
    virtual ~TcpNetwork() = default;
    // Connects to `host` (a dotted IPv4 address or a name) on `port`, after
    // the QP_PORT_MAP mapping, waiting at most `timeoutMilliseconds`. The
    // connection comes back non-blocking.
    virtual ConnectResult connect(const std::string &host, int port, int timeoutMilliseconds) = 0;
};

class SystemTcpNetwork : public TcpNetwork {
public:
    ConnectResult connect(const std::string &host, int port, int timeoutMilliseconds) override;
};

// The port a connection to `port` really goes to: its QP_PORT_MAP entry, or
// `port` itself. Entries that are not "number=number" are ignored.
int mappedPort(int port);
// Every entry of QP_PORT_MAP, in the order given.
std::vector<std::pair<int, int>> portMapEntries();

// Test double: connections whose peer is a script. Each connection takes
// the next script given to expect(); a port in `refusedPorts` and a host in
// `unknownHosts` fail as the system would.
class ScriptedTcpNetwork : public TcpNetwork {
public:
    struct Script {
        std::vector<std::string> chunks; // what each receive hands out, in turn
        bool closeAfterChunks = false;   // then the peer closes; otherwise a receive times out
        std::size_t sendLimit = 0;       // most bytes one send step takes (0: all)
        int sendStepsBeforeStall = -1;   // after this many send steps the peer reads no more (-1: never)
    };
    struct Record {
        std::string host;
        int port = 0;
        std::string sent; // every byte the client sent
    };

    void expect(Script script) { scripts_.push_back(std::move(script)); }
    ConnectResult connect(const std::string &host, int port, int timeoutMilliseconds) override;
    // What each connection made so far saw, in order.
    const std::vector<std::shared_ptr<Record>> &connections() const { return records_; }

    std::set<int> refusedPorts;
    std::set<std::string> unknownHosts;

private:
    std::deque<Script> scripts_;
    std::vector<std::shared_ptr<Record>> records_;
};

TcpNetwork &tcpNetwork();
// nullptr restores the system's network; the caller keeps ownership.
void setTcpNetwork(TcpNetwork *replacement);

} // namespace qp::platform
