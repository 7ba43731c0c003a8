// The IMAP transport against a real server, Dovecot: plain, TLS and
// libcurl (plain and TLS) read the greeting and a CAPABILITY answer; a
// certificate for another host or from a CA the job does not trust fails
// the connection; and a job's port 143 that is refused goes on to 993 with
// TLS (the port map stands Dovecot's free ports in for both).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "qp/com_job.h"
#include "tests/servers/test_ca.h"
#include "tests/support/dovecot_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::DovecotServer;
using test::DovecotTls;

// Two servers are started once for the suite, and each test gets its own job, settings and
// connection state. A test connects through `state`, then talks over that same state with
// capability(), so a successful ConnectServer has to come first. The servers are static because
// the suite-wide set-up and tear-down run without a fixture object.
class DovecotTransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        local = new DovecotServer(DovecotTls::Local);
        other = new DovecotServer(DovecotTls::OtherHost);
    }
    static void TearDownTestSuite() {
        delete local;
        delete other;
    }

    DovecotTransportTest() { platform::setSettings(&settings); }
    // The settings object is a member and dies right after this body, so the global pointer to it
    // has to be cleared here.
    ~DovecotTransportTest() override { platform::setSettings(nullptr); }

    // Returns the answer lines up to and including the tagged one, or nothing if the command was
    // not sent whole. The text has 15 characters, and 17 adds the CR and LF that end an IMAP
    // command.
    std::vector<std::string> capability() {
        std::vector<std::string> lines;
        if (SendCommand(state, "abcd CAPABILITY") != 17)
            return lines;
        std::string line;
        // Untagged lines such as "* CAPABILITY" come before the tagged one, so reading on past
        // "abcd " would wait for a line the server has no reason to send. A failed read also ends
        // the loop, which is why callers check the last line themselves.
        while (ReadResponseLine(state, line) == 0) {
            lines.push_back(line);
            if (line.rfind("abcd ", 0) == 0)
                break;
        }
        return lines;
    }

    static DovecotServer *local;
    static DovecotServer *other;
    test::EngineJob job;
    platform::MemorySettings settings;
    ImapState state;
};

DovecotServer *DovecotTransportTest::local = nullptr;
DovecotServer *DovecotTransportTest::other = nullptr;

TEST_F(DovecotTransportTest, GreetingAndCapabilityOverEveryTransport) {
    QP_REQUIRE_DOVECOT(*local);
    settings.set("QP_CA_FILE", test::testCa().caFile());
    struct Case {
        const char *name;
        bool tls;
        bool curl;
    };
    const Case cases[] = {
        {"Plain", false, false}, {"Tls", true, false}, {"CurlPlain", false, true}, {"CurlTls", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh state per case keeps the transport and switches of the previous case out of this
        // one.
        state = ImapState{};
        state.settings.gSSL = c.tls ? 1 : 0;
        state.settings.gUseCurl = c.curl;
        ASSERT_EQ(ConnectServer(state, "127.0.0.1", c.tls ? local->tlsPort() : local->port()), 0);
        std::vector<std::string> lines = capability();
        // One untagged capability line and the tagged completion are the least a full answer
        // holds.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines.back().substr(0, 7), "abcd OK");
        // libcurl over TLS leaves the greeting for the first read.
        if (c.curl && c.tls) {
            EXPECT_EQ(lines.front().substr(0, 4), "* OK");
        } else {
            EXPECT_NE(job.logLineStarting("Server connect (via WSA): * OK"), "");
        }
        CloseConnection(state);
    }
}

TEST_F(DovecotTransportTest, UntrustedCertificatesFailTheConnection) {
    QP_REQUIRE_DOVECOT(*local);
    QP_REQUIRE_DOVECOT(*other);
    struct Case {
        const char *name;
        DovecotServer *server;
        bool trustTestCa;
        bool curl;
        int result;
    };
    // Each row has one cause of failure: the OtherHost rows trust the CA, so only the host name
    // can be wrong, and the UnknownCa rows use the server that the test above accepts, so only the
    // trust is missing. The expected result is 3 for the built-in TLS and 4 for libcurl.
    const Case cases[] = {
        {"OtherHost", other, true, false, 3},
        {"UnknownCa", local, false, false, 3},
        {"OtherHostCurl", other, true, true, 4},
        {"UnknownCaCurl", local, false, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The settings outlive a row, so every row writes this value, also when it trusts nothing
        // extra.
        settings.set("QP_CA_FILE", c.trustTestCa ? test::testCa().caFile() : "");
        state = ImapState{};
        state.settings.gUseCurl = c.curl;
        (void)com_SetExtendedError(0, 0, "");
        EXPECT_EQ(ConnectServer(state, "127.0.0.1", c.server->tlsPort()), c.result);
        char text[512] = "";
        int detail = 0;
        // Only the built-in TLS leaves extended error 305. The reset before the connect matters
        // because a 305 left by an earlier row would otherwise show up in the libcurl rows, which
        // expect 0.
        EXPECT_EQ(com_GetExtendedError(&detail, text), c.curl ? 0 : 305);
    }
}

TEST_F(DovecotTransportTest, Refused143GoesOnTo993AfterTwoWarnings) {
    QP_REQUIRE_DOVECOT(*local);
    settings.set("QP_CA_FILE", test::testCa().caFile());
    int closedPort = test::freeLoopbackPort();
    ASSERT_NE(closedPort, 0);
    // Both ports are redirected, 143 to a port where nobody listens and 993 to the TLS port, and
    // the mapping has to be in place while ConnectServer runs.
    test::ScopedEnv map("QP_PORT_MAP",
                        "143=" + std::to_string(closedPort) + ",993=" + std::to_string(local->tlsPort()));
    state.settings.gSSL = 0;
    ASSERT_EQ(ConnectServer(state, "127.0.0.1", 143), 0);
    EXPECT_TRUE(job.logHas("QP Warning: unable to connect, attempting SSL"));
    EXPECT_TRUE(job.logHas("QP Warning: to avoid future slow connections, use the /SSL switch"));
    // The fallback is written back to the settings, which started at 0 above.
    EXPECT_EQ(state.settings.gSSL, 1);
    EXPECT_TRUE(state.transport.SSLOn);
    EXPECT_EQ(capability().back().substr(0, 7), "abcd OK");
}

} // namespace
} // namespace qp::imap
