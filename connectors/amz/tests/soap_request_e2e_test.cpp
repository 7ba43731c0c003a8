// SoapRequest, DoPost and DoPostFile against the scripted HTTPS server on
// a manual clock: the retry table (busy faults and 504s posted four times
// with waits of 1, 2 and 3 seconds and one warning; other faults once; a
// dropped file post tried again; libcurl's receive error ending the
// attempts), the answer's line layout, and the request's headers,
// credentials and body.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/amz_transport_fixture.h"
#include "platform/message_box.h"
#include "tests/servers/fake_https_server.h"

namespace qp::amz::test {
namespace {

constexpr const char *kPath = "/EWS/Exchange.asmx";
constexpr const char *kBody =
    "<FolderShape>\n<t:BaseShape>Default</t:BaseShape>\n</FolderShape>\n<FolderIds>\n"
    "<t:DistinguishedFolderId Id=\"msgfolderroot\">#Delegate</t:DistinguishedFolderId>\n</FolderIds>\n";

std::string faultAnswer(const std::string &text) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
           "envelope/\"><s:Body><s:Fault><faultcode>a:ErrorServerBusy</faultcode><faultstring xml:lang=\"en-US\">" +
           text + "</faultstring></s:Fault></s:Body></s:Envelope>";
}

std::string answerJson(int status, const std::string &body) {
    std::string escaped;
    for (const char c : body) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return R"({"status": )" + std::to_string(status) + R"(, "body": ")" + escaped +
           R"(", "headers": {"X-amzn-request-id": "req-)" + std::to_string(status) + R"("}})";
}

constexpr const char *kOk = "<?xml version=\"1.0\"?><Envelope><Body><GetFolderResponse><Folder>Inbox</Folder>"
                            "</GetFolderResponse></Body></Envelope>";

struct RetryCase {
    const char *name;
    std::string responses; // the route's answers, JSON
    bool fromFile;
    int result;
    std::size_t posts;
    std::uint64_t waitedMilliseconds;
    std::vector<std::string> warnings;
    std::size_t retryInfos;
};

class SoapRetryTest : public AmzTransportTest {
protected:
    void run(const RetryCase &c) {
        qp::test::FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": ")" + std::string(kPath) +
                                         R"(", "responses": [)" + c.responses + "]}]}");
        ASSERT_TRUE(server.running()) << server.why();
        state_.transport.gEwsUrl = server.url(kPath);
        const std::string bodyFile = work_.file("body.xml");
        if (c.fromFile)
            qp::test::writeFile(bodyFile, kBody);
        const std::uint64_t before = clock_.monotonicMilliseconds();
        EXPECT_EQ(SoapRequest(state_, "GetFolder", "", kBody, work_.file("response.xml"), c.fromFile ? bodyFile : "",
                              "the subject"),
                  c.result)
            << c.name;
        EXPECT_EQ(server.requests().size(), c.posts) << c.name;
        EXPECT_EQ(clock_.monotonicMilliseconds() - before, c.waitedMilliseconds) << c.name;
        EXPECT_EQ(linesStarting("QP Warning: http error"), c.warnings) << c.name << "\n" << logText();
        EXPECT_EQ(linesStarting("QP Info: retrying Post").size(), c.retryInfos) << c.name << "\n" << logText();
        EXPECT_FALSE(std::filesystem::exists(work_.file("soap.xml")) && c.result == 1) << c.name;
    }
};

TEST_F(SoapRetryTest, BusyServerIsPostedFourTimesWithOneWarning) {
    const std::string busy = answerJson(500, faultAnswer("The server cannot service this request right now."));
    run({"busy",
         busy,
         false,
         0,
         4,
         6000,
         {"QP Warning: http error=500, faultstring=The server cannot service this request right now., "
          "X-amzn-request-id: req-500"},
         0});
}

TEST_F(SoapRetryTest, BusyServerThatRecoversAnswersOnTheThirdPost) {
    const std::string busy = answerJson(500, faultAnswer("the server cannot service this request right now."));
    run({"busy, then ok", busy + "," + busy + "," + answerJson(200, kOk), true, 1, 3, 3000, {}, 0});
}

TEST_F(SoapRetryTest, GatewayTimeoutIsPostedFourTimesWhateverItsText) {
    // The text looked at is the answer's last line.
    run({"504",
         answerJson(504, "<html><body>Gateway Timeout</body></html>"),
         false,
         0,
         4,
         6000,
         {"QP Warning: http error=504, faultstring=</html>, X-amzn-request-id: req-504"},
         0});
}

TEST_F(SoapRetryTest, AnotherFaultIsPostedOnce) {
    run({"other 500",
         answerJson(500, faultAnswer("The specified object was not found in the store.")),
         false,
         0,
         1,
         0,
         {"QP Warning: http error=500, faultstring=The specified object was not found in the store., "
          "X-amzn-request-id: req-500"},
         0});
}

TEST_F(SoapRetryTest, ADroppedFilePostIsTriedAgain) {
    // A connection closed unanswered: libcurl's empty reply (52).
    run({"dropped then ok", R"({"drop": true}, )" + answerJson(200, kOk), true, 1, 2, 0, {}, 1});
}

TEST_F(SoapRetryTest, ReceiveErrorEndsTheFileAttempts) {
    run({"receive error", R"({"reset": true})", true, 0, 1, 0, {"QP Warning: http error=0, faultstring=, "}, 0});
}

TEST_F(AmzTransportTest, AnswerIsStoredATagOrATextRunPerLine) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [)" +
                                     answerJson(200, kOk) + "]}]}");
    ASSERT_TRUE(server.running()) << server.why();
    state_.transport.gEwsUrl = server.url(kPath);
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", kBody, work_.file("response.xml"), "", ""), 1);
    EXPECT_EQ(qp::test::readFile(work_.file("response.xml")),
              "<?xml version=\"1.0\"?>\r\n<Envelope>\r\n<Body>\r\n<GetFolderResponse>\r\n<Folder>\r\nInbox\r\n"
              "</Folder>\r\n</GetFolderResponse>\r\n</Body>\r\n</Envelope>\r\n");
}

TEST_F(AmzTransportTest, RequestCarriesHeadersCredentialsAndTheWholeBody) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [)" +
                                     answerJson(200, kOk) + "]}]}");
    ASSERT_TRUE(server.running()) << server.why();
    state_.transport.gEwsUrl = server.url(kPath);
    state_.transport.gHeaders = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    state_.transport.gHeaders = curl_slist_append(state_.transport.gHeaders, "X-PreferServerAffinity: true");
    state_.session.gEWSUser = "ann@example.org";
    state_.session.gPassword = "pass:word";
    // A body far larger than any fixed buffer, from memory and from a file.
    std::string large = kBody;
    while (large.size() < 300'000)
        large += "<t:DisplayName>" + std::to_string(large.size()) + "</t:DisplayName>\n";
    qp::test::writeFile(work_.file("large.xml"), large);
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", large, work_.file("r1.xml"), "", ""), 1);
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", "", work_.file("r2.xml"), work_.file("large.xml"), ""), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto &request : requests) {
        EXPECT_EQ(request.headers.at("Content-Type"), "text/xml; charset=utf-8");
        EXPECT_EQ(request.headers.at("X-PreferServerAffinity"), "true");
        EXPECT_EQ(request.headers.at("User-Agent"), "dravoni-agent/1.0");
        EXPECT_EQ(request.headers.at("Authorization"), "Basic YW5uQGV4YW1wbGUub3JnOnBhc3M6d29yZA==");
        EXPECT_GT(request.body.size(), large.size() - 9);
        EXPECT_NE(request.body.find("</GetFolder>\n</soap:Body>\n</soap:Envelope>\n"), std::string::npos);
    }
    EXPECT_EQ(requests[0].body.size() + 9, requests[1].body.size())
        << "a file body is sent as it stands, its marker included";
    EXPECT_FALSE(std::filesystem::exists(work_.file("soap.xml")));
}

TEST_F(AmzTransportTest, OneConnectionServesTheJobsRequests) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [)" +
                                     answerJson(200, kOk) + "]}]}");
    ASSERT_TRUE(server.running()) << server.why();
    state_.transport.gEwsUrl = server.url(kPath);
    state_.switches.curlDebug = true;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(SoapRequest(state_, "GetFolder", "", kBody, work_.file("response.xml"), "", ""), 1);
    EXPECT_EQ(linesStarting("curl debug: infotype=0: Re-using existing connection").size(), 2u) << logText();
}

TEST_F(AmzTransportTest, RequestDumpsAndMessageBoxesUnderXCurlDebug) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [)" +
                                     answerJson(200, kOk) + "]}]}");
    ASSERT_TRUE(server.running()) << server.why();
    platform::ScriptedMessageBoxes boxes;
    platform::setMessageBoxes(&boxes);
    state_.transport.gEwsUrl = server.url(kPath);
    state_.switches.xCurlDebug = true;
    qp::test::writeFile(work_.file("body.xml"), "<x/>");
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", kBody, work_.file("r1.xml"), "", ""), 1);
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", "", work_.file("r2.xml"), work_.file("body.xml"), ""), 1);
    platform::setMessageBoxes(nullptr);
    ASSERT_EQ(boxes.shown().size(), 3u);
    EXPECT_EQ(boxes.shown()[0].caption, "Save Soap XML output now");
    EXPECT_EQ(boxes.shown()[0].text, work_.file("r1.xml"));
    EXPECT_EQ(boxes.shown()[1].caption, "save soap file");
    EXPECT_EQ(boxes.shown()[1].text, work_.file("soap.xml"));
    EXPECT_EQ(boxes.shown()[2].caption, "Save Soap XML output now");
    EXPECT_EQ(linesStarting("soap request:").size(), 1u) << logText();
}

} // namespace
} // namespace qp::amz::test
