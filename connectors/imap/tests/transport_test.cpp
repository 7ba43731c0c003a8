// The IMAP transport on a scripted connection (the TCP layer's test
// double): response lines however the bytes arrive, sends that go whole or
// fail at their deadline, the TCP dump, the failures of connecting and
// receiving with their log lines and extended errors, and Reconnect.
#include "connectors/imap/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/tcp_connection.h"
#include "qp/com_job.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

using platform::ScriptedTcpNetwork;

// Drives the transport functions over a scripted network that the fixture installs as the global
// one for the length of a test. A test queues a script with `network.expect`, connects, which uses
// up the greeting, and then sends or reads lines. It judges the outcome by the return value, the
// flags left in `state.transport`, the log lines kept by `job` and the bytes the scripted
// connection took. Tests that run several cases over one fixture replace `state` before each new
// connection.
class TransportTest : public ::testing::Test {
protected:
    TransportTest() { platform::setTcpNetwork(&network); }
    // The body runs before the members are destroyed, so the global pointer is cleared while
    // `network` still exists.
    ~TransportTest() override { platform::setTcpNetwork(nullptr); }

    // Connects plainly to a peer that plays `chunks` after the greeting.
    void connect(std::vector<std::string> chunks, bool close = false) {
        // ConnectServer reads the greeting itself, so what a test reads afterwards begins with its
        // own first chunk.
        chunks.insert(chunks.begin(), "* OK ready\r\n");
        network.expect({chunks, close});
        state.settings.gSSL = 0;
        // A failed ASSERT leaves only this helper; the calling test goes on with an unconnected
        // state.
        ASSERT_EQ(ConnectServer(state, "imap.example", 143), 0);
    }

    std::vector<std::string> readLines() {
        std::vector<std::string> lines;
        std::string line;
        // Ends at the first nonzero result, so the script has to run out, and the failed read
        // leaves its marks in `state`.
        while (ReadResponseLine(state, line) == 0)
            lines.push_back(line);
        return lines;
    }

    bool logHas(const std::string &line) const { return job.logHas(line); }

    test::EngineJob job;
    ScriptedTcpNetwork network;
    // Declared after `network`, so it is destroyed first, and a channel it holds goes before the
    // network does.
    ImapState state;
};

TEST_F(TransportTest, LinesComeWholeHoweverTheBytesArrive) {
    const std::string longLine(30000, 'x');
    struct Case {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"SplitOverReceives", {"* 1 EXI", "STS\r", "\n* 2 RECENT\r\n"}, {"* 1 EXISTS", "* 2 RECENT"}},
        {"BareLineFeedsAndEmptyLines", {"a\n\r\n\nb\r\n"}, {"a", "", "", "b"}},
        {"ByteByByte", {"a", "b", "\r", "\n", "c", "\n"}, {"ab", "c"}},
        {"CarriageReturnInsideALine", {"a\rb\r\n"}, {"a\rb"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended in a failed read; a new state drops that connection with its
        // flags.
        state = ImapState{};
        connect(c.chunks);
        EXPECT_EQ(readLines(), c.lines);
    }
}

TEST_F(TransportTest, LongLinesComeInPiecesWithoutLosingAByte) {
    std::string longLine;
    // The alphabet repeats every 26 bytes, so a byte lost or doubled where two pieces meet shifts
    // the rest and breaks the comparison.
    for (int i = 0; i < 30000; ++i)
        longLine += static_cast<char>('a' + i % 26);
    const std::string exact(kResponseLineLimit, 'e');
    // A CR just past the limit may begin a line end or be data, and only the byte after it
    // decides. Here `z` follows, so this piece comes out one byte over the limit.
    std::string crAtLimit(kResponseLineLimit, 'r');
    connect(
        {longLine.substr(0, 7000), longLine.substr(7000) + "\r\n", exact + "\r\n", crAtLimit + "\rz\r\n", "end\r\n"});
    std::vector<std::string> lines = readLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].size(), kResponseLineLimit);
    // Two pieces cover the 30000 bytes only if the limit is at least 15000 and below 30000; a
    // limit outside that range needs another length here.
    EXPECT_EQ(lines[0] + lines[1], longLine);
    EXPECT_EQ(lines[2], exact);            // ends at its own CR LF: no empty line after it
    EXPECT_EQ(lines[3], crAtLimit + "\r"); // the CR at the limit was data
    EXPECT_EQ(lines[4], "z");
    EXPECT_EQ(lines.back(), "end");
}

TEST_F(TransportTest, PlainConnectionClosedByTheServerFailsAtOnce) {
    connect({"* BYE\r\n"}, true);
    std::string line;
    ASSERT_EQ(ReadResponseLine(state, line), 0);
    // The line that came before the close was still delivered; the close shows only on the next
    // read.
    EXPECT_EQ(ReadResponseLine(state, line), -2);
    EXPECT_TRUE(logHas("QP Info: recv connection closed"));
    EXPECT_TRUE(logHas("QP Info: recv failed, (blocked=0)"));
    EXPECT_TRUE(state.transport.gTcpErrors);
    EXPECT_FALSE(state.transport.gKeepAlive);
}

TEST_F(TransportTest, ReceiveTimeoutDumpsReceivedBytesOnly) {
    connect({});
    ASSERT_GT(SendCommand(state, "abcd LOGIN user secret-password"), 0);
    std::string line;
    EXPECT_EQ(ReadResponseLine(state, line), -2);
    EXPECT_TRUE(logHas("QP Info: recv timeout (3)"));
    EXPECT_TRUE(logHas("Tcpbuf:"));
    // The password went out in the command above without a mask, so this proves that the dump
    // after a timeout leaves sent bytes out.
    for (const std::string &logged : job.logLines())
        EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
    EXPECT_TRUE(state.transport.gTcpErrors);
}

TEST_F(TransportTest, SendsGoWholeInSmallStepsOrFailAtTheDeadline) {
    network.expect({{"* OK\r\n"}, false, 5});
    state.settings.gSSL = 0;
    ASSERT_EQ(ConnectServer(state, "h", 143), 0);
    // 15 characters and the CR LF that SendCommand adds make 17.
    EXPECT_EQ(SendCommand(state, "abcd CAPABILITY"), 17);
    std::string bulk(100000, 'b');
    EXPECT_EQ(SendRawData(state, bulk.data(), bulk.size()), 100000);
    // Command and bulk follow each other without a gap or an extra line end: SendRawData sends the
    // bytes as they are.
    EXPECT_EQ(network.connections().at(0)->sent, "abcd CAPABILITY\r\n" + bulk);

    state = ImapState{};
    network.expect({{"* OK\r\n"}, false, 3, 2});
    state.settings.gSSL = 0;
    ASSERT_EQ(ConnectServer(state, "h", 143), 0);
    EXPECT_EQ(SendCommand(state, "abcd CAPABILITY"), -1);
    // The length logged is that of the whole command, 15 + 2, not of the part still unsent.
    EXPECT_TRUE(logHas("QP Info: timeout on tcp_send, len=17"));
    EXPECT_TRUE(state.transport.gTcpErrors);
    EXPECT_FALSE(state.transport.gKeepAlive);
}

TEST_F(TransportTest, CommandsThatCannotBeOneLineAreRefused) {
    connect({});
    // The limit counts the command without its CR LF: exactly kCommandLimit characters pass and
    // return two more, one character more is refused.
    EXPECT_EQ(SendCommand(state, std::string(kCommandLimit, 'c')), static_cast<int>(kCommandLimit) + 2);
    EXPECT_EQ(SendCommand(state, std::string(kCommandLimit + 1, 'c')), -1);
    EXPECT_EQ(SendCommand(state, "abcd LOGIN a b\r\nabcd DELETE INBOX"), -1);
    // The explicit length 6 keeps the NUL and the `x` in the string; without it the literal would
    // end at `abcd` and be a valid command.
    EXPECT_EQ(SendCommand(state, std::string("abcd\0x", 6)), -1);
    // Only the first command's bytes are there, so the refused ones sent nothing, not even a part.
    EXPECT_EQ(network.connections().at(0)->sent.size(), kCommandLimit + 2);
}

TEST_F(TransportTest, DumpHoldsSendsMarkedAndMaskedThenReceivedBytes) {
    test::TempDir dir;
    state.settings.gTcpDump = true;
    state.settings.gTcpDumpPath = dir.file("tcpdump.in");
    connect({"* CAPABILITY IMAP4rev1\r\nabcd OK\r\n"});
    ASSERT_EQ(SendCommand(state, "abcd CAPABILITY"), 17);
    std::string line;
    ASSERT_EQ(ReadResponseLine(state, line), 0);
    // The mask is an offset and a length: the opening quote stands at 15, and the quoted password
    // takes 7 characters. The result counts the real bytes, 22 + 2.
    ASSERT_EQ(SendCommand(state, "abcd LOGIN ann \"pa ss\"", {{15, 7}}), 24);
    // The second received line is in the dump although the test read only the first, since bytes
    // are dumped as they are received. The mask prints five asterisks for 7 characters, while
    // `<send 24>` keeps the true length.
    EXPECT_EQ(test::readFile(dir.file("tcpdump.in")), "* OK ready\r\n<send 17>abcd CAPABILITY\r\n"
                                                      "* CAPABILITY IMAP4rev1\r\nabcd OK\r\n"
                                                      "<send 24>abcd LOGIN ann *****\r\n");
}

TEST_F(TransportTest, ConnectFailuresGiveTheirResultsAndExtendedErrors) {
    struct Case {
        const char *name;
        const char *host;
        int port;
        int result;
        int extendedError;
        const char *line;
    };
    const Case cases[] = {
        {"UnknownHost", "nowhere.example", 143, 3, 303, "QP Error: host name nowhere.example not found"},
        {"Refused", "h", 25, 3, 304, "QP Error: Unable to connect"},
        {"NoGreeting", "h", 1430, 3, 306, ""},
        {"Refused143Then993", "h", 143, 3, 304, "QP Warning: unable to connect, attempting SSL"},
    };
    network.unknownHosts.insert("nowhere.example");
    network.refusedPorts = {25, 143, 993};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        state = ImapState{};
        state.settings.gSSL = 0;
        // Only this case gets a connection: it is accepted and closed without a greeting.
        if (c.port == 1430)
            network.expect({{}, true});
        EXPECT_EQ(ConnectServer(state, c.host, c.port), c.result);
        char text[512] = "";
        int detail = 0;
        EXPECT_EQ(com_GetExtendedError(&detail, text), c.extendedError);
        if (*c.line) {
            EXPECT_TRUE(logHas(c.line));
        }
        EXPECT_FALSE(state.transport.channel);
    }
    // Looks at the state of the last case, so the refused 143 has to stay at the end of the table.
    EXPECT_EQ(state.settings.gSSL, 1); // the 993 attempt is TLS
}

TEST_F(TransportTest, GreetingSetsTheDialect) {
    network.expect({{"* OK Gimap ready for requests from 10.0.0.1\r\n"}});
    state.settings.gSSL = 0;
    ASSERT_EQ(ConnectServer(state, "h", 143), 0);
    EXPECT_TRUE(state.settings.gGmail);
    EXPECT_TRUE(state.settings.gAllowReconnect);
    EXPECT_TRUE(logHas("Server connect (via WSA): * OK Gimap ready for requests from 10.0.0.1"));
}

TEST_F(TransportTest, ReconnectWhenOffLeavesTheConnectionAlone) {
    connect({"* 1 EXISTS\r\n"});
    // The result is 1 here and after a failed attempt alike; that the scripted line can still be
    // read is what shows the connection was kept.
    EXPECT_EQ(Reconnect(state), 1);
    std::string line;
    EXPECT_EQ(ReadResponseLine(state, line), 0);
    EXPECT_EQ(line, "* 1 EXISTS");
}

TEST_F(TransportTest, ReconnectClosesAndLogsOnAgain) {
    connect({});
    // Set after connecting, because this greeting is not one that the test relies on to allow
    // reconnects.
    state.settings.gAllowReconnect = true;
    state.saved.gSavedServer = "imap.example";
    EXPECT_EQ(Reconnect(state), 1); // no second connection is scripted
    EXPECT_TRUE(logHas("Attempted reconnection to imap.example"));
    EXPECT_TRUE(logHas("QP Error: Reconnect failed, error 3"));
    EXPECT_FALSE(state.transport.channel);
    EXPECT_FALSE(state.transport.gKeepAlive);
}

} // namespace
} // namespace qp::imap
