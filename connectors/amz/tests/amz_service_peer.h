// The WorkMail service fake (tests/servers/amz_service.py) for one test:
// its configuration written to a temporary folder, started on a port of
// its own with the test CA's server certificate, stopped by its process id
// when the object goes. Its log lines say whether each request was
// accepted and why not.
#pragma once

#include <string>
#include <vector>

#include "tests/servers/fake_https_server.h"
#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::amz::test {

inline constexpr const char *kAccessKey = "AKIAIOSFODNN7EXAMPLE";
inline constexpr const char *kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
inline constexpr const char *kOrganization = "m-0123456789abcdef0123456789abcdef";
inline constexpr const char *kRole = "role-7f3a";
inline constexpr const char *kToken = "impersonation-token-4b1d";

class AmzServicePeer {
public:
    // `extra` holds further members of the configuration ("\"errors\": [...]").
    explicit AmzServicePeer(const std::string &extra = "") {
        const qp::test::TestCa &ca = qp::test::testCa();
        if (!ca.ready()) {
            why_ = ca.why();
            return;
        }
        qp::test::writeFile(folder_.file("config.json"), std::string(R"({"access_key": ")") + kAccessKey +
                                                             R"(", "secret": ")" + kSecret + R"(", "organization": ")" +
                                                             kOrganization + R"(", "role": ")" + kRole +
                                                             R"(", "token": ")" + kToken + R"(", "expires_in": 900)" +
                                                             (extra.empty() ? "" : ", " + extra) + "}");
        const std::vector<std::string> argv = {qp::test::python3(),
                                               qp::test::serversFolder() + "amz_service.py",
                                               "--cert",
                                               ca.serverCertificate(),
                                               "--key",
                                               ca.serverKey(),
                                               "--config",
                                               folder_.file("config.json"),
                                               "--log",
                                               folder_.file("requests.jsonl"),
                                               "--port-file",
                                               folder_.file("port")};
        if (!process_.start(argv, folder_.file("server.out"))) {
            why_ = "cannot start " + qp::test::python3();
            return;
        }
        port_ = qp::test::waitForPortFile(folder_.file("port"), process_);
        if (port_ == 0)
            why_ = "the WorkMail service fake did not start: " + qp::test::readFile(folder_.file("server.out"));
    }

    bool running() const { return port_ != 0; }
    const std::string &why() const { return why_; }
    // "https://workmail.<region>.localhost:<port>"
    std::string url(const std::string &region = "us-east-1") const {
        return "https://workmail." + region + ".localhost:" + std::to_string(port_);
    }
    int port() const { return port_; }
    // The log's lines, one JSON object per request.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::string text = qp::test::readFile(folder_.file("requests.jsonl")), line;
        for (const char c : text) {
            if (c != '\n') {
                line += c;
                continue;
            }
            lines.push_back(line);
            line.clear();
        }
        return lines;
    }

private:
    qp::test::TempDir folder_;
    qp::test::PeerProcess process_;
    int port_ = 0;
    std::string why_;
};

} // namespace qp::amz::test
