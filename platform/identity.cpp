// UUIDs, the host name and its addresses.
#include "platform/identity.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

namespace qp::platform {

namespace {
// Supplies UUIDs, the host name and its numeric addresses, either from the system or from fixed
// values with a counter. Callers reach a source through identity(), which looks up the replacement
// pointer at each call, so a reference taken before setIdentity() still leads to the earlier
// source. In the system source, random bytes get their version and variant bits before being
// formatted, and the address lookup starts from the host name.
MachineIdentity *&replacementIdentity() {
    static MachineIdentity *identity = nullptr;
    return identity;
}

std::string formatUuid(const std::uint8_t bytes[16]) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // A dash before bytes 4, 6, 8 and 10 gives groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += '-';
        out += hex[bytes[i] >> 4];
        out += hex[bytes[i] & 15];
    }
    return out;
}

bool readRandom(std::uint8_t *buffer, size_t size) {
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t got = 0;
    // read may deliver fewer bytes than asked, so the loop continues from where it stopped and
    // retries after a signal. End of file or another error leaves got short, which the final
    // comparison reports as failure.
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return got == size;
}
} // namespace

std::string SystemIdentity::newUuid() {
    std::uint8_t bytes[16];
    if (!readRandom(bytes, sizeof bytes)) {
        // /dev/urandom is always there on Linux; if it is not, a seeded
        // generator still gives distinct identifiers for log lines.
        static std::mt19937_64 fallback{std::random_device{}()};
        // Overwrites all 16 bytes, including any that a partial read filled. The generator is
        // static, so later calls continue its sequence instead of seeding again.
        for (auto &b : bytes)
            b = static_cast<std::uint8_t>(fallback());
    }
    // Keeps the low half and sets the high one: 0xA7 becomes 0x47, so the third group starts with
    // 4.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    // Replaces the top two bits with 10: 0xFF becomes 0xBF, so the fourth group starts with 8, 9,
    // a or b.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return formatUuid(bytes);
}

std::string SystemIdentity::hostName() const {
    char name[256] = {};
    // The last byte is held back and stays zero, so even a name cut to fit is terminated.
    if (gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

std::vector<std::string> SystemIdentity::hostAddresses() const {
    std::vector<std::string> v4, v6;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    // A host name that does not resolve gives an empty list, not an error.
    if (getaddrinfo(hostName().c_str(), nullptr, &hints, &list) != 0)
        return {};
    for (struct addrinfo *a = list; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ai_family == AF_INET) {
            auto *sin = reinterpret_cast<struct sockaddr_in *>(a->ai_addr);
            if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
                v4.push_back(text);
        } else if (a->ai_family == AF_INET6) {
            auto *sin6 = reinterpret_cast<struct sockaddr_in6 *>(a->ai_addr);
            if (inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text))
                v6.push_back(text);
        }
    }
    freeaddrinfo(list);
    std::vector<std::string> out;
    // Goes through the IPv4 group first and keeps the resolver's order within each group; a
    // repeated address stays at its first place.
    for (auto *group : {&v4, &v6})
        for (auto &address : *group)
            if (std::find(out.begin(), out.end(), address) == out.end())
                out.push_back(address);
    return out;
}

FixedIdentity::FixedIdentity(std::string host, std::vector<std::string> addresses)
    : host_(std::move(host)), addresses_(std::move(addresses)) {}

std::string FixedIdentity::newUuid() {
    // Twelve hex digits and the terminator. The counter is raised before printing, so the first
    // UUID ends in 1.
    char tail[13];
    std::snprintf(tail, sizeof tail, "%012lx", ++counter_);
    return std::string("00000000-0000-4000-8000-") + tail;
}

MachineIdentity &identity() {
    static SystemIdentity system;
    MachineIdentity *replacement = replacementIdentity();
    return replacement ? *replacement : system;
}

void setIdentity(MachineIdentity *replacement) { replacementIdentity() = replacement; }

} // namespace qp::platform
