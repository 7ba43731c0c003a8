// Unix datagram sockets: a sender reaches a bound receiver datagram by
// datagram, and every way of not reaching one is an error with its reason.
// Packet sockets: one reader at a time gets each packet whole; a reader
// that goes is EPIPE, and the next reader gets the later packets.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

#include "platform/unix_socket.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

// Each test works in its own temporary folder, with both ends of the socket in one thread, so
// whatever a receive should find is sent before it is called. Failures are compared by errno value
// rather than by text, because callers need to tell one cause from another.
TEST(UnixSocket, DatagramsArriveWholeAndInOrder) {
    test::TempDir dir;
    auto receiver = UnixDatagramReceiver::bind(dir.file("Migration Monitor"));
    ASSERT_TRUE(receiver.ok()) << receiver.message();
    auto sender = UnixDatagramSender::connect(dir.file("Migration Monitor"));
    ASSERT_TRUE(sender.ok()) << sender.message();
    // The explicit length 3 keeps the embedded zero byte; built from the bare literal, the string
    // would stop at "b". Both datagrams are queued before the first receive, so merged or cut ones
    // would fail the comparison.
    const std::string first(564, 'a'), second = std::string("b\0c", 3);
    ASSERT_TRUE((*sender)->send(first.data(), first.size()).ok());
    ASSERT_TRUE((*sender)->send(second.data(), second.size()).ok());
    for (const std::string &want : {first, second}) {
        auto got = (*receiver)->receive(5000);
        ASSERT_TRUE(got.ok()) << got.message();
        EXPECT_EQ(std::string(got->begin(), got->end()), want);
    }
    // Both datagrams have been taken, so this wait has to run out.
    auto none = (*receiver)->receive(10);
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.status().code(), ETIMEDOUT);
}

TEST(UnixSocket, FailuresCarryTheirReason) {
    test::TempDir dir;
    auto missing = UnixDatagramSender::connect(dir.file("nobody"));
    EXPECT_EQ(missing.status().code(), ENOENT) << missing.message();
    // 120 characters cannot fit a Unix socket address, whose path field holds 108 bytes on Linux.
    auto tooLong = UnixDatagramSender::connect(dir.file(std::string(120, 'x')));
    EXPECT_EQ(tooLong.status().code(), ENAMETOOLONG) << tooLong.message();

    // Binding may replace an old socket but not an ordinary file, so the content is read back to
    // show it was left alone.
    test::writeFile(dir.file("plain"), "not a socket");
    auto refused = UnixDatagramReceiver::bind(dir.file("plain"));
    EXPECT_EQ(refused.status().code(), EEXIST) << refused.message();
    EXPECT_EQ(test::readFile(dir.file("plain")), "not a socket");

    // A receiver that has gone: its path is gone too, and a sender still
    // connected to it learns that the peer is no more.
    auto receiver = UnixDatagramReceiver::bind(dir.file("monitor"));
    ASSERT_TRUE(receiver.ok());
    auto sender = UnixDatagramSender::connect(dir.file("monitor"));
    ASSERT_TRUE(sender.ok());
    // The new receiver is bound first, and the assignment then destroys the one at "monitor".
    receiver = UnixDatagramReceiver::bind(dir.file("other"));
    EXPECT_FALSE((*sender)->send("x", 1).ok());
    // A socket file left without its owner would give ECONNREFUSED; ENOENT shows that the path
    // itself was removed.
    EXPECT_EQ(UnixDatagramSender::connect(dir.file("monitor")).status().code(), ENOENT);
}

TEST(UnixSocket, SocketLeftByAnEarlierRunIsReplaced) {
    test::TempDir dir;
    // This receiver stays in scope, so its socket file still exists when the second bind runs.
    auto earlier = UnixDatagramReceiver::bind(dir.file("monitor"));
    ASSERT_TRUE(earlier.ok());
    auto later = UnixDatagramReceiver::bind(dir.file("monitor"));
    ASSERT_TRUE(later.ok()) << later.message();
    auto sender = UnixDatagramSender::connect(dir.file("monitor"));
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE((*sender)->send("y", 1).ok());
    EXPECT_TRUE((*later)->receive(5000).ok());
}

TEST(UnixSocket, PacketsGoWholeToOneReaderAndAGoneReaderIsEpipe) {
    test::TempDir dir;
    const std::string path = dir.file("qpcd-status.sock");
    auto listener = UnixPacketListener::listen(path);
    ASSERT_TRUE(listener.ok()) << listener.message();
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask 077 picks the group and other bits: mode 0700 leaves 0, while 0755 would leave 055.
    EXPECT_EQ(info.st_mode & 077, 0u) << "only the owner may connect";
    const std::string record(1604, 'r');
    // With no reader yet, accepting returns at once, and sending gives ENOTCONN, distinct from the
    // EPIPE of a reader that left.
    EXPECT_FALSE((*listener)->acceptWaiting());
    EXPECT_EQ((*listener)->send(record.data(), record.size(), 10).code(), ENOTCONN);

    auto reader = UnixPacketClient::connect(path);
    ASSERT_TRUE(reader.ok()) << reader.message();
    EXPECT_TRUE((*listener)->acceptWaiting());
    // Three records, 4812 bytes together, are queued before any is read; a byte stream could hand
    // them over joined.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE((*listener)->send(record.data(), record.size(), 1000).ok());
    for (int i = 0; i < 3; ++i) {
        auto got = (*reader)->receive(5000);
        ASSERT_TRUE(got.ok()) << got.message();
        EXPECT_EQ(got->size(), record.size());
    }
    // Destroying the client closes its end, which the next send must notice.
    reader.value().reset();
    EXPECT_EQ((*listener)->send(record.data(), record.size(), 1000).code(), EPIPE);

    auto next = UnixPacketClient::connect(path);
    ASSERT_TRUE(next.ok()) << next.message();
    EXPECT_TRUE((*listener)->acceptWaiting());
    // The new reader's first packet is this one, not the record whose send failed.
    ASSERT_TRUE((*listener)->send("later", 5, 1000).ok());
    auto got = (*next)->receive(5000);
    ASSERT_TRUE(got.ok()) << got.message();
    EXPECT_EQ(std::string(got->begin(), got->end()), "later");
    listener.value().reset();
    EXPECT_EQ(::stat(path.c_str(), &info), -1);
}

} // namespace
} // namespace qp::platform
