// Unix datagram sockets: a sender reaches a bound receiver datagram by
// datagram, and every way of not reaching one is an error with its reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/unix_socket.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

TEST(UnixSocket, DatagramsArriveWholeAndInOrder) {
    test::TempDir dir;
    auto receiver = UnixDatagramReceiver::bind(dir.file("Migration Monitor"));
    ASSERT_TRUE(receiver.ok()) << receiver.message();
    auto sender = UnixDatagramSender::connect(dir.file("Migration Monitor"));
    ASSERT_TRUE(sender.ok()) << sender.message();
    const std::string first(564, 'a'), second = std::string("b\0c", 3);
    ASSERT_TRUE((*sender)->send(first.data(), first.size()).ok());
    ASSERT_TRUE((*sender)->send(second.data(), second.size()).ok());
    for (const std::string &want : {first, second}) {
        auto got = (*receiver)->receive(5000);
        ASSERT_TRUE(got.ok()) << got.message();
        EXPECT_EQ(std::string(got->begin(), got->end()), want);
    }
    auto none = (*receiver)->receive(10);
    EXPECT_FALSE(none.ok());
    EXPECT_EQ(none.status().code(), ETIMEDOUT);
}

TEST(UnixSocket, FailuresCarryTheirReason) {
    test::TempDir dir;
    auto missing = UnixDatagramSender::connect(dir.file("nobody"));
    EXPECT_EQ(missing.status().code(), ENOENT) << missing.message();
    auto tooLong = UnixDatagramSender::connect(dir.file(std::string(120, 'x')));
    EXPECT_EQ(tooLong.status().code(), ENAMETOOLONG) << tooLong.message();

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
    receiver = UnixDatagramReceiver::bind(dir.file("other"));
    EXPECT_FALSE((*sender)->send("x", 1).ok());
    EXPECT_EQ(UnixDatagramSender::connect(dir.file("monitor")).status().code(), ENOENT);
}

TEST(UnixSocket, SocketLeftByAnEarlierRunIsReplaced) {
    test::TempDir dir;
    auto earlier = UnixDatagramReceiver::bind(dir.file("monitor"));
    ASSERT_TRUE(earlier.ok());
    auto later = UnixDatagramReceiver::bind(dir.file("monitor"));
    ASSERT_TRUE(later.ok()) << later.message();
    auto sender = UnixDatagramSender::connect(dir.file("monitor"));
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE((*sender)->send("y", 1).ok());
    EXPECT_TRUE((*later)->receive(5000).ok());
}

} // namespace
} // namespace qp::platform
