// GwsSoapRequest against the kit's HTTPS server on a manual clock: the
// envelope and its header lines, the retries of busy answers and failed
// transfers, the GroupWise status code, the failed answer's copy, the
// keep-alive calls of a slow answer, a long answer in bounded memory, bad
// peers, one connection for many requests and no secret in the log.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "connectors/groupwise-ws/soap_envelope.h"
#include "connectors/groupwise-ws/tests/transport_fixture.h"
#include "tests/support/stepping_clock.h"

#if defined(__SANITIZE_ADDRESS__)
// ASan's allocator statistics (sanitizer/allocator_interface.h, which
// Debian's compiler does not install).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qp::gws::test {
namespace {

using qp::test::FakeHttpsServer;

// Holds a password that is easy to find again, both in the request the server received and in a
// search through the log.
constexpr const char *kLogin = "<m:loginRequest><m:auth xsi:type=\"t:PlainText\"><t:username>ann</t:username>"
                               "<t:password>pw-secret</t:password></m:auth></m:loginRequest>\n";

// The quotes carry a backslash because the text is pasted into a JSON string in the server's
// script. The server sends them as plain quotes.
std::string faultAnswer(const std::string &text) {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\\\"http://schemas.xmlsoap.org/soap/envelope/\\\"><SOAP-ENV:Body>"
           "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>" +
           text + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A getItemResponse with the given GroupWise status code. Its quotes are escaped for JSON as in
// faultAnswer.
std::string statusAnswer(int code) {
    return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\\\"http://schemas.xmlsoap.org/soap/envelope/\\\" "
           "xmlns:gwm=\\\"http://schemas.novell.com/2005/01/GroupWise/methods\\\" "
           "xmlns:gwt=\\\"http://schemas.novell.com/2005/01/GroupWise/types\\\"><SOAP-ENV:Body>"
           "<gwm:getItemResponse><gwm:status><gwt:code>" +
           std::to_string(code) + "</gwt:code></gwm:status></gwm:getItemResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Takes one or more JSON objects separated by commas and serves them in order for POST /soap. When
// there are more posts than responses, the last one is sent again: CannotServiceThrice lists one
// and posts three times.
std::string soapRoute(const std::string &responses) {
    return R"({"routes": [{"method": "POST", "path": "/soap", "responses": [)" + responses + "]}]}";
}

TEST_F(TransportTest, EnvelopeGoesWithItsContentTypeAndSoapActionLines) {
    FakeHttpsServer server(soapRoute(R"({"body": ")" + statusAnswer(0) + R"("})"));
    QP_REQUIRE_PEER(server);
    state_.transport.SoapUrl = server.url("/soap");
    EXPECT_EQ(GwsSoapRequest(state_, kLogin, "loginRequest", file("soap.xml")), 1);
    // The first request went out without a session. Setting the id here is all that it takes for
    // the second one to carry the header.
    state_.transport.SessionId = "s-1";
    EXPECT_EQ(GwsSoapRequest(state_, "<m:getFolderListRequest/>\n", "getFolderListRequest", file("soap.xml")), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(requests[0].headers.at("SOAPAction"), "\"loginRequest\"");
    EXPECT_EQ(requests[0].headers.at("User-Agent"), "dravoni-agent/1.0");
    // The body must equal the output of soapEnvelope byte for byte, so the log's masking must not
    // reach what is sent.
    EXPECT_EQ(requests[0].body, soapEnvelope(kLogin, ""));
    EXPECT_EQ(requests[0].body.find("<soap:Header"), std::string::npos);
    EXPECT_EQ(requests[1].headers.at("SOAPAction"), "\"getFolderListRequest\"");
    EXPECT_EQ(requests[1].body, soapEnvelope("<m:getFolderListRequest/>\n", "s-1"));
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_EQ(state_.transport.LastStatusCode, 0);
    EXPECT_TRUE(logHas("debug: gws: POST url=" + server.url("/soap") + ", response=200"));
}

// One scripted server behaviour and what a single GwsSoapRequest call makes of it: its result, the
// number of posts, the time waited and the log.
struct RetryCase {
    const char *name;
    std::string responses;
    int result;
    std::size_t posts;
    std::uint64_t waitedMilliseconds;
    const char *logLine; // each line logged `lines` times
    std::size_t lines;
    int lastStatusCode;
};

// Lets a failing test show the case's name instead of the raw bytes of the struct.
void PrintTo(const RetryCase &c, std::ostream *out) { *out << c.name; }

// Must stay above kRetryCases, which uses it while the globals are being set up. Within one file
// they are initialised from top to bottom.
const std::string kCannotService = "The server cannot service this request right now.";

// The waits grow by a second each time: two posts wait 1000 ms, three wait 1000 + 2000 = 3000 ms.
// The warning comes once per retry, so three posts log it twice. A 200 answer with code 53505
// still gives result 1, and the code is found only in LastStatusCode.
const RetryCase kRetryCases[] = {
    {"ServiceUnavailableTwice", R"({"status": 503, "body": "busy"}, {"status": 503, "body": "still busy"})", 0, 2, 1000,
     "QP Warning: server unavailable, retrying", 1, 0},
    {"CannotServiceThrice", R"({"status": 500, "body": ")" + faultAnswer(kCannotService) + R"("})", 0, 3, 3000,
     "QP Warning: http error=500, faultstring=The server cannot service this request right now.", 2, 0},
    {"CannotServiceThenAnswer",
     R"({"status": 500, "body": ")" + faultAnswer(kCannotService) + R"("}, {"body": ")" + statusAnswer(0) + R"("})", 1,
     2, 1000, "QP Warning: http error=500, faultstring=The server cannot service this request right now.", 1, 0},
    {"OtherFaultIsNotRetried", R"({"status": 500, "body": ")" + faultAnswer("Invalid session") + R"("})", 0, 1, 0,
     "QP Warning: http error", 0, 0},
    {"TransportFailureThenSuccess", R"({"drop": true}, {"body": ")" + statusAnswer(0) + R"("})", 1, 2, 1000,
     "QP Info: retrying Post 2 (error=", 1, 0},
    {"GroupWiseCodeInA200", R"({"body": ")" + statusAnswer(53505) + R"("})", 1, 1, 0, "QP Warning:", 0, 53505},
};

class RetryTest : public TransportTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, RetriesWaitsAndStatus) {
    const RetryCase &c = GetParam();
    FakeHttpsServer server(soapRoute(c.responses));
    QP_REQUIRE_PEER(server);
    state_.transport.SoapUrl = server.url("/soap");
    EXPECT_EQ(GwsSoapRequest(state_, "<m:getItemRequest/>\n", "getItemRequest", file("soap.xml")), c.result);
    EXPECT_EQ(server.requests().size(), c.posts);
    // The fixture's manual clock moves only when the code waits on it, so its reading is the sum
    // of all waits and the test itself loses no time.
    EXPECT_EQ(clock_.monotonicMilliseconds(), c.waitedMilliseconds);
    EXPECT_EQ(logCount(c.logLine), c.lines);
    EXPECT_EQ(state_.transport.LastStatusCode, c.lastStatusCode);
    const std::string answer = qp::test::readFile(file("soap.xml"));
    if (c.result == 0) {
        // The failed answer stays in the response file and in posterror.xml.
        EXPECT_NE(state_.transport.gHTTPResponse, 200);
        // The copy in the system folder has the same bytes as the response file, here the answer
        // to the last attempt.
        EXPECT_EQ(qp::test::readFile(job_.systemDir() + "posterror.xml"), answer);
        EXPECT_FALSE(answer.empty());
    } else {
        EXPECT_EQ(state_.transport.gHTTPResponse, 200);
        // The answer came without line breaks, so the break after the tag was put in while the
        // response file was written.
        EXPECT_NE(answer.find("<gwt:code>\r\n"), std::string::npos);
    }
}

// The case name becomes the last part of the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Answers, RetryTest, ::testing::ValuesIn(kRetryCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A clock that moves five seconds on at every reading: the write callback
// reads it once per received block, so a long answer spans minutes.
using SlowAnswerClock = qp::test::SteppingClock;
// In ticks of which ten million make a second, as the division in recordKeepAlive shows.
constexpr std::uint64_t kSlowStart = 133'000'000'000'000'000ULL;

// The status callback is a plain function pointer and has no argument for test data, so its
// results and its clock are kept in globals. Each test has to reset them before use.
std::vector<std::uint64_t> keepAliveSeconds;
SlowAnswerClock *slowClock = nullptr;

// Checks the fixed arguments of a keep-alive call: no record, the text "keepalive", reason 0 and
// three valid out pointers. It notes the time in whole seconds and returns 0, after which the
// transfer goes on.
int recordKeepAlive(MessageRecord *record, char *text, int reason, int *out1, int *out2, int *stop) {
    EXPECT_EQ(record, nullptr);
    EXPECT_STREQ(text, "keepalive");
    EXPECT_EQ(reason, 0);
    EXPECT_TRUE(out1 && out2 && stop);
    // Reading the clock here moves it on by a step as well, so the callback itself takes part in
    // the passing of time.
    keepAliveSeconds.push_back(slowClock->nowTicks() / 10'000'000ULL);
    return 0;
}

TEST_F(TransportTest, SlowAnswerCallsTheStatusCallbackAboutEveryThirtySeconds) {
    // If libcurl hands over at most 16 KB at a time, its default, 2,000,000 bytes make more than
    // 120 blocks. At five seconds a block that is over ten minutes on the clock.
    FakeHttpsServer server(soapRoute(R"({"body_size": 2000000, "delay": 0.2})"));
    QP_REQUIRE_PEER(server);
    SlowAnswerClock clock(kSlowStart, 5);
    slowClock = &clock;
    // From here to the matching call below, all code that asks the platform for the time gets the
    // stepping clock.
    platform::setClock(&clock);
    keepAliveSeconds.clear();
    state_.transport.statusCallback = recordKeepAlive;
    state_.transport.SoapUrl = server.url("/soap");
    EXPECT_EQ(GwsSoapRequest(state_, "<m:getAttachmentRequest/>\n", "getAttachmentRequest", file("soap.xml")), 1);
    // The fixture's clock is put back before the first ASSERT. An early return would otherwise
    // leave the platform pointing at a local clock that no longer exists.
    platform::setClock(&clock_);
    ASSERT_GE(keepAliveSeconds.size(), 2u) << "a 2 MB answer spans several half-minutes";
    for (std::size_t i = 1; i < keepAliveSeconds.size(); ++i) {
        // Each call comes with the first block more than 30 seconds after
        // the last call: one reading of the clock later at most.
        EXPECT_GE(keepAliveSeconds[i] - keepAliveSeconds[i - 1], 30u);
        // The clock moves in steps of five seconds, so gaps of 30, 35 and 40 pass while 25 and 45
        // fail.
        EXPECT_LE(keepAliveSeconds[i] - keepAliveSeconds[i - 1], 40u);
    }
    // Outside a transfer nobody is called.
    const std::size_t calls = keepAliveSeconds.size();
    char block[] = "<a/>";
    platform::setClock(&clock);
    // Called directly, as libcurl would do it, with one times four bytes. It must report all four
    // as taken, since libcurl treats any other count as an error.
    EXPECT_EQ(WriteResponseLines(block, 1, 4, &state_), 4u);
    platform::setClock(&clock_);
    EXPECT_EQ(keepAliveSeconds.size(), calls);
}

// The bytes the heap holds for live allocations now (under ASan, which
// keeps freed blocks in quarantine for a while, the process's size says
// little about what the code holds).
std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// The highest reading seen by sampleHeap. The test sets it to its starting level before the
// request.
std::size_t largestLiveHeap = 0;

// Stands in the place of the status callback to look at the heap in the middle of a transfer. A
// measurement after the request would miss memory that was already given back.
int sampleHeap(MessageRecord *, char *, int, int *, int *, int *) {
    largestLiveHeap = std::max(largestLiveHeap, liveHeapBytes());
    return 0;
}

TEST_F(TransportTest, FiftyMegabyteValueOnOneLineReachesTheFileInBoundedMemory) {
    // 52,428,800 bytes without a line break, far more than the growth of 4 MB allowed below, so
    // code that held the whole value in memory would fail.
    constexpr std::size_t kValue = 50u * 1024 * 1024;
    const std::string source = file("long-answer.xml");
    {
        std::FILE *out = std::fopen(source.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("<gwt:data>", out);
        // The value is written in 50 blocks of 1 MB. The inner braces release the block and close
        // the file before the server is told to serve it.
        const std::string block(1 << 20, 'Q');
        for (std::size_t written = 0; written < kValue; written += block.size())
            std::fwrite(block.data(), 1, block.size(), out);
        std::fputs("</gwt:data>", out);
        std::fclose(out);
    }
    FakeHttpsServer server(soapRoute(R"({"body_file": ")" + source + R"("})"));
    QP_REQUIRE_PEER(server);
    state_.transport.SoapUrl = server.url("/soap");
    // The heap is sampled at every keep-alive call, which a clock that moves
    // on at every reading makes come every few received blocks.
    SlowAnswerClock clock(kSlowStart, 5);
    slowClock = &clock;
    platform::setClock(&clock);
    state_.transport.statusCallback = sampleHeap;
    // Taken after the server and the clock are set up, so that their memory is not counted as
    // growth.
    const std::size_t before = liveHeapBytes();
    largestLiveHeap = before;
    EXPECT_EQ(GwsSoapRequest(state_, "<m:getAttachmentRequest/>\n", "getAttachmentRequest", file("soap.xml")), 1);
    platform::setClock(&clock_);
    // The subtraction cannot wrap below zero, because the peak starts at before and sampleHeap
    // only raises it.
    EXPECT_LT(largestLiveHeap - before, 4u * 1024 * 1024) << "the live heap grew by more than 4 MB";
    // The start tag has 10 characters and the end tag 11. The start tag, the value and the end tag
    // each end with CR LF, so the file holds 52,428,800 + 27 = 52,428,827 bytes.
    EXPECT_EQ(std::filesystem::file_size(file("soap.xml")), 10 + 2 + kValue + 2 + 11 + 2);
}

// A peer that gives no usable answer: a clear warning, status 0 and an
// empty response file, whatever an earlier answer left there.
struct BadPeerCase {
    const char *name;
    const char *responses;
    // Makes the server show a certificate other than the local one that the remaining cases use.
    bool otherCertificate;
    // When false, the test clears the QP_CA_FILE setting before the request.
    bool withCaFile;
};

void PrintTo(const BadPeerCase &c, std::ostream *out) { *out << c.name; }

// DropMidAnswer promises 400 bytes and sends 13, so the transfer ends short although its status
// line said 200. StatusLineWithoutNumber has a full body but no status code that could be read.
const BadPeerCase kBadPeers[] = {
    {"NoCaFile", R"({"body": "<ok/>"})", false, false},
    {"WrongCertificate", R"({"body": "<ok/>"})", true, true},
    {"DropMidAnswer", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n<a><b>cut</b>"})", false, true},
    {"StatusLineWithoutNumber", R"({"raw": "HTTP/1.1 OK\r\nContent-Length: 5\r\n\r\n<ok/>"})", false, true},
};

class BadPeerTest : public TransportTest, public ::testing::WithParamInterface<BadPeerCase> {};

TEST_P(BadPeerTest, NamesTheFailureAndLeavesNoAnswer) {
    const BadPeerCase &c = GetParam();
    FakeHttpsServer server(soapRoute(c.responses), c.otherCertificate ? FakeHttpsServer::Certificate::Other
                                                                      : FakeHttpsServer::Certificate::Local);
    QP_REQUIRE_PEER(server);
    if (!c.withCaFile)
        settings_.set("QP_CA_FILE", "");
    state_.transport.SoapUrl = server.url("/soap");
    // Content from an earlier request, so that the check for an empty file shows it was really
    // cleared and not merely left unwritten.
    qp::test::writeFile(file("soap.xml"), "<earlier>\r\nanswer\r\n</earlier>\r\n");
    EXPECT_EQ(GwsSoapRequest(state_, "<m:getItemRequest/>\n", "getItemRequest", file("soap.xml")), 0);
    // Also 0 for the answer that broke off after a 200: the number from the status line does not
    // count once the transfer has failed.
    EXPECT_EQ(state_.transport.gHTTPResponse, 0);
    EXPECT_EQ(qp::test::readFile(file("soap.xml")), "");
    // The request is tried twice, yet the failure is reported once, after the last attempt. The
    // line between the attempts is the retry notice checked next.
    EXPECT_EQ(logCount("QP Warning: POST to " + server.url("/soap") + " failed: "), 1u);
    EXPECT_EQ(logCount("QP Info: retrying Post 2 (error="), 1u);
}

INSTANTIATE_TEST_SUITE_P(Peers, BadPeerTest, ::testing::ValuesIn(kBadPeers),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransportTest, ManyRequestsShareOneConnection) {
    FakeHttpsServer server(soapRoute(R"({"body": ")" + statusAnswer(0) + R"("})"));
    QP_REQUIRE_PEER(server);
    state_.transport.SoapUrl = server.url("/soap");
    // Connections are counted through libcurl's own text messages, which reach the log only with
    // this setting.
    state_.settings.curlDebug = true;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(GwsSoapRequest(state_, "<m:getItemRequest/>\n", "getItemRequest", file("soap.xml")), 1);
    std::size_t connects = 0, reuses = 0;
    for (const std::string &line : log()) {
        // The prefix must stand at the start of the line. infotype=0 marks libcurl's informational
        // text as opposed to headers or data.
        connects += line.rfind("curl debug: infotype=0: Connected to ", 0) == 0;
        reuses += line.rfind("curl debug: infotype=0: Re-using existing connection", 0) == 0;
    }
    EXPECT_EQ(connects, 1u);
    // Five requests make one new connection and four reuses, so the handle has to be kept between
    // calls.
    EXPECT_EQ(reuses, 4u);
}

TEST_F(TransportTest, NoSecretReachesTheLogUnderCurlDebug) {
    FakeHttpsServer server(soapRoute(R"({"body": ")" + statusAnswer(0) + R"("})"));
    QP_REQUIRE_PEER(server);
    state_.transport.SoapUrl = server.url("/soap");
    // The session id goes into the envelope's header, so both requests below carry it along with a
    // password or a key.
    state_.transport.SessionId = "session-secret";
    state_.settings.curlDebug = true;
    EXPECT_EQ(GwsSoapRequest(state_, kLogin, "loginRequest", file("soap.xml")), 1);
    EXPECT_EQ(GwsSoapRequest(state_, "<m:loginRequest><t:key>key-secret</t:key></m:loginRequest>\n", "loginRequest",
                             file("soap.xml")),
              1);
    // The two counts show that posted data and outgoing request headers really were logged for
    // both requests. Without them the search for secrets would also pass on an empty log.
    EXPECT_GE(logCount("curl debug: Soap post data:"), 2u);
    EXPECT_GE(logCount("curl debug: infotype=2: POST /soap"), 2u);
    for (const std::string &line : log())
        for (const char *secret : {"pw-secret", "session-secret", "key-secret"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    // The server got them.
    EXPECT_NE(server.requests().at(0).body.find("<t:password>pw-secret</t:password>"), std::string::npos);
}

// The response file is opened before the connection, so a request whose answer could not be stored
// does not reach the server, where it might already have had an effect.
TEST_F(TransportTest, ResponseFileThatCannotBeCreatedSendsNothing) {
    FakeHttpsServer server(soapRoute(R"({"body": "<ok/>"})"));
    QP_REQUIRE_PEER(server);
    state_.transport.SoapUrl = server.url("/soap");
    EXPECT_EQ(GwsSoapRequest(state_, "<m:getItemRequest/>\n", "getItemRequest", file("no-folder/soap.xml")), 0);
    EXPECT_TRUE(server.requests().empty());
    // The warning comes once and names the full path, so there is no retry for this kind of
    // failure.
    EXPECT_EQ(logCount("QP Warning: cannot create the response file " + file("no-folder/soap.xml")), 1u);
}

} // namespace
} // namespace qp::gws::test
