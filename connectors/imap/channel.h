// One open connection to the IMAP server as the transport sees it: a plain
// TCP connection, TLS on top of one, or libcurl's connect-only handle. Each
// receives what has arrived (or waits for it) and sends every byte or fails
// at its deadline; the transport turns their outcomes into its log lines.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/tcp_connection.h"

namespace qp::imap {

enum class ChannelKind { Plain, Tls, Curl };

class Channel {
public:
    virtual ~Channel() = default;
    virtual ChannelKind kind() const = 0;
    // As platform::TcpConnection::receive and sendAll.
    virtual platform::TransferResult receive(void *buffer, std::size_t size, int timeoutMilliseconds) = 0;
    virtual platform::TransferResult send(const void *data, std::size_t size, int timeoutMilliseconds) = 0;
    // The library's words for the last failure ("" when it has none).
    virtual std::string lastError() const { return {}; }
};

// A plain TCP connection.
class PlainChannel : public Channel {
public:
    explicit PlainChannel(std::unique_ptr<platform::TcpConnection> connection) : connection_(std::move(connection)) {}
    ChannelKind kind() const override { return ChannelKind::Plain; }
    platform::TransferResult receive(void *buffer, std::size_t size, int timeoutMilliseconds) override {
        return connection_->receive(buffer, size, timeoutMilliseconds);
    }
    platform::TransferResult send(const void *data, std::size_t size, int timeoutMilliseconds) override {
        return connection_->sendAll(data, size, timeoutMilliseconds);
    }

private:
    std::unique_ptr<platform::TcpConnection> connection_;
};

} // namespace qp::imap
