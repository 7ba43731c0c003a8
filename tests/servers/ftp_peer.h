// A private FTP server (ftp_server.py over python3-pyftpdlib) for one test:
// one user with full rights on a folder of its own, on 127.0.0.1 on a port
// it reports; plain, explicit TLS or implicit TLS with a certificate of the
// test CA. Stopped by the destructor.
#pragma once

#include <string>

#include "tests/servers/peer_process.h"
#include "tests/support/test_support.h"

namespace qp::test {

enum class FtpMode { Plain, ExplicitTls, ImplicitTls };

class FtpPeer {
public:
    // With `otherHostCertificate`, a TLS server shows the certificate made
    // for another host name.
    explicit FtpPeer(FtpMode mode, bool otherHostCertificate = false);

    // False when the server could not start (pyftpdlib or python3-openssl
    // missing, no CA); why() says why.
    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }

    int port() const { return port_; }
    // "127.0.0.1:<port>", the host argument of the FTP exports.
    std::string hostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }
    // The user's folder ("/" at the end).
    std::string root() const { return folder_.path() + "root/"; }
    std::string user() const { return "tester"; }
    std::string password() const { return "ftp-Secret-4711"; }
    std::string log() const { return readFile(folder_.file("server.out")); }

private:
    TempDir folder_;
    PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace qp::test
