// Transfers through real proxies on loopback: tinyproxy as the HTTP proxy
// (with and without a user) and danted as the SOCKS4 and SOCKS5 proxy, each
// showing the transfer in its own log.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/tests/engine_test_environment.h"
#include "qp/com_transfer.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/proxy_peers.h"
#include "tests/servers/test_ca.h"

namespace qp::engine::test {
namespace {

// Sends one GET for each table row through a locally started proxy to a local HTTPS server and
// compares the outcome with the row. The proxy's port and the row's fields form the job's proxy
// setting, which the transfer calls then use. Three places must agree at the end: the server's
// request list and output file, the proxy's own log, and the job log.
enum class Proxy { Tinyproxy, TinyproxyWithUser, Dante };

struct ProxyCase {
    const char *name;
    Proxy proxy;
    // Appended directly after the port number, so a non-empty value has to begin with a semicolon.
    const char *fields; // after "host=127.0.0.1;port=<port>"
    int result;
    const char *logLine; // our own line naming the proxy kind, or ""
};

void PrintTo(const ProxyCase &c, std::ostream *os) { *os << c.name; }

class ProxyTransferTest : public EngineTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(ProxyTransferTest, GetGoesThroughTheProxy) {
    const ProxyCase &c = GetParam();
    // Only one of the two is set per case; the log check at the end picks the proxy by testing
    // which pointer is non-null.
    std::unique_ptr<qp::test::TinyproxyPeer> tinyproxy;
    std::unique_ptr<qp::test::DantePeer> dante;
    int port = 0;
    if (c.proxy == Proxy::Dante) {
        dante = std::make_unique<qp::test::DantePeer>();
        QP_REQUIRE_PEER(*dante);
        port = dante->port();
    } else {
        tinyproxy = c.proxy == Proxy::TinyproxyWithUser ? std::make_unique<qp::test::TinyproxyPeer>("alice", "proxy-pw")
                                                        : std::make_unique<qp::test::TinyproxyPeer>();
        QP_REQUIRE_PEER(*tinyproxy);
        port = tinyproxy->port();
    }
    qp::test::FakeHttpsServer server(R"({"routes": [{"path": "/file", "responses": [{"body": "through"}]}]})");
    QP_REQUIRE_PEER(server);
    settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
    job().log.settings.html = false;
    job().globals.proxy = "host=127.0.0.1;port=" + std::to_string(port) + c.fields;

    // The calls with 0 and 2 bracket the transfer and must return 0 even in the row whose transfer
    // fails.
    ASSERT_EQ(com_GenericGetFile(0, nullptr, nullptr), 0);
    EXPECT_EQ(com_GenericGetFile(1, server.url("/file").c_str(), dir_.file("out").c_str()), c.result) << logText();
    EXPECT_EQ(com_GenericGetFile(2, nullptr, nullptr), 0);

    // This is the destination's port, not the proxy's: finding it in the proxy's log proves the
    // request did not go direct.
    std::string target = std::to_string(server.port());
    if (c.result == 0) {
        EXPECT_EQ(qp::test::readFile(dir_.file("out")), "through");
        ASSERT_EQ(server.requests().size(), 1u);
    } else {
        // A refused transfer must leave no output file behind and never reach the server.
        EXPECT_FALSE(std::filesystem::exists(dir_.file("out")));
        EXPECT_TRUE(server.requests().empty());
    }
    if (dante) {
        EXPECT_NE(dante->log().find("127.0.0.1." + target), std::string::npos) << dante->log();
    } else {
        // Checked for the refused row too, since tinyproxy logs the CONNECT line there as well.
        EXPECT_NE(tinyproxy->log().find("CONNECT 127.0.0.1:" + target), std::string::npos) << tinyproxy->log();
    }
    std::string text = logText();
    EXPECT_NE(text.find("Setting proxy server: 127.0.0.1:" + std::to_string(port)), std::string::npos);
    if (*c.logLine) {
        EXPECT_NE(text.find(c.logLine), std::string::npos) << text;
    }
}

// The row names become test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyTransferTest,
    ::testing::Values(ProxyCase{"HttpProxy", Proxy::Tinyproxy, "", 0, ""},
                      ProxyCase{"HttpProxyWithUser", Proxy::TinyproxyWithUser, ";user=alice;password=proxy-pw", 0,
                                "Setting proxy user:password: alice:*****"},
                      ProxyCase{"HttpProxyWantsAUserNoneGiven", Proxy::TinyproxyWithUser, ";user=;password=proxy-pw", 2,
                                ""},
                      ProxyCase{"Socks4", Proxy::Dante, ";protocol=SOCKS4", 0, "Setting SOCKS4 protocol"},
                      ProxyCase{"Socks5LowerCase", Proxy::Dante, ";protocol=socks5", 0, "Setting SOCKS5 protocol"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::engine::test
