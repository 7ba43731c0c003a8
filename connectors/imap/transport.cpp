// The IMAP connector's connection: open, send, receive, dump, reconnect.
#include "connectors/imap/transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "connectors/imap/curl_channel.h"
#include "connectors/imap/logon.h"
#include "connectors/imap/server_dialect.h"
#include "connectors/imap/tls_channel.h"
#include "platform/settings.h"
#include "platform/tcp_connection.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::imap {

namespace {

using SteadyClock = std::chrono::steady_clock;
using platform::TransferState;

// A failed step: its "QP Error:" line and the same text as extended error.
int connectFailed(int result, int code, int detail, const std::string &text) {
    com_Log("%s", text.c_str());
    (void)com_SetExtendedError(code, detail, text.c_str());
    return result;
}

// The setting is in seconds, the channels take milliseconds: 60 becomes 60000. The product is an
// int, so the setting must not exceed 2147483.
int timeoutMilliseconds(const ImapState &state) { return state.settings.gTimeoutSeconds * 1000; }

// A closed TLS or libcurl connection is tried again until the deadline;
// this keeps the retries from spinning.
void pauseBeforeRetry() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The "Tcpbuf" dump of a failed receive: the bytes the last receive brought
// (never a sent line: sends have their own buffer).
void dumpReceiveBuffer(ImapState &state) {
    // Under /DT, DumpTcpData has already appended each successful receive to the dump file, so the
    // log gets the bytes only when that file is off.
    if (state.settings.gTcpDump)
        return;
    TransportState &t = state.transport;
    com_HexDump("Tcpbuf", t.gTransferBuffer.data(), t.gLastReceiveLength);
}

// Shared end of a failed receive on a plain or TLS channel, or without a channel. It only marks
// the state: the channel stays in place until someone calls CloseConnection. The -2 passes
// unchanged through FillReceiveBuffer, ReadResponseLine and ReadRawBytes.
int receiveFailed(ImapState &state, int blocked) {
    com_Log("QP Info: recv failed, (blocked=%d)", blocked);
    state.transport.gTcpErrors = true;
    state.transport.gKeepAlive = false;
    return -2;
}

int connectWithCurl(ImapState &state, const std::string &host, int port) {
    ImapSettings &s = state.settings;
    com_Log("libcurl version: %s", curlVersionText().c_str());
    com_Log("SSL version: %s", curlSslVersionText().c_str());
    CurlOptions options;
    options.host = host;
    options.port = port;
    options.tls = s.gSSL == 1;
    options.sslVersion = s.gCurlSslVersion;
    options.caFile = platform::settings().get("QP_CA_FILE", "");
    // This hands over the address of the setting and not its value, so the settings must live as
    // long as anything that still uses the pointer.
    options.debugToLog = &s.gCurlDebug;
    options.timeoutMilliseconds = timeoutMilliseconds(state);
    CurlConnect connected = connectWithCurl(options);
    if (!connected.channel) {
        com_Log("QP Error: cannot connect to host %s", host.c_str());
        com_Log("QP Info: libcurl: %s", connected.error.c_str());
        return LogonNoConnection;
    }
    // The channel has to be in the state before FillReceiveBuffer runs below, because that
    // function receives through state.transport.channel. Without TLS the greeting it fetches stays
    // in the transfer buffer, and the next ReadResponseLine hands it out.
    state.transport.channel = std::move(connected.channel);
    com_Log("Connected via libcurl, gSSL=%d", s.gSSL);
    // Over TLS the greeting stays unread until the first command's answer.
    if (s.gSSL != 1 && FillReceiveBuffer(state) < 0)
        return LogonNoConnection;
    return LogonOk;
}

// Takes over the connection for good: after a failed handshake there is no channel to fall back
// on, and ConnectServer must call CloseConnection to clear HaveSocket, which it set beforehand.
int startTls(ImapState &state, std::unique_ptr<platform::TcpConnection> connection, const std::string &host) {
    ImapSettings &s = state.settings;
    com_Log("Attempting SSL connection");
    com_Log("OpenSSL version %s", openSslVersion().c_str());
    if (s.gSslVersion != 0)
        com_Log("Using SSL version %d", s.gSslVersion);
    TlsOptions options;
    options.host = host;
    // Only the value 1 changes the handshake options; another non-zero version is logged above and
    // leaves tls10Only false.
    options.tls10Only = s.gSslVersion == 1;
    options.caFile = platform::settings().get("QP_CA_FILE", "");
    options.timeoutMilliseconds = timeoutMilliseconds(state);
    if (options.tls10Only)
        com_Log("QP Warning: /SSL 1 uses TLS 1.0, a protocol that is no longer safe, with OpenSSL's security "
                "level 0 on this connection");
    // The qualified name picks the startTls of tls_channel.h and not this function of the same
    // name.
    TlsHandshake handshake = imap::startTls(std::move(connection), options);
    if (!handshake.channel) {
        com_Log("QP Info: TLS handshake with %s failed: %s", host.c_str(), handshake.reason.c_str());
        char text[128];
        std::snprintf(text, sizeof text, "QP Error: SSL Connect error %d, extended error=%d", handshake.handshakeResult,
                      static_cast<int>(handshake.errorCode));
        return connectFailed(LogonBadDatabase, 305, static_cast<int>(handshake.errorCode), text);
    }
    state.transport.channel = std::move(handshake.channel);
    state.transport.SSLOn = true;
    return LogonOk;
}

} // namespace

// Opens the connection in steps that build on each other: TCP connect, the optional TLS handshake,
// the greeting, then the dialect taken from it. With gUseCurl set, connectWithCurl does the whole
// job instead. A failure after the TCP connect goes through CloseConnection, so no half-open state
// is left for the next try.
int ConnectServer(ImapState &state, const std::string &host, int port) {
    ImapSettings &s = state.settings;
    TransportState &t = state.transport;
    // Length and position both at zero mean "nothing unread", so the first read does a real
    // receive and no bytes of an earlier connection are taken for the new greeting.
    t.gTransferLength = 0;
    t.gTransferPos = 0;
    com_Log("Connecting to IMAP port %d on server %s", port, host.c_str());
    if (s.gUseCurl)
        return connectWithCurl(state, host, port);
    // While HaveConnected is set the call succeeds without opening or reading anything.
    // CloseConnection clears the mark, so it must run before a real new connection can be made
    // this way.
    if (t.HaveConnected)
        return LogonOk;

    platform::ConnectResult connected = platform::tcpNetwork().connect(host, port, timeoutMilliseconds(state));
    // Only a refusal leads to the second try; a timeout or an unknown host goes straight to the
    // error below. Setting gSSL is what sends the new connection through startTls further down,
    // and the setting stays changed for later connections too.
    if (!connected.connection && connected.failure == platform::ConnectFailure::Refused && port == 143) {
        com_Log("QP Warning: unable to connect, attempting SSL");
        s.gSSL = 1;
        connected = platform::tcpNetwork().connect(host, 993, timeoutMilliseconds(state));
        if (connected.connection)
            com_Log("QP Warning: to avoid future slow connections, use the /SSL switch");
    }
    // After a second try `connected` describes the attempt on 993, so the error code and reason
    // reported here belong to that one.
    if (!connected.connection) {
        switch (connected.failure) {
        case platform::ConnectFailure::HostNotFound:
            return connectFailed(LogonBadDatabase, 303, connected.error, "QP Error: host name " + host + " not found");
        case platform::ConnectFailure::NoSocket:
            return connectFailed(LogonNoConnection, 302, connected.error, "QP Error: Unable to obtain socket");
        default:
            com_Log("QP Info: connection to %s refused: %s", host.c_str(), connected.reason.c_str());
            return connectFailed(LogonBadDatabase, 304, connected.error, "QP Error: Unable to connect");
        }
    }
    // Both marks are set before the handshake, while the connection is still outside the state.
    t.HaveSocket = true;
    t.gKeepAlive = true;
    if (s.gSSL == 1) {
        int result = startTls(state, std::move(connected.connection), host);
        if (result != LogonOk) {
            CloseConnection(state);
            return result;
        }
    } else {
        t.channel = std::make_unique<PlainChannel>(std::move(connected.connection));
    }
    // A reference, so the greeting remains in gResponse after this function has returned.
    std::string &greeting = t.gResponse;
    if (ReadResponseLine(state, greeting) == -2) {
        CloseConnection(state);
        (void)com_SetExtendedError(306, 0, "Cannot fetch IMAP signature line");
        return LogonBadDatabase;
    }
    com_Log("Server connect (via WSA): %s", greeting.c_str());
    DetectServerDialect(s, greeting);
    return LogonOk;
}

// Copies byte by byte from the transfer buffer and refills it whenever it is used up, so a line
// may be spread over several receives, and bytes after its LF wait for the next call. On -2 `out`
// may hold the beginning of an unfinished line.
int ReadResponseLine(ImapState &state, std::string &out) {
    TransportState &t = state.transport;
    out.clear();
    for (;;) {
        if (t.gTransferPos >= t.gTransferLength && FillReceiveBuffer(state) < 0)
            return -2;
        const char c = t.gTransferBuffer[static_cast<std::size_t>(t.gTransferPos)];
        if (c == '\n') {
            ++t.gTransferPos;
            // Only the one CR directly before the LF goes; a CR elsewhere in the line stays. A
            // bare LF gives an empty line, which is a success.
            if (!out.empty() && out.back() == '\r')
                out.pop_back();
            return 0;
        }
        // A long line comes out in pieces; the byte here starts the next
        // one. A CR right at the limit is kept a moment, so that a line of
        // exactly the limit still ends at its own CR LF.
        if (out.size() >= kResponseLineLimit && !(c == '\r' && out.size() == kResponseLineLimit))
            return 0;
        // With a limit of N, a line of N characters and CR LF grows to N + 1 here, and the LF then
        // strips the CR, leaving N. If something other than LF follows that CR, the piece is
        // returned with the CR still on it, and that byte stays unread for the next line.
        out += c;
        ++t.gTransferPos;
    }
}

// Shares the buffer position with ReadResponseLine, so lines and raw bytes can be read in turn
// from one stream. A `count` of 0 returns 0 without a receive and without calling `take`. The
// pointer `take` gets is valid only during that call, since the next receive overwrites the
// buffer.
int ReadRawBytes(ImapState &state, std::size_t count, const std::function<bool(const char *, std::size_t)> &take) {
    TransportState &t = state.transport;
    while (count > 0) {
        if (t.gTransferPos >= t.gTransferLength && FillReceiveBuffer(state) < 0)
            return -2;
        const std::size_t available = static_cast<std::size_t>(t.gTransferLength - t.gTransferPos);
        // The smaller of the two: with 1200 bytes buffered and 5000 wanted the first piece is 1200
        // and 3800 remain. With 1200 buffered and 300 wanted it is 300, and the other 900 stay for
        // the next reader.
        const std::size_t piece = std::min(available, count);
        const char *data = t.gTransferBuffer.data() + t.gTransferPos;
        // The position moves on before `take` is asked, so a refused piece counts as read. After
        // -3 the stream stands in the middle of the wanted bytes, and the caller cannot simply
        // read the next response line.
        t.gTransferPos += static_cast<int>(piece);
        count -= piece;
        if (!take(data, piece))
            return -3;
    }
    return 0;
}

// Overwrites the buffer from its start, so it may be called only when everything in it has been
// consumed; both readers check the position first. What happens to a closed or failed receive
// depends on the channel kind: plain TCP gives up at once, TLS and libcurl try again until the
// deadline.
int FillReceiveBuffer(ImapState &state) {
    TransportState &t = state.transport;
    if (!t.channel) {
        com_Log("QP Info: recv on a closed connection");
        return receiveFailed(state, 0);
    }
    const int timeout = timeoutMilliseconds(state);
    // The deadline limits the retries, not the single receive, which gets the full timeout each
    // time. With 60 seconds, a retry started just before the deadline may wait another 60.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeout);
    const ChannelKind kind = t.channel->kind();
    int blocked = 0;
    for (;;) {
        platform::TransferResult got = t.channel->receive(t.gTransferBuffer.data(), kReceiveLimit, timeout);
        blocked += got.waits;
        if (got.state == TransferState::Done && got.bytes > 0) {
            // The NUL is written behind the received bytes, so the buffer must hold at least one
            // byte more than kReceiveLimit.
            t.gTransferBuffer[got.bytes] = '\0';
            t.gTransferLength = static_cast<int>(got.bytes);
            t.gTransferPos = 0;
            // Kept apart from gTransferLength because CloseConnection and ConnectServer reset that
            // one, while the dump of a later failure still needs the size of the last successful
            // receive.
            t.gLastReceiveLength = t.gTransferLength;
            DumpTcpData(state, 0, t.gTransferBuffer.data(), got.bytes);
            return t.gTransferLength;
        }
        const bool pastDeadline = SteadyClock::now() >= deadline;
        if (kind == ChannelKind::Curl) {
            // libcurl: a closed connection reads as success without bytes,
            // tried again until the deadline; this transport leaves
            // gTcpErrors alone.
            if (got.state == TransferState::Closed && !pastDeadline) {
                pauseBeforeRetry();
                continue;
            }
            if (got.state == TransferState::Closed) {
                com_Log("QP Info: recv timeout (2)");
                t.gKeepAlive = false;
            } else if (got.state == TransferState::TimedOut) {
                com_Log("QP Info: timeout on recv");
                t.gKeepAlive = false;
            } else {
                com_Log("QP Info: recv failed with error %s", t.channel->lastError().c_str());
            }
            dumpReceiveBuffer(state);
            return -2;
        }
        // On a plain socket an end of stream or an error is final, so neither is tried again.
        if (kind == ChannelKind::Plain && got.state == TransferState::Closed) {
            com_Log("QP Info: recv connection closed");
            return receiveFailed(state, blocked);
        }
        if (kind == ChannelKind::Plain && got.state == TransferState::Failed) {
            com_Log("QP Info: recv socket error %d", got.error);
            return receiveFailed(state, blocked);
        }
        // TLS tries every failed read again until the deadline.
        if (got.state != TransferState::TimedOut && !pastDeadline) {
            pauseBeforeRetry();
            continue;
        }
        // Reached by a timed-out receive on plain TCP or TLS, and by a TLS read that still fails
        // once the deadline has passed.
        com_Log("QP Info: recv timeout (3)");
        t.gTcpErrors = true;
        dumpReceiveBuffer(state);
        return receiveFailed(state, blocked);
    }
}

namespace {

// `length` is what should have been sent, not what went out.
int sendFailed(ImapState &state, const char *words, std::size_t length) {
    com_Log("%s, len=%d", words, static_cast<int>(length));
    state.transport.gKeepAlive = false;
    return -1;
}

} // namespace

int SendCommand(ImapState &state, std::string_view command, const std::vector<SecretSpan> &secrets) {
    TransportState &t = state.transport;
    if (command.size() > kCommandLimit) {
        com_Log("QP Error: an IMAP command of %d characters is longer than %d and was not sent",
                static_cast<int>(command.size()), static_cast<int>(kCommandLimit));
        return -1;
    }
    // The length 3 is given because the search text contains a NUL, at which a plain C string
    // would end. A line break inside the command would reach the server as the end of one command
    // and the start of another.
    if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        com_Log("QP Error: an IMAP command holding a line break or NUL was not sent");
        return -1;
    }
    if (!t.channel) {
        com_Log("QP Info: send on a closed connection");
        return -1;
    }
    // Command and line end are put together in the send buffer so that they leave in a single
    // send. The command starts at offset 0 there, which keeps the offsets in `secrets` valid for
    // the dump.
    std::memcpy(t.gSendBuffer.data(), command.data(), command.size());
    std::memcpy(t.gSendBuffer.data() + command.size(), "\r\n", 2);
    // The result counts the line end as well: "NOOP" gives 6.
    const std::size_t length = command.size() + 2;
    platform::TransferResult sent = t.channel->send(t.gSendBuffer.data(), length, timeoutMilliseconds(state));
    if (sent.state == TransferState::Done) {
        DumpTcpData(state, 1, t.gSendBuffer.data(), length, secrets);
        return static_cast<int>(length);
    }
    if (t.channel->kind() == ChannelKind::Curl) {
        // Only the part that went out is dumped; DumpTcpData skips secret spans that begin behind
        // it and cuts one that reaches beyond it.
        DumpTcpData(state, 1, t.gSendBuffer.data(), sent.bytes, secrets);
        if (sent.state == TransferState::TimedOut)
            return sendFailed(state, "QP Warning: timeout on tcp_send", length);
        com_Log("QP Warning: %s", t.channel->lastError().c_str());
        return -1;
    }
    if (sent.state == TransferState::TimedOut) {
        t.gTcpErrors = true;
        return sendFailed(state, "QP Info: timeout on tcp_send", length);
    }
    return -1;
}

int SendRawBuffer(ImapState &state, std::size_t count) {
    // A larger count is cut to the buffer's size, and on success the cut number is what comes
    // back.
    if (count > kTransferBufferSize)
        count = kTransferBufferSize;
    return SendRawData(state, state.transport.gSendBuffer.data(), count);
}

// Sends the bytes as they are: no line end is added and no content is refused, unlike in
// SendCommand.
int SendRawData(ImapState &state, const char *data, std::size_t size) {
    TransportState &t = state.transport;
    if (!t.channel) {
        com_Log("QP Info: send on a closed connection");
        return -1;
    }
    platform::TransferResult sent = t.channel->send(data, size, timeoutMilliseconds(state));
    if (sent.state == TransferState::Done) {
        DumpTcpData(state, 1, data, size);
        return static_cast<int>(size);
    }
    if (t.channel->kind() != ChannelKind::Curl)
        return -1;
    DumpTcpData(state, 1, data, sent.bytes);
    if (sent.state == TransferState::TimedOut)
        return sendFailed(state, "QP Error: timeout on tcp_send", size);
    com_Log("QP Error: %s", t.channel->lastError().c_str());
    return -1;
}

void DumpTcpData(ImapState &state, int direction, const char *data, std::size_t size,
                 const std::vector<SecretSpan> &secrets) {
    // The length is recorded whether or not a dump is written, so this call is needed after a
    // transfer even with /DT off.
    state.transport.gLastTransferLength = static_cast<int>(size);
    if (!state.settings.gTcpDump)
        return;
    // Opened for appending and closed again on each call, so every transfer is in the file before
    // the next begins; binary mode keeps the line ends as sent.
    std::FILE *dump = std::fopen(state.settings.gTcpDumpPath.c_str(), "ab");
    if (!dump) {
        com_Log("QP Warning: fopen of tcpdump failed!: %d", errno);
        return;
    }
    if (direction == 1)
        std::fprintf(dump, "<send %d>", static_cast<int>(size));
    std::size_t at = 0;
    // The spans must be in ascending order and must not overlap, because the loop only moves
    // forward. With 20 bytes and a span at offset 6 of length 8, it writes bytes 0 to 5 and the
    // stars, sets `at` to 14, and the last write adds bytes 14 to 19.
    for (const SecretSpan &secret : secrets) {
        if (secret.offset < at || secret.offset >= size)
            continue;
        std::fwrite(data + at, 1, secret.offset - at, dump);
        std::fputs("*****", dump);
        at = std::min(size, secret.offset + secret.length);
    }
    std::fwrite(data + at, 1, size - at, dump);
    std::fclose(dump);
}

// The extension marks and the selected append target go along with the channel, since they
// describe one session and would be wrong for the next. gTcpErrors and gKeepAlive are left alone.
// Calling it on a closed connection only resets the same fields again.
void CloseConnection(ImapState &state) {
    TransportState &t = state.transport;
    t.channel.reset();
    t.SSLOn = false;
    t.HaveSocket = false;
    t.HaveConnected = false;
    t.HaveLoggedon = false;
    t.literalPlus = false;
    t.literalMinus = false;
    t.appendTargetSelected.clear();
    t.gTransferLength = 0;
    t.gTransferPos = 0;
}

int Reconnect(ImapState &state) {
    if (!state.settings.gAllowReconnect)
        return 1;
    com_Log("Attempted reconnection to %s", state.saved.gSavedServer.c_str());
    // Has to come before the logon: ConnectServer returns at once while HaveConnected is set, and
    // old unread bytes would be mixed with new answers.
    CloseConnection(state);
    int result = logonAgain(state);
    if (result == LogonOk) {
        com_Log("Reconnect OK");
        return 0;
    }
    com_Log("QP Error: Reconnect failed, error %d", result);
    state.transport.gKeepAlive = false;
    return 1;
}

} // namespace qp::imap
