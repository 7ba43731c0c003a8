// The IMAP connector's one connection to its server: opening it (plain
// TCP, TLS on top of it, or libcurl's connect-only mode), sending command
// lines and raw data with a deadline, receiving into the transfer buffer
// and handing out response lines, the TCP dump (/DT), and the reconnection
// that closes everything and logs on again with the saved arguments.
//
// Every command exchange of the connector goes through these functions on
// imapState(); exchanges never overlap.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/imap/imap_state.h"

namespace qp::imap {

// A part of a sent line that its sender marks secret (a password, a
// token): the TCP dump shows "*****" in its place.
struct SecretSpan {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// ConnectServer: opens the connection to `host` on `port` and reads the
// greeting (handed to DetectServerDialect). 0 connected; 3 (host not
// found, connection refused, TLS handshake or certificate check failed, no
// greeting) or 4 (no socket; libcurl could not connect), each with its
// "QP Error:" line and extended error. A refused port 143 is tried again as
// 993 with TLS.
int ConnectServer(ImapState &state, const std::string &host, int port);

// ReadResponseLine: the next line of the stream, without its LF and a CR
// right before it, into `out`. A line of kResponseLineLimit characters
// ends there; the following bytes start the next line, so no byte is lost.
// 0 a line was stored; -2 the receive failed.
int ReadResponseLine(ImapState &state, std::string &out);

// ReadRawBytes: the next `count` bytes of the stream exactly as they come
// (a literal: binary, any line ends), handed to `take` piece by piece,
// first what the receive buffer still holds, then further receives. 0 when
// all arrived; -2 when a receive failed first; -3 when `take` refused a
// piece (the rest is not read).
int ReadRawBytes(ImapState &state, std::size_t count, const std::function<bool(const char *, std::size_t)> &take);

// FillReceiveBuffer: replaces the receive buffer's content with one
// receive: the bytes received (> 0), or -2 after its "QP Info:" lines.
int FillReceiveBuffer(ImapState &state);

// SendCommand: sends `command` and CR LF, all of it or nothing past its
// deadline: the bytes sent, or -1. A command longer than kCommandLimit, or
// one holding CR, LF or NUL, is refused with a "QP Error:" line. `secrets`
// are masked in the TCP dump.
int SendCommand(ImapState &state, std::string_view command, const std::vector<SecretSpan> &secrets = {});

// SendRawBuffer: sends the first `count` bytes of the send buffer, which
// the caller has filled: `count`, or -1.
int SendRawBuffer(ImapState &state, std::size_t count);
// Sends `size` bytes from anywhere, as SendRawBuffer does.
int SendRawData(ImapState &state, const char *data, std::size_t size);

// DumpTcpData: records the length of the transfer and, under /DT, appends
// it to the TCP dump: "<send %d>" and the bytes sent (each secret span as
// "*****"), or the bytes received.
void DumpTcpData(ImapState &state, int direction, const char *data, std::size_t size,
                 const std::vector<SecretSpan> &secrets = {});

// Closes the connection (TLS, socket, libcurl handle) and clears the marks.
void CloseConnection(ImapState &state);

// Reconnect: 1 when reconnection is off (nothing touched); otherwise
// closes the connection, runs the real logon with the saved arguments and
// returns 0 ("Reconnect OK") or 1 ("QP Error: Reconnect failed, error %d").
// The caller counts gReconnects against gMaxReconnects.
int Reconnect(ImapState &state);

} // namespace qp::imap
