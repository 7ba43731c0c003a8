// TCP connections: the port map, and a real loopback peer that answers,
// stays silent, closes, refuses, or reads slowly while a large send goes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/tcp_connection.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

// Tests connections from three sides: the port map read from QP_PORT_MAP, SystemTcpNetwork against
// real loopback sockets, and the scripted network that needs no socket. In the loopback tests a
// Listener supplies the port, connect runs first and accept then yields the peer's descriptor. One
// thread is enough for that, because the kernel completes a connection into the listen backlog
// before accept is called. The test that sends to a slow reader adds a thread, since sending and
// reading must overlap there.
TEST(PortMap, MapsListedPortsAndIgnoresMalformedEntries) {
    // Two entries are valid. The others lack a numeric source port, a target or a source, or name
    // a target above 65535, and each is skipped without spoiling its neighbours. An unmapped port
    // maps to itself, as 25 and 110 show.
    test::ScopedEnv map("QP_PORT_MAP", "143=40001,x=5,993=40002,25=,=7,110=70000");
    EXPECT_EQ(mappedPort(143), 40001);
    EXPECT_EQ(mappedPort(993), 40002);
    EXPECT_EQ(mappedPort(25), 25);
    EXPECT_EQ(mappedPort(110), 110);
    EXPECT_EQ(portMapEntries().size(), 2u);
}

TEST(PortMap, EmptyWithoutTheVariable) {
    test::ScopedEnv map("QP_PORT_MAP", "");
    EXPECT_EQ(mappedPort(143), 143);
    EXPECT_TRUE(portMapEntries().empty());
}

// A listening socket on a free loopback port.
class Listener {
public:
    // If bind, listen or getsockname fails, port() stays 0, which tests check before connecting.
    explicit Listener(int receiveBuffer = 0) {
        descriptor_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Set before listen, so that accepted sockets inherit the small buffer.
        if (receiveBuffer > 0)
            (void)::setsockopt(descriptor_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // The zeroed port asks the kernel to pick a free one, which getsockname then reads back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(descriptor_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::listen(descriptor_, 4) == 0 &&
            ::getsockname(descriptor_, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(descriptor_); }
    int port() const { return port_; }
    // Blocks until a connection is pending. The caller owns the returned descriptor; the
    // destructor closes just the listening one.
    int accept() { return ::accept(descriptor_, nullptr, nullptr); }

private:
    int descriptor_ = -1;
    int port_ = 0;
};

TEST(TcpConnection, ReceivesWaitsAndSeesTheClose) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    SystemTcpNetwork network;
    ConnectResult connected = network.connect("127.0.0.1", listener.port(), 2000);
    ASSERT_TRUE(connected.connection) << connected.reason;
    int peer = listener.accept();
    ASSERT_GE(peer, 0);
    char buffer[64];
    // Nothing has been sent yet, so the 50 ms run out. A timeout leaves the connection usable, as
    // the next receive shows.
    TransferResult silent = connected.connection->receive(buffer, sizeof buffer, 50);
    EXPECT_EQ(silent.state, TransferState::TimedOut);
    ASSERT_EQ(::send(peer, "* OK\r\n", 6, 0), 6);
    TransferResult got = connected.connection->receive(buffer, sizeof buffer, 2000);
    ASSERT_EQ(got.state, TransferState::Done);
    EXPECT_EQ(std::string(buffer, got.bytes), "* OK\r\n");
    ::close(peer);
    EXPECT_EQ(connected.connection->receive(buffer, sizeof buffer, 2000).state, TransferState::Closed);
}

TEST(TcpConnection, PortMapTakesTheConnectionElsewhere) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    test::ScopedEnv map("QP_PORT_MAP", "143=" + std::to_string(listener.port()));
    SystemTcpNetwork network;
    // Asks for port 143 but reaches the listener through the map. No accept is needed for connect
    // to succeed.
    ConnectResult connected = network.connect("127.0.0.1", 143, 2000);
    EXPECT_TRUE(connected.connection) << connected.reason;
}

TEST(TcpConnection, RefusedPortIsRefused) {
    int port = 0;
    {
        // Binding and then closing a listener yields a port number on which nothing listens any
        // more.
        Listener closed;
        port = closed.port();
    }
    SystemTcpNetwork network;
    ConnectResult refused = network.connect("127.0.0.1", port, 2000);
    EXPECT_FALSE(refused.connection);
    EXPECT_EQ(refused.failure, ConnectFailure::Refused);
}

TEST(TcpConnection, LargeSendToASlowReaderArrivesWhole) {
    // The small receive buffer makes the sender fill up and wait, which the check on sent.waits
    // relies on.
    Listener listener(4096);
    ASSERT_NE(listener.port(), 0);
    SystemTcpNetwork network;
    ConnectResult connected = network.connect("127.0.0.1", listener.port(), 2000);
    ASSERT_TRUE(connected.connection) << connected.reason;
    int peer = listener.accept();
    ASSERT_GE(peer, 0);
    std::string data(4 * 1024 * 1024, '\0');
    // The extra i / 251 shifts the pattern every 251 bytes: the step from byte 250 to 251 is 8
    // instead of 7. Lost, repeated or swapped pieces are thus likely to show in the comparison.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    std::string arrived;
    std::thread reader([&] {
        char piece[8192];
        for (;;) {
            ssize_t got = ::recv(peer, piece, sizeof piece, 0);
            if (got <= 0)
                break;
            arrived.append(piece, static_cast<std::size_t>(got));
            // Only the first 256 KiB are read slowly, enough to force waits without using up the
            // 20 second limit.
            if (arrived.size() < 256 * 1024)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    TransferResult sent = connected.connection->sendAll(data.data(), data.size(), 20000);
    // Closing the sending side makes recv return 0 and ends the reader's loop; without it join
    // would wait forever. After join, arrived can be read without a lock.
    connected.connection.reset();
    reader.join();
    ::close(peer);
    EXPECT_EQ(sent.state, TransferState::Done);
    EXPECT_EQ(sent.bytes, data.size());
    EXPECT_GT(sent.waits, 0);
    EXPECT_TRUE(arrived == data) << arrived.size() << " of " << data.size() << " bytes";
}

TEST(TcpConnection, SendTimesOutWhenThePeerNeverReads) {
    Listener listener(4096);
    ASSERT_NE(listener.port(), 0);
    SystemTcpNetwork network;
    ConnectResult connected = network.connect("127.0.0.1", listener.port(), 2000);
    ASSERT_TRUE(connected.connection) << connected.reason;
    int peer = listener.accept();
    // 32 MiB is meant to exceed what the socket buffers of both ends can hold, so with no reader
    // the send stalls and reports a partial count.
    std::string data(32 * 1024 * 1024, 'x');
    TransferResult sent = connected.connection->sendAll(data.data(), data.size(), 300);
    ::close(peer);
    EXPECT_EQ(sent.state, TransferState::TimedOut);
    EXPECT_LT(sent.bytes, data.size());
}

TEST(ScriptedTcpNetwork, PlaysItsScriptAndRecordsWhatWasSent) {
    ScriptedTcpNetwork network;
    network.refusedPorts.insert(143);
    network.unknownHosts.insert("nowhere.example");
    // The two pieces are what the next successful connection will receive, in order.
    network.expect({{"ab", "cd"}, true, 3});
    EXPECT_EQ(network.connect("nowhere.example", 993, 0).failure, ConnectFailure::HostNotFound);
    EXPECT_EQ(network.connect("h", 143, 0).failure, ConnectFailure::Refused);
    ConnectResult connected = network.connect("h", 993, 0);
    ASSERT_TRUE(connected.connection);
    // A one-byte buffer splits each scripted piece over several receives: four calls deliver
    // "abcd", and the next state other than Done ends the loop.
    char buffer[1];
    std::string got;
    for (TransferResult r = connected.connection->receive(buffer, 1, 0); r.state == TransferState::Done;
         r = connected.connection->receive(buffer, 1, 0))
        got.append(buffer, r.bytes);
    EXPECT_EQ(got, "abcd");
    EXPECT_EQ(connected.connection->sendAll("0123456", 7, 0).bytes, 7u);
    // The two failed connects left no entry, so the successful third one is at index 0.
    EXPECT_EQ(network.connections().at(0)->sent, "0123456");
}

} // namespace
} // namespace qp::platform
