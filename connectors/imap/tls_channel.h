// TLS on top of a TCP connection through OpenSSL 3, for the socket
// transport. The server's certificate chain is checked against the system's
// store, or the CA file the QP_CA_FILE setting names, and its names against
// the host the job gave (SNI is sent for a host name); a failed check fails
// the handshake.
#pragma once

#include <memory>
#include <string>

#include "connectors/imap/channel.h"
#include "platform/tcp_connection.h"

namespace qp::imap {

struct TlsOptions {
    std::string host;            // the host the certificate must name
    bool tls10Only = false;      // /SSL 1: TLS 1.0 alone, at OpenSSL's security level 0
    std::string caFile;          // "" for the system's store
    int timeoutMilliseconds = 0; // of the whole handshake
};

struct TlsHandshake {
    std::unique_ptr<Channel> channel; // set when the handshake succeeded
    int handshakeResult = 0;          // SSL_connect's last result
    unsigned long errorCode = 0;      // OpenSSL's error code (0 when none)
    std::string reason;               // what failed, in OpenSSL's words or the certificate check's
    std::string protocol;             // the protocol agreed on ("TLSv1.3")
};

// OpenSSL's version text.
std::string openSslVersion();

// Runs the client handshake on `connection`.
TlsHandshake startTls(std::unique_ptr<platform::TcpConnection> connection, const TlsOptions &options);

} // namespace qp::imap
