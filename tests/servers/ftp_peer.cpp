// The private FTP server.
#include "tests/servers/ftp_peer.h"

#include <filesystem>

#include "tests/servers/test_ca.h"

namespace qp::test {

// Starts ftp_server.py as a child process and learns its port from the file the script writes.
// When the CA, the spawn or the wait for the port fails, port_ stays 0, so running() is false and
// why_ holds the reason. process_ is declared after folder_ and so destroyed first, which stops
// the server while folder_ still exists.
FtpPeer::FtpPeer(FtpMode mode, bool otherHostCertificate) {
    // Must come before the start, because the server is handed this folder as --root.
    std::filesystem::create_directories(root());
    std::vector<std::string> argv = {
        python3(),     serversFolder() + "ftp_server.py",
        "--mode",      mode == FtpMode::Plain ? "plain" : mode == FtpMode::ExplicitTls ? "explicit" : "implicit",
        "--root",      root(),
        "--user",      user(),
        "--password",  password(),
        "--port-file", folder_.file("port")};
    if (mode != FtpMode::Plain) {
        const TestCa &ca = testCa();
        if (!ca.ready()) {
            why_ = ca.why();
            return;
        }
        // Certificate and key switch together, since a TLS server needs the key that belongs to
        // its certificate.
        argv.insert(argv.end(), {"--cert", otherHostCertificate ? ca.otherCertificate() : ca.serverCertificate(),
                                 "--key", otherHostCertificate ? ca.otherKey() : ca.serverKey()});
    }
    if (!process_.start(argv, folder_.file("server.out"))) {
        why_ = "cannot start " + python3();
        return;
    }
    port_ = waitForPortFile(folder_.file("port"), process_);
    if (port_ == 0)
        why_ = "the FTP server did not start (install python3-pyftpdlib and python3-openssl): " + log();
}

} // namespace qp::test
