// The transport against the fake GroupWise server, whose schema check
// sees every request as the connector sends it: a login and the requests
// after it in the session, an answer split into any chunks stored as the
// same lines, the server's busy answers and GroupWise codes, and a refused
// request's fault kept in posterror.xml.
#include <gtest/gtest.h>

#include <string>

#include "connectors/groupwise-ws/tests/transport_fixture.h"
#include "tests/servers/fake_groupwise_server.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

// The name and password must match the user that SetUp writes to users.json, because every test
// begins by sending this login.
constexpr const char *kLogin = "<m:loginRequest>\n<m:auth type=\"t:PlainText\">\n<t:username>ann</t:username>\n"
                               "<t:password>secret</t:password>\n</m:auth>\n<m:version>1.09</m:version>\n"
                               "<m:application>Quorvane</m:application>\n</m:loginRequest>\n";
// The seed holds no item with this id. The tests that send this request script the server's
// answers instead, so only the request's form matters.
constexpr const char *kGetItem =
    "<m:getItemRequest>\n<id>I1.po1.100</id>\n<view>default message</view>\n</m:getItemRequest>\n";

// Each test starts its own server on seed_ and then calls logIn, which leaves the server's address
// and the session id in state_ for the requests that follow.
class FakeServerTest : public TransportTest {
protected:
    // The user has to be on disk before a test constructs a server on the directory.
    void SetUp() override {
        TransportTest::SetUp();
        qp::test::writeFile(seed_.file("users.json"),
                            R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org",
                                           "displayName": "Ann Lee"}]})");
    }
    // Logs in and keeps the session as the logon will.
    void logIn(const FakeGroupwiseServer &server) {
        state_.transport.SoapUrl = server.base() + "/soap";
        // A failed ASSERT returns from logIn only; the calling test carries on with its next
        // statement.
        ASSERT_EQ(GwsSoapRequest(state_, kLogin, "loginRequest", file("logon.xml")), 1);
        const auto lines = qp::test::readCrlfLines(file("logon.xml"));
        // The stored answer has each tag and each text on its own line, so the session id is the
        // line after its opening tag. Writing the bound as i + 1 < size keeps lines[i + 1] in
        // range and also holds for an empty file, where size - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == "<gwm:session>")
                state_.transport.SessionId = lines[i + 1];
        ASSERT_FALSE(state_.transport.SessionId.empty());
    }

    // As a fixture member it outlives the servers, which are locals of the test bodies, so their
    // directory exists as long as they run.
    qp::test::TempDir seed_;
};

TEST_F(FakeServerTest, LoginAndSessionRequestsPassTheSchemaCheck) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logIn(server);
    EXPECT_EQ(state_.transport.LastStatusCode, 0);
    EXPECT_EQ(GwsSoapRequest(state_, "<m:logoutRequest/>\n", "logoutRequest", file("logout.xml")), 1);
    EXPECT_EQ(state_.transport.LastStatusCode, 0);
    // The session ended: the server says so with GroupWise's code in a 200.
    EXPECT_EQ(GwsSoapRequest(state_, "<m:logoutRequest/>\n", "logoutRequest", file("logout.xml")), 1);
    // The call above still returned 1: an answer with an error code counts as an answer, and the
    // code shows only here.
    EXPECT_EQ(state_.transport.LastStatusCode, 59910);
    const auto requests = server.requests();
    // One login and two logouts. This is an ASSERT because requests[0] is read below.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto &request : requests)
        EXPECT_EQ(request.schemaError, "") << request.operation;
    EXPECT_EQ(requests[0].operation, "loginRequest");
}

TEST_F(FakeServerTest, ChunkedAnswersAreStoredAsTheSameLines) {
    QP_REQUIRE_FIXTURES();
    // All three answers carry the same code and differ only in their chunks. The first names none
    // and serves as the reference for the other two.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "getItemRequest", "code": 53505},
        {"action": "getItemRequest", "code": 53505, "chunks": [1]},
        {"action": "getItemRequest", "code": 53505, "chunks": [2, 3, 5, 7]}]})");
    QP_REQUIRE_PEER(server);
    logIn(server);
    std::string whole;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(GwsSoapRequest(state_, kGetItem, "getItemRequest", file("item.xml")), 1);
        EXPECT_EQ(state_.transport.LastStatusCode, 53505);
        // Every round writes to the same item.xml, so it has to be read before the next request
        // replaces it.
        const std::string stored = qp::test::readFile(file("item.xml"));
        if (i == 0)
            whole = stored;
        else
            EXPECT_EQ(stored, whole) << "chunking " << i;
    }
    // The comparisons above would also pass if all three answers were stored equally wrong. This
    // pins the layout itself: tag, text and end tag each on a CRLF line.
    EXPECT_NE(whole.find("\r\n<gwt:code>\r\n53505\r\n</gwt:code>\r\n"), std::string::npos) << whole;
}

TEST_F(FakeServerTest, BusyServerIsAskedAgain) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "getItemRequest", "status": 503, "fault": "Service unavailable"},
        {"action": "getItemRequest", "fault": "The server cannot service this request right now."},
        {"action": "getItemRequest", "fault": "The server cannot service this request right now."}]})");
    QP_REQUIRE_PEER(server);
    logIn(server);
    // One counter serves both kinds of retry: after a 503 and a "cannot
    // service" fault, the second fault ends the request.
    EXPECT_EQ(GwsSoapRequest(state_, kGetItem, "getItemRequest", file("item.xml")), 0);
    // The login plus three tries, which use up the three scripted answers.
    EXPECT_EQ(server.requests().size(), 1u + 3u);
    EXPECT_EQ(logCount("QP Warning: server unavailable, retrying"), 1u);
    // The server sends this fault twice, yet it is logged once: a fault that leads to a retry does
    // not add a second line.
    EXPECT_EQ(logCount("QP Warning: http error=500, faultstring=The server cannot service this request right now."),
              1u);
    // The waits grow from 1000 ms before the second try to 2000 ms before the third. The sum can
    // be compared exactly because the fixture's clock_ does not follow real time.
    EXPECT_EQ(clock_.monotonicMilliseconds(), 1000u + 2000u);
}

TEST_F(FakeServerTest, RefusedRequestLeavesItsFaultInPostError) {
    QP_REQUIRE_FIXTURES();
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logIn(server);
    // The element idd stands where the schema wants id, so the request fails the check.
    EXPECT_EQ(GwsSoapRequest(state_, "<m:getItemRequest>\n<idd>I1</idd>\n<view>default</view>\n</m:getItemRequest>\n",
                             "getItemRequest", file("item.xml")),
              0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 500);
    const std::string kept = qp::test::readFile(job_.systemDir() + "posterror.xml");
    EXPECT_EQ(kept, qp::test::readFile(file("item.xml")));
    // The leading line break makes sure that the fault text starts a line of its own.
    EXPECT_NE(kept.find("\r\nschema validation: Element 'idd': This element is not expected."), std::string::npos)
        << kept;
    const auto requests = server.requests();
    // The login and a single getItemRequest: unlike the busy faults, a schema fault is not
    // retried.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].schemaError.find("idd"), std::string::npos);
}

} // namespace
} // namespace qp::gws::test
