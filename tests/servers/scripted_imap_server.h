// A scripted IMAP server on 127.0.0.1 (scripted_imap.py) for one test: each
// connection plays the test's script (what to send, when to read a client
// line or a block of bytes, pauses, closing), plain or TLS with a
// certificate of the test CA, and every client line is recorded. Stopped
// by the destructor.
#pragma once

#include <string>
#include <vector>

#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {

// What the server recorded, in order: a client line, a block of bytes read
// (its length and SHA-256), or a TLS connection's protocol.
struct ImapClientRecord {
    int connection = 0;
    std::string line;
    long long bytes = -1; // for a block
    std::string sha256;   // for a block
    std::string tls;      // protocol of a TLS connection
    std::string handshakeFailed;
};

class ScriptedImapServer {
public:
    enum class Security {
        Plain,
        Tls,            // the test CA's certificate for 127.0.0.1 and localhost
        TlsOtherHost,   // the certificate for other.example only
        TlsOldProtocols // as Tls, also accepting TLS 1.0 at security level 0
    };

    // `scriptJson`: {"connections": [{"steps": [...]}, ...]} (see
    // scripted_imap.py). `receiveBuffer`: the kernel's receive buffer of
    // the server's sockets (0: the system's).
    explicit ScriptedImapServer(const std::string &scriptJson, Security security = Security::Plain,
                                int receiveBuffer = 0);

    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }

    // Everything recorded so far; the client lines alone.
    std::vector<ImapClientRecord> records() const;
    std::vector<std::string> clientLines() const;
    std::string output() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

// A JSON string literal of `text` (quotes, backslashes, control bytes
// escaped), for building scripts.
std::string jsonText(const std::string &text);

} // namespace qp::test
