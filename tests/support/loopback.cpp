// Helpers for peers on loopback.
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

namespace qp::test {

int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    // Value initialization leaves sin_port at 0, which makes bind choose the port; getsockname
    // then writes the choice back into the same struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool acceptsOnLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The connection is dropped at once, so the peer sees a client that connects and sends
    // nothing.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::vector<std::string> environmentWithoutPreloads() {
    std::vector<std::string> kept;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // "LD_PRELOAD=" matches that one variable, while "FAKETIME" without "=" is a prefix that
        // also drops names such as FAKETIME_NO_CACHE.
        if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("FAKETIME", 0) != 0)
            kept.push_back(text);
    }
    return kept;
}

} // namespace qp::test
