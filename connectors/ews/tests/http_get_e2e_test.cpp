// DoGetGraph against the kit's HTTPS server: throttled answers and their
// growing waits on the manual clock, the TNEF check of a message's
// content, a malformed URL, an interim status line, the page buffer's
// bounds and a response file that cannot be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "connectors/ews/tests/transport_fixture.h"

namespace qp::ews::test {
namespace {

using qp::test::FakeHttpsServer;

// Scripts the server's answers for each route, calls DoGetGraph and checks the return value,
// gHTTPResponse and the body separately. The body goes to the page buffer when the file name is
// empty and to the named file otherwise. A return of 0 does not mean that HTTP succeeded: a server
// that stays busy gives 0 with status 503, so callers have to read gHTTPResponse as well. Waits
// are spent on the manual clock, which lets the tests add them up exactly.
TEST_F(TransportTest, ThrottledGetWaitsLongerEachTimeThenSucceeds) {
    FakeHttpsServer server(R"({"routes": [{"path": "/v1.0/me/messages", "responses": [
        {"status": 429}, {"status": 429}, {"status": 429}, {"status": 429},
        {"json": {"value": [{"id": "m1"}]}}]}]})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me/messages"), "", false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_EQ(pageText(), R"({"value": [{"id": "m1"}]})");
    const std::vector<int> waits = throttleWaits();
    ASSERT_EQ(waits.size(), 4u);
    int slept = 0;
    for (std::size_t i = 0; i < waits.size(); ++i) {
        // Wait number n lasts n seconds plus at most 998 milliseconds, so the third one lies
        // between 3000 and 3998.
        const int low = static_cast<int>(i + 1) * 1000;
        EXPECT_GE(waits[i], low);
        EXPECT_LE(waits[i], low + 998);
        slept += waits[i];
    }
    EXPECT_EQ(clock_.monotonicMilliseconds(), static_cast<std::uint64_t>(slept)) << "each wait on the clock";
    const auto requests = server.requests();
    // Four throttled answers and the one that succeeded.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0].headers.at("Authorization"), "Bearer graph-token-secret");
    EXPECT_EQ(requests[0].headers.at("ConsistencyLevel"), "eventual");
    EXPECT_EQ(requests[0].headers.at("User-Agent"), "dravoni-agent/1.0");
}

TEST_F(TransportTest, ThrottledToTheEndKeepsTheLastStatusAfterFiveWaits) {
    // The single scripted answer is served for every try, so the server never recovers.
    FakeHttpsServer server(R"({"routes": [{"path": "/busy", "responses": [{"status": 503}]}]})");
    QP_REQUIRE_PEER(server);
    // Running out of tries still returns 0; only the status shows that the request failed.
    EXPECT_EQ(DoGetGraph(state_, server.url("/busy"), file("busy.js"), false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 503);
    EXPECT_EQ(throttleWaits().size(), 5u) << "a wait after each try, the last one included";
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(TransportTest, TnefMessageEndsWith500AfterTwoRequestsAndNoWait) {
    // The $value route gives the message's MIME content and the other route its JSON. The
    // attachment type in the JSON decides whether another try is worthwhile.
    FakeHttpsServer server(R"({"routes": [
        {"path": "/v1.0/me/messages/m1/$value", "responses": [{"status": 500}]},
        {"path": "/v1.0/me/messages/m1", "responses": [{"json": {"id": "m1", "attachments": [
            {"name": "winmail.dat", "contentType": "application/ms-tnef"}]}}]}]})");
    QP_REQUIRE_PEER(server);
    state_.settings.mailDebug = true;
    // The last argument marks a get of message content, for which a 500 leads to the JSON check
    // before any wait.
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me/messages/m1/$value"), file("msg.eml"), true), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 500);
    // One request for the content and one for the JSON; the content is not asked for again.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_TRUE(throttleWaits().empty());
    EXPECT_TRUE(logHas("HTTP error 500 found on message get, checking JSON"));
    EXPECT_TRUE(logHas("JSON has ms-tnef, skipping this message"));
    const std::string printed = job_.systemDir() + "debug/bad-msg0.js";
    EXPECT_TRUE(logHas("QP Info: printed " + printed));
    // The printed file holds the JSON from the second request, not the body of the failed one.
    EXPECT_NE(qp::test::readFile(printed).find("application/ms-tnef"), std::string::npos);
}

TEST_F(TransportTest, MessageWithoutTnefIsTriedAgainAfterAWait) {
    // The content route fails once and then answers, so the order of requests is content, JSON,
    // content.
    FakeHttpsServer server(R"({"routes": [
        {"path": "/v1.0/me/messages/m2/$value", "responses": [{"status": 500}, {"body": "MIME text"}]},
        {"path": "/v1.0/me/messages/m2", "responses": [{"json": {"id": "m2"}}]}]})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me/messages/m2/$value"), file("msg.eml"), true), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_TRUE(logHas("JSON was read, but no ms-tnef, retrying"));
    EXPECT_EQ(throttleWaits().size(), 1u);
    // The file holds the content alone, with nothing left from the failed try or from the JSON in
    // between.
    EXPECT_EQ(qp::test::readFile(file("msg.eml")), "MIME text");
}

TEST_F(TransportTest, MalformedUrlEndsAtOnceWith500) {
    // The bracket opens an IPv6 literal that is never closed. libcurl reports error 3, a malformed
    // URL, and since no server answered, the 500 is set by the client side.
    EXPECT_EQ(DoGetGraph(state_, "https://[bad/v1.0/me", "", false), 1);
    EXPECT_EQ(state_.transport.gHTTPResponse, 500);
    EXPECT_TRUE(logHas("QP Warning: return from curl error=3"));
    EXPECT_TRUE(throttleWaits().empty());
}

TEST_F(TransportTest, InterimStatusLineLeavesTheFinalOne) {
    // Both status lines arrive in one raw answer, so a reader that kept the first would report
    // 100.
    FakeHttpsServer server(R"({"routes": [{"path": "/interim", "responses": [{"raw":
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"}]}]})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(DoGetGraph(state_, server.url("/interim"), "", false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_EQ(pageText(), "ok");
}

// The page buffer keeps one byte for its NUL: an answer that fills the
// rest is taken whole, one byte more is refused, never cut.
TEST_F(TransportTest, PageBufferTakesWhatFitsAndRefusesMore) {
    // The largest body that still leaves room for the NUL; the second route serves exactly one
    // byte more.
    const std::size_t fits = kPageDataSize - 1;
    FakeHttpsServer server(R"({"routes": [{"path": "/fits", "responses": [{"body_size": )" + std::to_string(fits) +
                           R"(}]}, {"path": "/large", "responses": [{"body_size": )" + std::to_string(fits + 1) +
                           "}]}]}");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(DoGetGraph(state_, server.url("/fits"), "", false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_EQ(state_.transport.pageLength, fits);
    // The terminator sits directly behind the last body byte, at the buffer's final index.
    EXPECT_EQ(state_.transport.gPageData[fits], '\0');

    EXPECT_EQ(DoGetGraph(state_, server.url("/large"), "", false), 1);
    // The status is 0 although the server answered, and the buffer is empty, so a caller cannot
    // mistake part of a page for a whole one.
    EXPECT_EQ(state_.transport.gHTTPResponse, 0);
    EXPECT_EQ(pageText(), "");
    EXPECT_EQ(logCount("QP Warning: the answer of GET " + server.url("/large") + " is larger than the page buffer"),
              1u);
    EXPECT_EQ(server.requests().size(), 2u) << "a refused answer is not asked for again";
}

TEST_F(TransportTest, ResponseFileThatCannotBeMadeLeavesStatusZero) {
    FakeHttpsServer server(R"({"routes": [{"path": "/ok", "responses": [{"body": "x"}]}]})");
    QP_REQUIRE_PEER(server);
    // This get succeeds first to leave 200 in gHTTPResponse; otherwise the 0 expected below could
    // simply be the initial value.
    EXPECT_EQ(DoGetGraph(state_, server.url("/ok"), "", false), 0);
    ASSERT_EQ(state_.transport.gHTTPResponse, 200);
    EXPECT_EQ(DoGetGraph(state_, server.url("/ok"), file("missing/folder/answer.js"), false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 0) << "not the status of the request before";
    // Only the first get reached the server: the response file is opened before anything is sent.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(logCount("QP Warning: cannot create the response file " + file("missing/folder/answer.js")), 1u);
}

TEST_F(TransportTest, GetAfterACustomMethodIsAGetWithoutTheMailboxPassword) {
    // Three kinds of request follow one another on the same state_, so a method or credential left
    // set by one would show up in the next.
    FakeHttpsServer server(R"({"routes": [
        {"method": "PATCH", "path": "/v1.0/me/messages/m1", "responses": [{"json": {"id": "m1"}}]},
        {"method": "POST", "path": "/EWS/Exchange.asmx", "responses": [{"body": "<a/>"}]},
        {"path": "/v1.0/me/messages/m1", "responses": [{"json": {"id": "m1"}}]}]})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEWSUser = "ann@example.org";
    state_.logon.gPassword = "mailbox-secret";
    state_.settings.gHttpAuth = 1;
    // The post functions return 1 for success, while DoGetGraph returns 0.
    EXPECT_EQ(DoPostGraph(state_, server.url("/v1.0/me/messages/m1"), R"({"isRead": true})", file("r.js"), "PATCH"), 1);
    EXPECT_EQ(DoPost(state_, server.url("/EWS/Exchange.asmx"), "<s/>", file("r.xml")), 1);
    EXPECT_EQ(DoGetGraph(state_, server.url("/v1.0/me/messages/m1"), "", false), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 200);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "PATCH");
    // This path writes the scheme in lower case and the get writes it with a capital; HTTP treats
    // the scheme name as case-insensitive, but these comparisons are exact.
    EXPECT_EQ(requests[0].headers.at("Authorization"), "bearer graph-token-secret");
    EXPECT_EQ(requests[1].headers.at("Authorization").rfind("Basic ", 0), 0u);
    EXPECT_EQ(requests[2].method, "GET");
    // The Basic credentials of the SOAP post before it must not replace the Graph token here.
    EXPECT_EQ(requests[2].headers.at("Authorization"), "Bearer graph-token-secret");
}

} // namespace
} // namespace qp::ews::test
