// The IMAP transport against the scripted IMAP server on loopback: plain,
// TLS with the test CA's certificates, and libcurl. Lines split over
// receives and long lines, the /DT dump, a large send to a slow reader, a
// connection the server closes, and the certificate checks.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "connectors/imap/transport.h"
#include "platform/settings.h"
#include "qp/com_job.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/scripted_imap_server.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using test::ScriptedImapServer;
using Security = ScriptedImapServer::Security;

// Takes the transport's connect, send and read calls over real sockets to a server that plays a
// script of JSON steps. A test writes the script, starts the server, fills in the settings and
// only then connects, since the choice of plain sockets, TLS or libcurl, the trusted CA and the
// dump all bear on the connection and its greeting. Results are checked from both ends: return
// codes, lines and log on this side, and on the server's side the lines and bytes it recorded,
// whose SHA-256 is compared with one computed here.
std::string sha256Hex(const std::string &data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xa5 gives 10 and then 5, so "a5".
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// One connection's steps: the greeting, then `steps` (JSON objects).
std::string scriptOf(const std::string &steps) {
    // The comma is added only when more steps follow, because JSON allows none after the last
    // element. In the raw string \r\n stays as written, an escape that the server's JSON reader
    // turns into the line end.
    return R"({"connections": [{"steps": [{"send": "* OK scripted server ready\r\n"})" +
           (steps.empty() ? std::string() : ", " + steps) + "]}]}";
}

// The read step holds the answer back until the client's line is in, so the reply cannot overtake
// the command.
const char *kCapability = R"({"read_line": true}, {"send": "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nabcd OK done\r\n"})";

class TransportE2eTest : public ::testing::Test {
protected:
    TransportE2eTest() { platform::setSettings(&settings); }
    ~TransportE2eTest() override { platform::setSettings(nullptr); }

    // Connects to the server as the job would to `host`.
    int connect(const ScriptedImapServer &server, const std::string &host = "127.0.0.1") {
        return ConnectServer(state, host, server.port());
    }
    // Sends CAPABILITY and reads its answer up to the tagged line.
    std::vector<std::string> capability() {
        std::vector<std::string> lines;
        // The count includes the line end that SendCommand adds: 15 characters and CR LF make 17.
        if (SendCommand(state, "abcd CAPABILITY") != 17)
            return lines;
        std::string line;
        // A failed read ends the loop as well, so callers check that the last line is the tagged
        // one to know that the answer is complete.
        while (ReadResponseLine(state, line) == 0) {
            lines.push_back(line);
            if (line.rfind("abcd ", 0) == 0)
                break;
        }
        return lines;
    }
    // Only the code is returned; the text buffer is there because the call fills one.
    int extendedError() {
        char text[512] = "";
        int detail = 0;
        return com_GetExtendedError(&detail, text);
    }

    test::EngineJob job;
    platform::MemorySettings settings;
    ImapState state;
};

TEST_F(TransportE2eTest, LineSplitOverReceivesAndALongLineComeWhole) {
    const std::string longLine(30000, 'w');
    ScriptedImapServer server(scriptOf(R"({"send": "* 3 EXI"}, {"pause": 0.2}, {"send": "STS\r\n"}, )"
                                       R"({"send_repeat": ["w", 30000]}, {"pause": 0.1}, {"send": "\r\n* end\r\n"})"));
    QP_REQUIRE_PEER(server);
    state.settings.gSSL = 0;
    ASSERT_EQ(connect(server), 0);
    std::string line, joined;
    ASSERT_EQ(ReadResponseLine(state, line), 0);
    EXPECT_EQ(line, "* 3 EXISTS");
    // A long line may come back in several pieces, so they are joined before comparing. The "*
    // end" line stops the loop without waiting for a time-out.
    while (ReadResponseLine(state, line) == 0 && line != "* end")
        joined += line;
    EXPECT_EQ(joined, longLine);
}

TEST_F(TransportE2eTest, DumpHoldsTheMarkedCommandThenTheServersBytes) {
    ScriptedImapServer server(scriptOf(kCapability));
    QP_REQUIRE_PEER(server);
    test::TempDir dir;
    state.settings.gSSL = 0;
    // Has to be set before the connect, because the dump expected below begins with the greeting.
    state.settings.gTcpDump = true;
    state.settings.gTcpDumpPath = dir.file("tcpdump.in");
    ASSERT_EQ(connect(server), 0);
    EXPECT_EQ(capability().back(), "abcd OK done");
    EXPECT_EQ(test::readFile(dir.file("tcpdump.in")), "* OK scripted server ready\r\n<send 17>abcd CAPABILITY\r\n"
                                                      "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\nabcd OK done\r\n");
    // The "<send 17>" mark belongs to the dump alone; the server sees the bare command.
    EXPECT_EQ(server.clientLines(), std::vector<std::string>{"abcd CAPABILITY"});
}

TEST_F(TransportE2eTest, MegabyteSendToASlowReaderArrivesWhole) {
    const std::size_t size = 1024 * 1024;
    ScriptedImapServer server(scriptOf(R"({"read_bytes": 1048576, "slow": true}, {"send": "A OK\r\n"})"),
                              Security::Plain, 4096);
    QP_REQUIRE_PEER(server);
    std::string data(size, '\0');
    // The bytes begin 0, 16, 32, 49 and run through all 256 values in every 2048 bytes. Zeros and
    // line ends are thus among them, so the send has to go by the length and not by the content.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131) >> 3);
    state.settings.gSSL = 0;
    state.settings.gTimeoutSeconds = 30;
    ASSERT_EQ(connect(server), 0);
    EXPECT_EQ(SendRawData(state, data.data(), data.size()), static_cast<int>(size));
    std::string line;
    // The server answers only after reading all 1048576 bytes, so its records are looked at once
    // the transfer is over.
    ASSERT_EQ(ReadResponseLine(state, line), 0);
    EXPECT_EQ(line, "A OK");
    bool found = false;
    for (const auto &record : server.records())
        if (record.bytes >= 0) {
            found = true;
            EXPECT_EQ(record.bytes, static_cast<long long>(size));
            EXPECT_EQ(record.sha256, sha256Hex(data));
        }
    EXPECT_TRUE(found);
}

TEST_F(TransportE2eTest, PlainConnectionClosedByTheServerFailsAtOnce) {
    ScriptedImapServer server(scriptOf(R"({"close": true})"));
    QP_REQUIRE_PEER(server);
    state.settings.gSSL = 0;
    ASSERT_EQ(connect(server), 0);
    const auto start = std::chrono::steady_clock::now();
    std::string line;
    EXPECT_EQ(ReadResponseLine(state, line), -2);
    // Ten seconds is far below the default time-out of 60, so a read that sat out the time-out
    // would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(job.logHas("QP Info: recv connection closed"));
}

TEST_F(TransportE2eTest, TlsGreetingAndCapabilityWithTheTestCa) {
    ScriptedImapServer server(scriptOf(kCapability), Security::Tls);
    QP_REQUIRE_PEER(server);
    // Must come before the connect: the handshake needs the test CA to accept the server's
    // certificate. TLS itself needs no setting, as it is on by default.
    settings.set("QP_CA_FILE", test::testCa().caFile());
    ASSERT_EQ(connect(server), 0);
    EXPECT_TRUE(state.transport.SSLOn);
    EXPECT_TRUE(job.logHas("Server connect (via WSA): * OK scripted server ready"));
    EXPECT_EQ(capability().back(), "abcd OK done");
}

// The certificate checks: another host's certificate, or one from a CA the
// job does not trust, fails the handshake (plain sockets: 305 and 3;
// libcurl: 4).
TEST_F(TransportE2eTest, CertificateChecksFailTheConnection) {
    struct Case {
        const char *name;
        Security security;
        bool trustTestCa;
        bool curl;
        int result;
    };
    // In each case one thing alone is wrong. The other host's certificate comes from a CA that is
    // trusted, and the unknown CA's certificate is the one that passes elsewhere with the CA file
    // set.
    const Case cases[] = {
        {"OtherHost", Security::TlsOtherHost, true, false, 3},
        {"UnknownCa", Security::Tls, false, false, 3},
        {"OtherHostCurl", Security::TlsOtherHost, true, true, 4},
        {"UnknownCaCurl", Security::Tls, false, true, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedImapServer server(scriptOf(""), c.security);
        QP_REQUIRE_PEER(server);
        settings.set("QP_CA_FILE", c.trustTestCa ? test::testCa().caFile() : "");
        // A new state drops the last pass's settings and connection, and the extended error is
        // cleared next, so that a 305 found below belongs to this pass.
        state = ImapState{};
        state.settings.gUseCurl = c.curl;
        (void)com_SetExtendedError(0, 0, "");
        EXPECT_EQ(connect(server), c.result);
        EXPECT_FALSE(state.transport.channel);
        if (!c.curl) {
            EXPECT_EQ(extendedError(), 305);
            EXPECT_FALSE(job.logLineStarting("QP Error: SSL Connect error").empty());
        } else {
            EXPECT_TRUE(job.logHas("QP Error: cannot connect to host 127.0.0.1"));
        }
    }
}

TEST_F(TransportE2eTest, TlsOneZeroKeepsItsChecksAndWarns) {
    ScriptedImapServer server(scriptOf(kCapability), Security::TlsOldProtocols);
    QP_REQUIRE_PEER(server);
    settings.set("QP_CA_FILE", test::testCa().caFile());
    state.settings.gSslVersion = 1;
    ASSERT_EQ(connect(server), 0);
    EXPECT_EQ(capability().back(), "abcd OK done");
    EXPECT_TRUE(job.logHas("Using SSL version 1"));
    EXPECT_FALSE(job.logLineStarting("QP Warning: /SSL 1 uses TLS 1.0").empty());
    ASSERT_FALSE(server.records().empty());
    // The server's own record shows which protocol was agreed, which the log line above cannot
    // prove.
    EXPECT_EQ(server.records().front().tls, "TLSv1");

    // The checks stay: another host's certificate still fails.
    ScriptedImapServer other(scriptOf(""), Security::TlsOtherHost);
    QP_REQUIRE_PEER(other);
    state = ImapState{};
    state.settings.gSslVersion = 1;
    EXPECT_EQ(connect(other), 3);
}

TEST_F(TransportE2eTest, CurlReadsThePlainGreetingAtOnceAndTheTlsOneAfterTheFirstCommand) {
    ScriptedImapServer plain(scriptOf(kCapability));
    QP_REQUIRE_PEER(plain);
    state.settings.gUseCurl = true;
    state.settings.gSSL = 0;
    ASSERT_EQ(connect(plain), 0);
    std::string line;
    // With libcurl the greeting is still unread after the connect, whereas on plain sockets
    // ConnectServer has already taken it.
    ASSERT_EQ(ReadResponseLine(state, line), 0);
    EXPECT_EQ(line, "* OK scripted server ready");
    EXPECT_EQ(capability().back(), "abcd OK done");
    EXPECT_TRUE(job.logHas("Connected via libcurl, gSSL=0"));

    ScriptedImapServer tls(scriptOf(kCapability), Security::Tls);
    QP_REQUIRE_PEER(tls);
    settings.set("QP_CA_FILE", test::testCa().caFile());
    state = ImapState{};
    state.settings.gUseCurl = true;
    ASSERT_EQ(connect(tls), 0);
    std::vector<std::string> lines = capability();
    ASSERT_FALSE(lines.empty());
    // Over TLS the greeting comes out as the first line of the first command's answer, so code
    // that reads replies has to expect a line that is not part of them.
    EXPECT_EQ(lines.front(), "* OK scripted server ready");
    EXPECT_EQ(lines.back(), "abcd OK done");
}

TEST_F(TransportE2eTest, CurlRefusesSslTwoAndThree) {
    ScriptedImapServer server(scriptOf(""), Security::Tls);
    QP_REQUIRE_PEER(server);
    settings.set("QP_CA_FILE", test::testCa().caFile());
    for (int version : {2, 3}) {
        SCOPED_TRACE(version);
        state = ImapState{};
        state.settings.gUseCurl = true;
        state.settings.gCurlSslVersion = version;
        // The CA is trusted and the host is right, which leaves the version as the reason for the
        // failure.
        EXPECT_EQ(connect(server), 4);
    }
}

} // namespace
} // namespace qp::imap
