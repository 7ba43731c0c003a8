// TLS through OpenSSL 3 on a non-blocking socket, every wait a poll().
#include "connectors/imap/tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>

namespace qp::imap {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait for ever". A deadline 250 ms
// ahead gives about 250; one that passed 30 ms ago gives 0, which makes poll() look once and
// return.
int remainingMilliseconds(SteadyClock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for what OpenSSL asked for (`sslError` WANT_READ or WANT_WRITE);
// false when the deadline passed first.
bool waitForSsl(int descriptor, int sslError, SteadyClock::time_point deadline) {
    // The direction comes from OpenSSL and not from the caller: a TLS read may need to write
    // first, and a write may need to read, for example during a key update.
    pollfd entry{descriptor, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    for (;;) {
        // The time left is worked out again on each turn, so signals that interrupt the wait
        // cannot stretch it past the deadline.
        int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        // True means only "make the OpenSSL call again". An error or hang-up on the socket also
        // ends the wait this way, and the repeated call is what reports it.
        if (errno != EINTR)
            return true;
    }
}

// Code 0 means that OpenSSL queued no error, and gives an empty text. Longer texts are cut to fit
// the buffer and still end in a null.
std::string openSslErrorText(unsigned long code) {
    if (code == 0)
        return {};
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Only the yes or no counts; the parsed bytes are dropped. The 16 bytes hold the longer of the two
// forms, IPv6.
bool isIpAddress(const std::string &host) {
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 || ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// Owns the socket, the context and the TLS object from a finished handshake on; startTls makes it
// only after SSL_connect has succeeded. The TLS object merely borrows the descriptor, so the
// connection must outlive it.
class TlsChannel : public Channel {
public:
    TlsChannel(std::unique_ptr<platform::TcpConnection> connection, SSL_CTX *context, SSL *ssl)
        : connection_(std::move(connection)), context_(context), ssl_(ssl) {}
    // The body runs before the members are destroyed, so the socket is still open when the close
    // notice is written.
    ~TlsChannel() override {
        // A close notice, without waiting for the server's.
        (void)SSL_shutdown(ssl_);
        SSL_free(ssl_);
        SSL_CTX_free(context_);
    }
    // A copy would free the same two OpenSSL objects a second time.
    TlsChannel(const TlsChannel &) = delete;
    TlsChannel &operator=(const TlsChannel &) = delete;

    ChannelKind kind() const override { return ChannelKind::Tls; }

    // Returns with the first bytes that arrive, which may be fewer than `size`. The timeout covers
    // the whole call, however many waits it takes.
    platform::TransferResult receive(void *buffer, std::size_t size, int timeoutMilliseconds) override {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        platform::TransferResult result;
        for (;;) {
            std::size_t got = 0;
            // SSL_get_error also looks at this thread's error queue; an old entry left there would
            // turn a plain "want read" into a failure.
            ERR_clear_error();
            if (SSL_read_ex(ssl_, buffer, size, &got) == 1) {
                result.bytes = got;
                return result;
            }
            int error = SSL_get_error(ssl_, 0);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                // Counted before waiting, so a wait that runs into the deadline is included.
                ++result.waits;
                if (!waitForSsl(connection_->descriptor(), error, deadline)) {
                    result.state = platform::TransferState::TimedOut;
                    return result;
                }
                continue;
            }
            result.state = error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && errno == 0)
                               ? platform::TransferState::Closed
                               : platform::TransferState::Failed;
            result.error = error;
            // Peeking leaves the entry in the queue. A timeout does not come this way and leaves
            // the text of an earlier failure in place.
            lastError_ = openSslErrorText(ERR_peek_last_error());
            return result;
        }
    }

    // Goes on until everything is written. On a timeout or failure `bytes` tells how much OpenSSL
    // had accepted by then. A size of 0 returns at once without calling OpenSSL.
    platform::TransferResult send(const void *data, std::size_t size, int timeoutMilliseconds) override {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        const char *bytes = static_cast<const char *>(data);
        platform::TransferResult result;
        while (result.bytes < size) {
            std::size_t sent = 0;
            ERR_clear_error();
            // A TLS record holds at most 16384 bytes, so 20000 bytes need at least two turns, the
            // second starting at offset 16384 if the first took a full record. After a wait the
            // offset is unchanged, so the same data is offered again, as OpenSSL demands.
            if (SSL_write_ex(ssl_, bytes + result.bytes, size - result.bytes, &sent) == 1) {
                result.bytes += sent;
                continue;
            }
            int error = SSL_get_error(ssl_, 0);
            if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                result.state = platform::TransferState::Failed;
                result.error = error;
                lastError_ = openSslErrorText(ERR_peek_last_error());
                return result;
            }
            ++result.waits;
            if (!waitForSsl(connection_->descriptor(), error, deadline)) {
                result.state = platform::TransferState::TimedOut;
                return result;
            }
        }
        return result;
    }

    std::string lastError() const override { return lastError_; }

private:
    std::unique_ptr<platform::TcpConnection> connection_;
    SSL_CTX *context_;
    SSL *ssl_;
    std::string lastError_;
};

// Leaves `channel` unset; a `code` of 0 says that OpenSSL itself reported nothing.
TlsHandshake failedHandshake(int result, unsigned long code, std::string reason) {
    TlsHandshake handshake;
    handshake.handshakeResult = result;
    handshake.errorCode = code;
    handshake.reason = std::move(reason);
    return handshake;
}

} // namespace

// Names the library loaded at run time, which may differ from the headers used to build.
std::string openSslVersion() { return OpenSSL_version(OPENSSL_VERSION); }

// Takes the connection over in every case: on success it moves into the channel, on failure it is
// destroyed on return, so the caller cannot go on with it in plain text. Each early return must
// free whatever OpenSSL objects exist by then.
TlsHandshake startTls(std::unique_ptr<platform::TcpConnection> connection, const TlsOptions &options) {
    if (!connection || connection->descriptor() < 0)
        return failedHandshake(-1, 0, "no socket to run TLS on");
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ERR_clear_error();
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return failedHandshake(-1, ERR_peek_last_error(), "cannot make a TLS context");
    if (options.tls10Only) {
        // TLS 1.0 needs the SHA-1 signatures and ciphers that the system's
        // default security level refuses; level 0 on this context alone.
        SSL_CTX_set_security_level(context, 0);
        (void)SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
        (void)SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
        (void)SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
    }
    // With this mode a certificate that does not verify ends the handshake; with no callback,
    // nothing here overrules OpenSSL's verdict.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A named file is used in place of the system's certificates, not in addition to them.
    bool trusted = options.caFile.empty()
                       ? SSL_CTX_set_default_verify_paths(context) == 1
                       : SSL_CTX_load_verify_locations(context, options.caFile.c_str(), nullptr) == 1;
    if (!trusted) {
        // Read before the context is freed, so that the clean-up cannot disturb the code to be
        // reported.
        unsigned long code = ERR_peek_last_error();
        SSL_CTX_free(context);
        return failedHandshake(-1, code, "cannot load the trusted certificates " + options.caFile);
    }
    // Partial writes let SSL_write_ex return after one record, which the loop in send() adds up.
    // The other mode allows a retry from a different address, as long as the contents are the
    // same.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL *ssl = SSL_new(context);
    if (!ssl) {
        unsigned long code = ERR_peek_last_error();
        SSL_CTX_free(context);
        return failedHandshake(-1, code, "cannot make a TLS connection object");
    }
    // The certificate must name the host: a DNS name or an IP address
    // (OpenSSL 3 tells them apart); SNI only for a name.
    if (options.host.empty() || SSL_set1_host(ssl, options.host.c_str()) != 1) {
        // Without a name to check, any trusted certificate would do.
        unsigned long code = ERR_peek_last_error();
        SSL_free(ssl);
        SSL_CTX_free(context);
        return failedHandshake(-1, code, "cannot set the host name to check: " + options.host);
    }
    if (!isIpAddress(options.host))
        (void)SSL_set_tlsext_host_name(ssl, options.host.c_str());
    // Does not hand over the descriptor: SSL_free leaves it open, and the connection object closes
    // it.
    SSL_set_fd(ssl, connection->descriptor());

    // One deadline for the whole handshake, not one for each round trip.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
    for (;;) {
        ERR_clear_error();
        int result = SSL_connect(ssl);
        if (result == 1)
            break;
        int error = SSL_get_error(ssl, result);
        // A wait that times out falls through with `error` still at WANT_READ or WANT_WRITE, which
        // is how the reason below is known to be a timeout.
        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) &&
            waitForSsl(connection->descriptor(), error, deadline))
            continue;
        unsigned long code = ERR_peek_last_error();
        std::string reason;
        long verified = SSL_get_verify_result(ssl);
        // Asked first, because the queued code says only that verification failed, while this
        // result names the cause, such as an expired certificate.
        if (verified != X509_V_OK)
            reason = std::string("certificate check failed: ") + X509_verify_cert_error_string(verified);
        else if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
            reason = "the handshake timed out";
        else
            reason = code ? openSslErrorText(code) : "the server closed the connection";
        SSL_free(ssl);
        SSL_CTX_free(context);
        return failedHandshake(result, code, reason);
    }
    TlsHandshake handshake;
    handshake.handshakeResult = 1;
    handshake.protocol = SSL_get_version(ssl);
    // From here on the channel frees both OpenSSL objects, so this path must not.
    handshake.channel = std::make_unique<TlsChannel>(std::move(connection), context, ssl);
    return handshake;
}

} // namespace qp::imap
