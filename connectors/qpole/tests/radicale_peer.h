// Debian's radicale as the CalDAV server of a test or benchmark: on a free
// port of 127.0.0.1, with its collections, configuration, user file and log
// in a temporary folder of its own, one user with a password (plain
// htpasswd), its requests logged at debug level. Stopped by its process id
// when the object goes. radicale_seed.py fills a calendar collection.
#pragma once

#include <string>

#include "tests/servers/peer_process.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace qp::test {

class RadicalePeer {
public:
    RadicalePeer(const std::string &user, const std::string &password) {
        if (::qp::test::runCommand({::qp::test::python3(), "-c", "import radicale"}).exitCode != 0) {
            why_ = "radicale (Debian's radicale) is not installed";
            return;
        }
        ::qp::test::writeFile(folder_.file("users"), user + ":" + password + "\n");
        for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
            const int port = ::qp::test::freeLoopbackPort();
            ::qp::test::writeFile(folder_.file("config"),
                                  "[server]\nhosts = 127.0.0.1:" + std::to_string(port) +
                                      "\n[auth]\ntype = htpasswd\nhtpasswd_filename = " + folder_.file("users") +
                                      "\nhtpasswd_encryption = plain\n[rights]\ntype = owner_only\n"
                                      "[storage]\nfilesystem_folder = " +
                                      folder_.file("collections") +
                                      "\n[web]\ntype = none\n[logging]\nlevel = debug\nmask_passwords = True\n");
            if (!process_.start({::qp::test::python3(), "-m", "radicale", "--config", folder_.file("config")},
                                folder_.file("radicale.log")))
                break;
            if (::qp::test::peerListensOn(process_, port))
                port_ = port;
            else
                process_.stop();
        }
        if (port_ == 0)
            why_ = "radicale did not start: " + log();
    }

    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string log() const { return ::qp::test::readFile(folder_.file("radicale.log")); }

private:
    ::qp::test::TempDir folder_;
    ::qp::test::PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace qp::test
