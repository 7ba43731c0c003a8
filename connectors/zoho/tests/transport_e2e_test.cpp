// ZohoGet against the scripted HTTPS server, on a manual clock: the waits
// after busy answers, what a failed attempt leaves, the body in memory or
// in a file, the ceiling, the server checks and the masked trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "connectors/zoho/zoho_transport.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::zoho {
namespace {

// Drives ZohoGet against a local HTTPS server whose routes are scripted as JSON, and judges it by
// its result, the transport state, the server's request list and the log. A result of 0 means that
// a transfer completed, whatever its HTTP status; 1 means that none did, and then the status is 0.
// The fixture opens the transport on a manual clock, so waits cost no real time and can be added
// up exactly. Each test starts its own server, whose address goes into the URL it asks for.
constexpr const char *kToken = "1000.secret-access-token.4f2a";

class ZohoGetTest : public ::testing::Test {
protected:
    // Settings and clock are in place before the transport opens, so that it can find the test CA
    // and this clock. A failed open ends the test before its body runs.
    void SetUp() override {
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        ASSERT_TRUE(openTransport(state_));
        state_.logon.accessToken = kToken;
    }
    // The transport closes while its settings and clock are still installed. Both pointers are
    // then cleared, because they point at fixture members that are destroyed after this returns.
    void TearDown() override {
        closeTransport(state_);
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
    }

    // The waits the log announced, in milliseconds.
    std::vector<int> waits() const {
        std::vector<int> found;
        // stoi stops at the first character that is no digit, so whatever follows the number in
        // the log line does no harm.
        const std::string prefix = "QP Info: too many requests, waiting ";
        for (const std::string &line : job_.logLines())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(std::stoi(line.substr(prefix.size())));
        return found;
    }
    std::string logText() const {
        std::string text;
        for (const std::string &line : job_.logLines())
            text += line + "\n";
        return text;
    }

    qp::test::EngineJob job_{"/DEBUG"};
    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    ZohoState state_;
};

TEST_F(ZohoGetTest, ThreeBusyAnswersWaitOneTwoAndFourSecondsAndKeepOnlyTheLastBody) {
    // A route gives its responses in order, one for each request, so the fourth request is the
    // first to get the JSON.
    qp::test::FakeHttpsServer server(R"({"routes": [{"path": "/api/v1/calendars", "responses": [
        {"status": 429, "body": "busy one"}, {"status": 429, "body": "busy two"},
        {"status": 429, "body": "busy three"}, {"json": {"calendars": []}}]}]})");
    QP_REQUIRE_PEER(server);
    const std::uint64_t before = clock_.monotonicMilliseconds();
    EXPECT_EQ(ZohoGet(state_, server.url("/api/v1/calendars")), 0);
    EXPECT_EQ(state_.transport.httpStatus, 200);
    EXPECT_EQ(state_.transport.response, R"({"calendars": []})");
    const std::vector<int> w = waits();
    ASSERT_EQ(w.size(), 3u) << logText();
    // The base doubles and a random 0 to 998 is added: 1000 to 1998, then 2000 to 2998, then 4000
    // to 4998 milliseconds.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(w[i], 1000 << i);
        EXPECT_LE(w[i], (1000 << i) + 998);
    }
    EXPECT_EQ(clock_.monotonicMilliseconds() - before, static_cast<std::uint64_t>(w[0] + w[1] + w[2]))
        << "the waits ran on the platform's clock";

    const auto requests = server.requests();
    // Three busy answers and the good one; the loop proves that a repeated request carries the
    // same headers as the first.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto &request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.headers.at("Authorization"), std::string("Zoho-oauthtoken ") + kToken);
        EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
        EXPECT_EQ(request.headers.at("User-Agent"), kUserAgent);
    }
}

TEST_F(ZohoGetTest, AFixedSeedGivesTheSameWaits) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"path": "/x", "responses": [
        {"status": 500}, {"status": 500}, {"status": 200, "body": "{}"}]}]})");
    QP_REQUIRE_PEER(server);
    state_.transport.randomSeed = 4242;
    EXPECT_EQ(ZohoGet(state_, server.url("/x")), 0);
    // Repeats the transport's draws with the same generator, one draw for each wait. Seed 4242
    // first gives 204765582, whose remainder by 999 is 552, so the first wait is 1552; the second
    // comes to 2414.
    std::minstd_rand expected(4242);
    const int first = static_cast<int>(expected() % 999) + 1000;
    const int second = static_cast<int>(expected() % 999) + 2000;
    EXPECT_EQ(waits(), (std::vector<int>{first, second}));
}

// The route's single response serves all five requests. Waits fall only between attempts, hence
// four, and the result stays 0 because an HTTP 500 is still a completed transfer.
TEST_F(ZohoGetTest, FiveBusyAnswersEndWithTheLastStatusAndNoWaitAfterIt) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"path": "/x", "responses": [{"status": 500, "body": "down"}]}]})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(ZohoGet(state_, server.url("/x")), 0) << "the last transfer completed";
    EXPECT_EQ(state_.transport.httpStatus, 500);
    EXPECT_EQ(server.requests().size(), 5u);
    EXPECT_EQ(waits().size(), 4u);
}

// A dropped connection, a body cut short and a server whose certificate
// names another host: five attempts at once, then status 0 whatever an
// earlier request answered, and nothing kept.
struct NoAnswerCase {
    const char *name;
    // A JSON object pasted into the responses list of /x, so it has to be valid JSON by itself.
    const char *answer;
    qp::test::FakeHttpsServer::Certificate certificate;
};

class ZohoGetNoAnswer : public ZohoGetTest, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(ZohoGetNoAnswer, LeavesStatusZeroNeverAnEarlier200) {
    const NoAnswerCase &c = GetParam();
    qp::test::FakeHttpsServer server(std::string(R"({"routes": [{"path": "/ok", "responses": [{"body": "{}"}]},
        {"path": "/x", "responses": [)") +
                                         c.answer + "]}]}",
                                     c.certificate);
    QP_REQUIRE_PEER(server);
    // An earlier 200 has to be in place for the test to prove anything. With the certificate for
    // another host no request can succeed, so the status is planted by hand instead.
    if (c.certificate == qp::test::FakeHttpsServer::Certificate::Local) {
        ASSERT_EQ(ZohoGet(state_, server.url("/ok")), 0);
        ASSERT_EQ(state_.transport.httpStatus, 200);
    } else {
        state_.transport.httpStatus = 200;
    }
    EXPECT_EQ(ZohoGet(state_, server.url("/x")), 1);
    EXPECT_EQ(state_.transport.httpStatus, 0);
    EXPECT_TRUE(state_.transport.response.empty());
    EXPECT_TRUE(waits().empty()) << "a failed transfer is tried again at once";
    EXPECT_NE(logText().find("QP Warning: GET " + server.url("/x") + ": no answer after 5 attempts"), std::string::npos)
        << logText();
}

// CutShort promises 100 bytes and sends 15, so the transfer breaks off after a 200 status line has
// already arrived. That status must not survive.
INSTANTIATE_TEST_SUITE_P(
    Failures, ZohoGetNoAnswer,
    ::testing::Values(
        NoAnswerCase{"Dropped", R"({"drop": true})", qp::test::FakeHttpsServer::Certificate::Local},
        NoAnswerCase{"CutShort", R"({"raw": "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"calendars\": ["})",
                     qp::test::FakeHttpsServer::Certificate::Local},
        NoAnswerCase{"OtherHostName", R"({"body": "{}"})", qp::test::FakeHttpsServer::Certificate::Other}),
    [](const auto &info) { return std::string(info.param.name); });

// The busy body is longer than the final one, so a file not emptied between attempts would show
// leftover text after "the file".
TEST_F(ZohoGetTest, AFileDownloadAnsweredBusyThenWholeHoldsOnlyTheSecondAnswer) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"path": "/file", "responses": [
        {"status": 429, "body": "Too many requests, slow down please"}, {"body": "the file"}]}]})");
    QP_REQUIRE_PEER(server);
    const std::string path = job_.workDir() + "download.tmp";
    EXPECT_EQ(ZohoGet(state_, server.url("/file"), path), 0);
    EXPECT_EQ(state_.transport.httpStatus, 200);
    EXPECT_EQ(qp::test::readFile(path), "the file");
    EXPECT_TRUE(state_.transport.response.empty()) << "the body went to the file only";
}

// The file is opened before the request goes out, so a bad path costs no traffic and leaves status
// 0.
TEST_F(ZohoGetTest, AFileThatCannotBeMadeSendsNothing) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"path": "/file", "responses": [{"body": "x"}]}]})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(ZohoGet(state_, server.url("/file"), job_.workDir() + "no/such/folder/f.tmp"), 1);
    EXPECT_EQ(state_.transport.httpStatus, 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_NE(logText().find("QP Error: GET " + server.url("/file") + ": cannot create "), std::string::npos);
}

TEST_F(ZohoGetTest, AnAnswerOverTheCeilingFailsWholeAndIsNeverCut) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"path": "/big", "responses": [{"body_size": 70000}]},
        {"path": "/fits", "responses": [{"body_size": 4096}]}]})");
    QP_REQUIRE_PEER(server);
    // The limit is inclusive: 4096 bytes pass, while 70000 fail with nothing kept, not even the
    // first 4096.
    state_.transport.ceiling = 4096;
    EXPECT_EQ(ZohoGet(state_, server.url("/fits")), 0);
    EXPECT_EQ(state_.transport.response.size(), 4096u) << "an answer of exactly the ceiling is taken";
    EXPECT_EQ(ZohoGet(state_, server.url("/big")), 1);
    EXPECT_EQ(state_.transport.httpStatus, 0);
    EXPECT_TRUE(state_.transport.response.empty());
    // One request for each path. Unlike a dropped connection, an answer that is too large is not
    // tried again.
    EXPECT_EQ(server.requests().size(), 2u) << "asking again cannot make it smaller";
    EXPECT_NE(logText().find("QP Error: GET " + server.url("/big") + ": the answer is larger than 4096 bytes"),
              std::string::npos)
        << logText();
}

TEST_F(ZohoGetTest, CurlTraceShowsNoToken) {
    qp::test::FakeHttpsServer server(R"({"routes": [{"path": "/x", "responses": [{"body": "{}"}]}]})");
    QP_REQUIRE_PEER(server);
    state_.switches.curlDebug = true;
    EXPECT_EQ(ZohoGet(state_, server.url("/x")), 0);
    // The whole log file is searched, so the token may not turn up in any line, whichever part of
    // the engine wrote it.
    const std::string log = qp::test::readFile(job_.systemDir() + "qplog.txt");
    EXPECT_EQ(log.find(kToken), std::string::npos) << log;
    // In libcurl's debug callback type 2 is an outgoing header. Finding the request line proves
    // that the trace ran, without which the missing token would mean nothing.
    EXPECT_NE(log.find("curl debug: infotype=2: GET /x HTTP/1.1"), std::string::npos) << log;
    EXPECT_NE(log.find("Authorization: *****"), std::string::npos) << log;
    EXPECT_NE(log.find("debug: zoho: GET url=" + server.url("/x") + ", response=200, res=0"), std::string::npos);
}

} // namespace
} // namespace qp::zoho
