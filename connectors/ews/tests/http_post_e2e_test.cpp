// The POST and PUT operations against the kit's HTTPS server: a transport
// failure tried again after SleepSeconds with the response file holding
// only the last answer, the credentials each account switch gives (none
// under modern authentication), the Graph posts' headers, and the ranges
// of an upload's segments.
#include <gtest/gtest.h>

#include <string>

#include "connectors/ews/tests/transport_fixture.h"
#include "tests/support/base64_text.h"

namespace qp::ews::test {
namespace {

using qp::test::FakeHttpsServer;

// Sends posts and puts to a scripted server, then checks what arrived there and what was left in
// the response file. These functions return 1 when the exchange went through, and the HTTP status
// is read separately from gHTTPResponse. A lost connection is retried after a wait on the manual
// clock unless singleAttempt is set. DoPost and DoPostFile share the account settings in state_,
// while DoPutGraph takes its bytes from the page buffer, which the caller fills before each call.
TEST_F(TransportTest, DroppedPostIsTriedAgainAfterOneWaitAndKeepsOnlyTheLastAnswer) {
    // The first answer promises 40 bytes and sends 20, which libcurl reports as error 18, a
    // partial transfer. Its 200 status has already arrived by then, so the status alone would not
    // reveal the loss.
    FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [
        {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n<stale>first</stale>"},
        {"body": "<a><b>x</b></a>"}]}]})");
    QP_REQUIRE_PEER(server);
    state_.settings.SleepSeconds = 2;
    EXPECT_EQ(DoPost(state_, server.url("/EWS/Exchange.asmx"), "<Envelope/>", file("soap.xml")), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_EQ(clock_.monotonicMilliseconds(), 2000u) << "one wait of SleepSeconds";
    EXPECT_EQ(logCount("QP Info: retrying Post (error=18)"), 1u);
    // The answer is stored with a line break after each tag and each text, so <b>x</b> takes three
    // lines. Nothing of the stale answer may stand in front of it.
    EXPECT_EQ(qp::test::readFile(file("soap.xml")), "<a>\r\n<b>\r\nx\r\n</b>\r\n</a>\r\n");
    EXPECT_TRUE(logHas("debug: ews: POST url=" + server.url("/EWS/Exchange.asmx") + ", response=200"));
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(TransportTest, PostFileSendsTheWholeFileAgainOnRetry) {
    FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [
        {"drop": true}, {"body": "<ok/>"}]}]})");
    QP_REQUIRE_PEER(server);
    // The body is 100021 bytes long, so a retry that did not start again at the beginning of the
    // file would clearly differ.
    const std::string envelope = "<Envelope>" + std::string(100000, 'e') + "</Envelope>";
    qp::test::writeFile(file("request.xml"), envelope);
    state_.logon.gEwsUrl = server.url("/EWS/Exchange.asmx");
    state_.settings.curlDebugX = true;
    EXPECT_EQ(DoPostFile(state_, file("request.xml"), file("answer.xml"), "Quarterly report"), 1);
    const std::string copy = job_.systemDir() + "postfile0.xml";
    EXPECT_TRUE(logHas("Debug: copied post file to " + copy));
    EXPECT_EQ(qp::test::readFile(copy), envelope);
    // Error 52 is libcurl's code for a server that closed the connection without sending anything.
    EXPECT_TRUE(logHas("QP Info: retrying Post (error=52, subject=Quarterly report), sleeping for 1 seconds"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first try has already read the file, so it must be rewound before the second one.
    EXPECT_EQ(requests[1].body, envelope);
    EXPECT_EQ(qp::test::readFile(file("answer.xml")), "<ok/>\r\n");
}

// A create taken once is never sent twice: when the kept-alive connection
// dies before its answer, libcurl must not rewind the file and send it
// again on a fresh connection by itself (the caller looks up what the lost
// answer may have stored).
TEST_F(TransportTest, APostTakenOnceIsNotSentAgainOnAFreshConnection) {
    FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [
        {"body": "<first/>"}, {"drop": true}, {"body": "<again/>"}]}]})");
    QP_REQUIRE_PEER(server);
    qp::test::writeFile(file("request.xml"), "<Envelope>create</Envelope>");
    state_.logon.gEwsUrl = server.url("/EWS/Exchange.asmx");
    // This post leaves an open connection behind, which the next one can reuse; libcurl's own
    // resend happens only on a reused connection.
    ASSERT_EQ(DoPostFile(state_, file("request.xml"), file("answer.xml"), "first"), 1);
    // Turns off the retry that the other tests rely on, so that a further request could come only
    // from libcurl itself.
    state_.transport.singleAttempt = true;
    EXPECT_NE(DoPostFile(state_, file("request.xml"), file("answer.xml"), "second"), 1);
    state_.transport.singleAttempt = false;
    // A resend would have been the third request and would have received the <again/> answer.
    EXPECT_EQ(server.requests().size(), 2u) << "the dropped create reached the server once";
}

// The credentials of the SOAP posts: the later rule wins, and modern
// authentication sends none (the bearer header of the SOAP header list
// authenticates).
struct CredentialCase {
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char *name;
    bool impersonation, delegate, modern;
    const char *basicPair; // "" for no Basic credentials
};

// Without this, GoogleTest would print the struct as raw bytes, pointers included, in place of the
// row's name.
void PrintTo(const CredentialCase &c, std::ostream *out) { *out << c.name; }

class SoapCredentialTest : public TransportTest, public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(SoapCredentialTest, SendsTheRightAccount) {
    const CredentialCase &c = GetParam();
    FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [
        {"body": "<ok/>"}]}]})");
    QP_REQUIRE_PEER(server);
    state_.settings.gHttpAuth = 1;
    state_.logon.gEWSUser = "ann@example.org";
    state_.logon.gPassword = "ann-pw";
    if (c.impersonation) {
        state_.settings.gImpersonateUser = "imp@example.org";
        state_.settings.gImpersonatePassword = "imp-pw";
    }
    // Not an else branch: a row may set both accounts, which is how the order of precedence is
    // tested.
    if (c.delegate) {
        state_.settings.gDelegateAdmin = "boss@example.org";
        state_.settings.gDelegatePassword = "boss-pw";
    }
    state_.settings.gOAuth = c.modern;
    // The header list is set only for modern authentication; the other rows must authenticate
    // through the Basic credentials alone.
    if (c.modern)
        state_.transport.gSoapHeaders = curl_slist_append(nullptr, "Authorization: Bearer ews-token");
    EXPECT_EQ(DoPost(state_, server.url("/EWS/Exchange.asmx"), "<Envelope/>", file("soap.xml")), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto authorization = requests[0].headers.find("Authorization");
    if (*c.basicPair) {
        ASSERT_NE(authorization, requests[0].headers.end());
        // Comparing the whole encoded pair also catches a user name sent with another account's
        // password.
        EXPECT_EQ(authorization->second, "Basic " + qp::test::toBase64(c.basicPair));
    } else {
        ASSERT_NE(authorization, requests[0].headers.end());
        EXPECT_EQ(authorization->second, "Bearer ews-token");
        // Looks through every header, so Basic credentials under a different header name would be
        // found too.
        for (const auto &[name, value] : requests[0].headers)
            EXPECT_EQ(value.find("Basic"), std::string::npos) << name;
    }
}

// DelegateWins sets the impersonation account as well and expects the delegate's pair. The last
// row sets both accounts and modern authentication, and expects neither pair to be sent.
INSTANTIATE_TEST_SUITE_P(
    Accounts, SoapCredentialTest,
    ::testing::Values(CredentialCase{"Mailbox", false, false, false, "ann@example.org:ann-pw"},
                      CredentialCase{"Impersonation", true, false, false, "imp@example.org:imp-pw"},
                      CredentialCase{"DelegateWins", true, true, false, "boss@example.org:boss-pw"},
                      CredentialCase{"ModernAuthenticationSendsNone", true, true, true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransportTest, GraphPostsCarryTheGraphToken) {
    FakeHttpsServer server(R"({"routes": [
        {"method": "POST", "path": "/v1.0/me/messages", "responses": [{"status": 201, "json": {"id": "n1"}}]},
        {"method": "DELETE", "path": "/v1.0/me/messages/n1", "responses": [{"status": 204}]}]})");
    QP_REQUIRE_PEER(server);
    qp::test::writeFile(file("message.js"), R"({"subject": "s"})");
    state_.logon.gEwsToken.clear(); // a Graph-only logon
    EXPECT_EQ(DoPostFileGraph(state_, server.url("/v1.0/me/messages"), file("message.js"), file("r1.js")), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 201);
    // The method is passed as an argument, and the empty body goes with a DELETE; a 204 without
    // content still counts as success.
    EXPECT_EQ(DoPostGraph(state_, server.url("/v1.0/me/messages/n1"), "", file("r2.js"), "DELETE"), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 204);
    EXPECT_TRUE(logHas("debug: graph: DELETE url=" + server.url("/v1.0/me/messages/n1") + ", response=204"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, R"({"subject": "s"})");
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer graph-token-secret");
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].method, "DELETE");
}

// An upload session of a file one byte longer than three segments: each
// PUT carries its range, its length and its bytes.
TEST_F(TransportTest, UploadSegmentsCarryTheirRanges) {
    FakeHttpsServer server(R"({"routes": [{"method": "PUT", "path": "/upload/session1", "responses": [
        {"status": 202, "json": {"nextExpectedRanges": []}}]}]})");
    QP_REQUIRE_PEER(server);
    // Three segments of 327680 bytes make 983040, so one byte remains for a fourth.
    constexpr std::size_t kTotal = 983041, kSegment = 327680;
    std::string content(kTotal, '\0');
    // The second term shifts the letter cycle every thousand bytes, so the segments differ: they
    // begin with a, d and h.
    for (std::size_t i = 0; i < kTotal; ++i)
        content[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    std::vector<std::string> ranges;
    for (std::size_t start = 0; start < kTotal; start += kSegment) {
        const std::size_t length = std::min(kSegment, kTotal - start);
        // DoPutGraph is given only the position and the length, so the segment's bytes must be in
        // the page buffer before the call.
        std::copy_n(content.data() + start, length, state_.transport.gPageData.data());
        EXPECT_EQ(DoPutGraph(state_, server.url("/upload/session1"), file("put.js"), start, length, kTotal), 1);
        EXPECT_EQ(state_.transport.gHTTPResponse, 202);
    }
    // The start equals the total and no bytes remain; the result is 0, and the count below stays
    // at four requests.
    EXPECT_EQ(DoPutGraph(state_, server.url("/upload/session1"), file("put.js"), kTotal, 0, kTotal), 0)
        << "an empty segment is not sent";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Both ends of a range are inclusive, so the last byte, at offset 983040 with length 1, is
    // written as 983040-983040.
    const char *expectedRanges[] = {"bytes 0-327679/983041", "bytes 327680-655359/983041", "bytes 655360-983039/983041",
                                    "bytes 983040-983040/983041"};
    const char *expectedLengths[] = {"327680", "327680", "327680", "1"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(requests[i].method, "PUT");
        EXPECT_EQ(requests[i].headers.at("Content-Range"), expectedRanges[i]);
        EXPECT_EQ(requests[i].headers.at("Content-Length"), expectedLengths[i]);
        // For the last segment substr stops at the end of the content and gives the single
        // remaining byte.
        EXPECT_EQ(requests[i].body, content.substr(i * kSegment, kSegment)) << i;
        EXPECT_EQ(requests[i].headers.count("Authorization"), 0u) << "the upload URL authenticates";
    }
    // The upload URL's token stays out of the log.
    EXPECT_EQ(DoPutGraph(state_, server.url("/upload/session1") + "?guid=7&tempauth=upload-token", file("put.js"), 0, 1,
                         kTotal),
              1);
    EXPECT_TRUE(logHas("debug: graph: PUT url=" + server.url("/upload/session1") + ", response=202"));
    // Only the value of tempauth is masked; the guid before it stays readable in the log.
    EXPECT_TRUE(
        logHas("debug: graph: PUT url=" + server.url("/upload/session1") + "?guid=7&tempauth=*****, response=202"));
}

} // namespace
} // namespace qp::ews::test
