// The four transfer operations against the kit's HTTPS server: the
// back-off table (which answers are asked again, after which waits on the
// manual clock, what is left in the page or the response file), the same
// body on every attempt, the token's one place, the upload's headers and
// keep-alive calls, the page's bound, redirects and the request functions.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "connectors/google/request_functions.h"
#include "connectors/google/tests/transport_fixture.h"
#include "tests/support/stepping_clock.h"

namespace qp::google::test {
namespace {

using qp::test::FakeHttpsServer;

// Chooses the transfer function that a row of the back-off table calls.
enum class Op { Get, Request, PostFile, GetToFile };

// One row of the back-off table: the answers the server gives in turn and what has to be left
// after the call. A status of 0 means that no HTTP answer was received.
struct BackOffCase {
    const char *name;
    Op op;
    const char *method; // the route's method (DoRequest: "" is a POST)
    std::string responses;
    // The functions count in opposite ways. DoGet and DoRequest return 0 once an answer has
    // arrived, even a 403 or 429, and 1 when none has. DoPostFile returns 1 for an answer and 0
    // for none, while DoGetToFile returns 0 for a 429 too.
    int result;
    int status;
    std::size_t waits;
    std::size_t requests;
    const char *answer;   // the page, or the response file
    const char *waitLine; // the beginning of every wait line
};

// gtest finds this by argument lookup and prints the row's name in a failure message instead of
// the bytes of the struct.
void PrintTo(const BackOffCase &c, std::ostream *out) { *out << c.name; }

// Compared byte for byte with the page, so the space after the colon has to match the way the
// server writes its JSON.
constexpr const char *kOk = R"({"ok": 1})";
// A 403 is asked again only for its reason: with rateLimitExceeded or userRateLimitExceeded it is
// treated like a 429, while the rows with another reason or a plain body expect it to stand.
constexpr const char *kRateLimit =
    R"({"status": 403, "json": {"error": {"code": 403, "errors": [{"reason": "rateLimitExceeded"}]}}})";
constexpr const char *kUserRateLimit =
    R"({"status": 403, "json": {"error": {"code": 403, "errors": [{"reason": "userRateLimitExceeded"}]}}})";

// The server repeats its last listed response, so a single entry can serve all five attempts. A
// 429 is followed by a wait even after the fifth attempt, which gives 5 waits for 5 requests; a
// dropped connection is asked again without a wait. A 501 stands for DoGet but is retried by
// DoRequest. The number in brackets in the wait line tells the function: 1 for DoGet, 2 for
// DoPostFile, 3 for DoRequest.
const BackOffCase kBackOffCases[] = {
    {"GetThrottledFourTimes", Op::Get, "GET",
     R"([{"status": 429}, {"status": 429}, {"status": 429}, {"status": 429}, {"json": {"ok": 1}}])", 0, 200, 4, 5, kOk,
     "QP Info: too many requests (1) (http error 429), waiting "},
    {"GetThrottledToTheEnd", Op::Get, "GET", R"([{"status": 429, "body": "slow down"}])", 0, 429, 5, 5, "slow down",
     "QP Info: too many requests (1) (http error 429), waiting "},
    {"GetUnavailable", Op::Get, "GET", R"([{"status": 503}, {"json": {"ok": 1}}])", 0, 200, 1, 2, kOk,
     "QP Info: server error (1) (http error 503), waiting "},
    {"GetGatewayTimeout", Op::Get, "GET", R"([{"status": 504}, {"json": {"ok": 1}}])", 0, 200, 1, 2, kOk,
     "QP Info: server error (1) (http error 504), waiting "},
    {"GetNotImplementedStands", Op::Get, "GET", R"([{"status": 501, "body": "no"}])", 0, 501, 0, 1, "no", ""},
    {"GetRateLimit403", Op::Get, "GET", std::string("[") + kRateLimit + R"(, {"json": {"ok": 1}}])", 0, 200, 1, 2, kOk,
     "QP Info: too many requests (1) (http error 403), waiting "},
    {"GetForbiddenStands", Op::Get, "GET",
     R"([{"status": 403, "json": {"error": {"errors": [{"reason": "insufficientPermissions"}]}}}])", 0, 403, 0, 1,
     R"({"error": {"errors": [{"reason": "insufficientPermissions"}]}})", ""},
    {"GetDroppedFiveTimes", Op::Get, "GET", R"([{"drop": true}])", 1, 0, 0, 5, "", ""},
    {"GetDroppedOnce", Op::Get, "GET", R"([{"drop": true}, {"json": {"ok": 1}}])", 0, 200, 0, 2, kOk, ""},
    {"RequestServerError", Op::Request, "POST", R"([{"status": 500}, {"json": {"ok": 1}}])", 0, 200, 1, 2, kOk,
     "QP Info: server error (3) (http error 500), waiting "},
    {"RequestNotImplementedRetried", Op::Request, "POST", R"([{"status": 501}, {"json": {"ok": 1}}])", 0, 200, 1, 2,
     kOk, "QP Info: server error (3) (http error 501), waiting "},
    {"RequestBadRequestOnce", Op::Request, "POST", R"([{"status": 400, "body": "bad"}])", 0, 400, 0, 1, "bad", ""},
    {"RequestUserRateLimit", Op::Request, "PATCH", std::string("[") + kUserRateLimit + R"(, {"json": {"ok": 1}}])", 0,
     200, 1, 2, kOk, "QP Info: too many requests (3) (http error 403), waiting "},
    {"PostFileUnavailable", Op::PostFile, "POST", R"([{"status": 503, "body": "first answer"}, {"json": {"ok": 1}}])",
     1, 200, 1, 2, kOk, "QP Info: server error (2) (http error 503), waiting "},
    {"PostFileRateLimit", Op::PostFile, "POST", std::string("[") + kRateLimit + R"(, {"json": {"ok": 1}}])", 1, 200, 1,
     2, kOk, "QP Info: too many requests (2) (http error 403), waiting "},
    {"PostFileForbiddenStands", Op::PostFile, "POST", R"([{"status": 403, "body": "no"}])", 1, 403, 0, 1, "no", ""},
    {"PostFileDroppedFiveTimes", Op::PostFile, "POST", R"([{"drop": true}])", 0, 0, 0, 5, "", ""},
    {"GetToFileNotRetried", Op::GetToFile, "GET", R"([{"status": 429}])", 0, 429, 0, 1, "", ""},
};

// TransportTest is already a gtest fixture, so only the parameter interface is added;
// TestWithParam would bring in the Test base a second time.
class BackOffTest : public TransportTest, public ::testing::WithParamInterface<BackOffCase> {};

// Serves the row's answers on one route, makes a single call and then compares the result, what is
// left of the answer, the number of requests, the waits and the log lines.
TEST_P(BackOffTest, AsksAgainAfterGrowingWaits) {
    const BackOffCase &c = GetParam();
    FakeHttpsServer server(std::string(R"({"routes": [{"method": ")") + c.method + R"(", "path": "/t", "responses": )" +
                           c.responses + "}]}");
    QP_REQUIRE_PEER(server);
    qp::test::writeFile(file("body.bin"), "upload body");
    // An old answer must not survive a failed upload: PostFileDroppedFiveTimes expects the file to
    // read as empty afterwards.
    qp::test::writeFile(file("answer.js"), "stale answer of an earlier request");
    int result = -1;
    std::string answer;
    switch (c.op) {
    case Op::Get:
        result = DoGet(state_, server.url("/t"));
        answer = page();
        break;
    case Op::Request:
        result =
            DoRequest(state_, server.url("/t"), R"({"name": "x"})", c.method == std::string("POST") ? "" : c.method);
        answer = page();
        break;
    case Op::PostFile:
        result = DoPostFile(state_, server.url("/t"), file("body.bin"), file("answer.js"), 1);
        answer = qp::test::readFile(file("answer.js"));
        break;
    case Op::GetToFile: result = DoGetToFile(state_, server.url("/t"), file("answer.js")); break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state_.transport.gResponse, c.status);
    // DoGetToFile is left out because its switch branch does not read the file back.
    if (c.op != Op::GetToFile) {
        EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(server.requests().size(), c.requests);
    const std::vector<int> found = waits();
    ASSERT_EQ(found.size(), c.waits);
    std::uint64_t slept = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        // The lower bound doubles with each wait and up to 998 ms may come on top. The third wait,
        // i = 2, has to lie between 4000 and 4998 ms, the fifth between 16000 and 16998.
        const int low = 1000 << i;
        EXPECT_GE(found[i], low) << "wait " << i;
        EXPECT_LE(found[i], low + 998) << "wait " << i;
        slept += static_cast<std::uint64_t>(found[i]);
    }
    // The manual clock has to have moved by exactly the sum of the logged waits, so a wait that is
    // not logged, or is logged but not slept, fails here.
    EXPECT_EQ(clock_.monotonicMilliseconds(), slept) << "every wait on the clock, nothing else";
    if (c.waits > 0) {
        EXPECT_EQ(logCount(c.waitLine), c.waits);
    }
    // The method as the log writes it. A POST through DoRequest is called with an empty method but
    // still has to be logged as POST.
    const std::string word = c.op == Op::Request ? c.method : c.op == Op::PostFile ? "POST" : "GET";
    // Each attempt leaves one such line, the dropped ones included: five drops give five lines.
    EXPECT_EQ(logCount("debug: ggl: " + word + " url=" + server.url("/t") + ", response="), c.requests);
}

INSTANTIATE_TEST_SUITE_P(Table, BackOffTest, ::testing::ValuesIn(kBackOffCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TransportTest, RequestSendsTheSameBodyEveryTimeAndTheAnswerReplacesIt) {
    FakeHttpsServer server(R"({"routes": [{"method": "PATCH", "path": "/v1/x",
        "responses": [{"status": 500}, {"json": {"id": "x1"}}]}]})");
    QP_REQUIRE_PEER(server);
    state_.transport.gHeaders = curl_slist_append(nullptr, "Content-Type: application/json");
    // The body is the page itself, as every caller passes it.
    const std::string body = R"({"name": "Work \"2024\"", "note": "caf\u00e9"})";
    // The body is laid into the page by hand and closed with a zero, as pageText takes no length.
    std::copy(body.begin(), body.end(), state_.transport.gPage.begin());
    state_.transport.gPage[body.size()] = '\0';
    // The body argument comes from the same page that receives the answer. The 500 arrives before
    // the second attempt, so DoRequest has to hold on to the body by itself; sending straight from
    // the page could repeat the wrong text.
    EXPECT_EQ(DoRequest(state_, server.url("/v1/x"), pageText(state_), "PATCH"), 0);
    EXPECT_EQ(page(), R"({"id": "x1"})");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto &request : requests) {
        EXPECT_EQ(request.method, "PATCH");
        // Checked for both attempts; the second one shows that the first answer did not touch the
        // body.
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(request.headers.at("Content-Type"), "application/json");
        EXPECT_EQ(request.headers.at("Content-Length"), std::to_string(body.size()));
    }
}

// A create taken once is never sent twice: when the kept-alive connection
// dies before its answer, libcurl must not send the body again on a fresh
// connection by itself (the caller looks up what the lost answer may have
// stored). Resent requests keep libcurl's own retry.
TEST_F(TransportTest, ARequestTakenOnceIsNotSentAgainOnAFreshConnection) {
    // The third response is bait: it would be served only if the dropped create were sent again,
    // and the call would then succeed with the id "again".
    FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/v1/create",
        "responses": [{"json": {"id": "first"}}, {"drop": true}, {"json": {"id": "again"}}]}]})");
    QP_REQUIRE_PEER(server);
    const std::string body = R"({"names": [{"givenName": "Ann"}]})";
    // The first create leaves an open connection behind. libcurl repeats a request by itself only
    // when a reused connection dies before any answer, so without this call the next one would not
    // test that case.
    EXPECT_EQ(DoRequest(state_, server.url("/v1/create"), body, "", false), 0);
    EXPECT_EQ(page(), R"({"id": "first"})");
    // The lost answer is reported as a failure with 1, and it is left to the caller to find out
    // whether the create took effect.
    EXPECT_EQ(DoRequest(state_, server.url("/v1/create"), body, "", false), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u) << "the dropped create reached the server once";
    for (const auto &request : requests)
        EXPECT_EQ(request.body, body);
}

// The token travels in the Authorization header of every operation, in
// no URL; the extra header list goes with DoGet and DoRequest only.
TEST_F(TransportTest, TokenTravelsOnlyAsABearerHeader) {
    // One route for each of the four operations, so that the recorded requests can be told apart
    // by their order: get, file, request, upload.
    FakeHttpsServer server(R"({"routes": [
        {"path": "/get", "responses": [{"json": {}}]},
        {"path": "/file", "responses": [{"body": "file body"}]},
        {"method": "POST", "path": "/upload", "responses": [{"json": {}}]},
        {"method": "DELETE", "path": "/request", "responses": [{"status": 204}]}]})");
    QP_REQUIRE_PEER(server);
    // A marker header that shows which operations send the extra list along.
    state_.transport.gHeaders = curl_slist_append(nullptr, "X-Extra: one");
    qp::test::writeFile(file("body.bin"), "--jacczqiu_lte369\r\n");
    EXPECT_EQ(DoGet(state_, server.url("/get?q=in:snoozed")), 0);
    EXPECT_EQ(DoGetToFile(state_, server.url("/file"), file("file.out")), 1);
    EXPECT_EQ(qp::test::readFile(file("file.out")), "file body");
    // An answer without a body, such as 204, is a success for DoRequest as well.
    EXPECT_EQ(DoRequest(state_, server.url("/request"), "", "DELETE"), 0);
    EXPECT_EQ(state_.transport.gResponse, 204);
    // The upload comes last because it replaces the extra list; an operation after it would no
    // longer carry X-Extra.
    EXPECT_EQ(DoPostFile(state_, server.url("/upload"), file("body.bin"), file("answer.js"), 2), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto &request : requests) {
        EXPECT_EQ(request.headers.at("Authorization"), std::string("Bearer ") + kToken) << request.path;
        // The query is searched as the server received it, so a token added anywhere in it would
        // be found.
        EXPECT_EQ(request.query.find(kToken), std::string::npos) << request.query;
        EXPECT_EQ(request.headers.at("User-Agent"), "dravoni-agent/1.0");
    }
    EXPECT_EQ(requests[0].query, "q=in:snoozed");
    EXPECT_EQ(requests[0].headers.count("X-Extra"), 1u);
    EXPECT_EQ(requests[1].headers.count("X-Extra"), 0u) << "DoGetToFile sends the token alone";
    EXPECT_EQ(requests[2].headers.count("X-Extra"), 1u);
    EXPECT_EQ(requests[3].headers.at("Content-Type"), "multipart/related; boundary=\"jacczqiu_lte369\"");
    // After a Drive upload the extra list is the JSON content type alone.
    ASSERT_NE(state_.transport.gHeaders, nullptr);
    EXPECT_STREQ(state_.transport.gHeaders->data, "Content-Type: application/json");
    // The list has one entry only, which shows that X-Extra from the start of the test is gone.
    EXPECT_EQ(state_.transport.gHeaders->next, nullptr);
}

// Sends the same file three times and changes only the upload type or the groups switch, so that a
// difference in the headers can come from nothing else.
TEST_F(TransportTest, UploadHeadersByType) {
    FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/upload", "responses": [{"json": {}}]}]})");
    QP_REQUIRE_PEER(server);
    // The file has 21 bytes: 11 for the subject line, 4 for the two line ends, 4 for the body and
    // 2 for the last line end. The Content-Length values below rest on this.
    qp::test::writeFile(file("message.eml"), "Subject: hi\r\n\r\nbody\r\n");
    EXPECT_EQ(DoPostFile(state_, server.url("/upload"), file("message.eml"), file("answer.js"), 1), 1);
    // After a Gmail upload its headers stay for the writer's next step.
    ASSERT_NE(state_.transport.gHeaders, nullptr);
    EXPECT_STREQ(state_.transport.gHeaders->data, "Content-Length: 21");
    // In groups mode type 1 is sent as message/rfc822 instead of multipart/related.
    state_.switches.gGroupsMode = true;
    EXPECT_EQ(DoPostFile(state_, server.url("/upload"), file("message.eml"), file("answer.js"), 1), 1);
    EXPECT_EQ(DoPostFile(state_, server.url("/upload"), file("message.eml"), file("answer.js"), 3), 1);
    EXPECT_EQ(state_.transport.gHeaders, nullptr) << "other types: no extra headers";
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers.at("Content-Type"), "multipart/related; boundary=\"jacczqiu_lte369\"");
    EXPECT_EQ(requests[1].headers.at("Content-Type"), "message/rfc822");
    // Type 3 goes without the extra list, yet its request has to carry the same body and length as
    // the other two.
    for (const auto &request : requests) {
        EXPECT_EQ(request.body, "Subject: hi\r\n\r\nbody\r\n");
        EXPECT_EQ(request.headers.at("Content-Length"), "21");
    }
}

// A clock that moves five seconds on at every reading: the upload's read
// callback reads it once per block, so a long upload spans minutes.
using SlowUploadClock = qp::test::SteppingClock;

// The keep-alive callback has no argument for a context of the test, so its findings and its clock
// are kept in variables outside the fixture.
std::vector<std::uint64_t> keepAliveTimes;
SlowUploadClock *slowClock = nullptr;

// Stands in for the caller's keep-alive function: it checks the fixed arguments, sets the out
// values and the stop flag to 0 and notes the time of the call.
int recordKeepAlive(MessageRecord *record, char *text, int reason, int *out1, int *out2, int *stop) {
    EXPECT_EQ(record, nullptr);
    EXPECT_STREQ(text, "keepalive");
    EXPECT_EQ(reason, 0);
    *out1 = *out2 = *stop = 0;
    // A tick is 100 ns, so dividing by ten million gives seconds. This reading moves the clock
    // five seconds on too, which is part of the room the test leaves in its upper bound.
    keepAliveTimes.push_back(slowClock->nowTicks() / 10'000'000ULL);
    return 0;
}

// Uploads a large file while the clock runs fast and checks the distance between the keep-alive
// calls, then calls the read callback directly to see that it stays quiet outside an upload.
TEST_F(TransportTest, SlowUploadSendsKeepAliveEveryThirtySeconds) {
    FakeHttpsServer server(
        R"({"routes": [{"method": "POST", "path": "/upload", "responses": [{"json": {"id": "m"}}]}]})");
    QP_REQUIRE_PEER(server);
    // The first argument is the starting time in ticks, the second the step in seconds.
    SlowUploadClock clock(133'000'000'000'000'000ULL, 5);
    slowClock = &clock;
    platform::setClock(&clock);
    keepAliveTimes.clear();
    state_.logon.gKeepAlive = recordKeepAlive;
    // The size makes libcurl ask for the body in many blocks. A small file would be read in a few
    // calls, and the clock would not get past 30 seconds often enough.
    qp::test::writeFile(file("big.eml"), std::string(3 * 1024 * 1024, 'x'));
    EXPECT_EQ(DoPostFile(state_, server.url("/upload"), file("big.eml"), file("answer.js"), 1), 1);
    // The fixture's clock is put back before the local one goes out of scope; otherwise the
    // platform would keep a pointer to a dead object.
    platform::setClock(&clock_);
    EXPECT_EQ(state_.transport.gResponse, 200);
    // Two calls are the least that give the loop below a distance to measure.
    ASSERT_GE(keepAliveTimes.size(), 2u) << "a 3 MB upload spans several half-minutes";
    for (std::size_t i = 1; i < keepAliveTimes.size(); ++i) {
        // Each call comes on the first block read more than 30 seconds after
        // the last: 30 seconds and one reading of the clock later at most.
        EXPECT_GE(keepAliveTimes[i] - keepAliveTimes[i - 1], 30u);
        EXPECT_LE(keepAliveTimes[i] - keepAliveTimes[i - 1], 45u);
    }
    // The keep-alive calls must not cost any of the body: all 3145728 bytes have to arrive.
    EXPECT_EQ(server.requests().at(0).body.size(), 3u * 1024 * 1024);
    // Outside an upload, nobody is called.
    const std::size_t calls = keepAliveTimes.size();
    // The next call is set to time 0 below and is therefore long overdue, and the callback is
    // still set. Only this flag can hold the call back.
    state_.transport.gKeepAliveOn = false;
    char block[4];
    std::FILE *body = std::fopen(file("big.eml").c_str(), "rb");
    state_.transport.gBodyFile = body;
    state_.transport.gNextKeepAlive = 0;
    // The callback returns the number of bytes it read, here the four that fit into the block.
    EXPECT_EQ(UploadReadCallback(block, 1, sizeof block, &state_), sizeof block);
    // Cleared before the file is closed, so that the transport state does not keep a closed
    // handle.
    state_.transport.gBodyFile = nullptr;
    std::fclose(body);
    EXPECT_EQ(keepAliveTimes.size(), calls);
}

// When the target file cannot be created, DoGetToFile gives up with 0 before it sends anything,
// and it does not create the folder.
TEST_F(TransportTest, GetToFileIntoAMissingFolderWritesNothing) {
    FakeHttpsServer server(R"({"routes": [{"path": "/file", "responses": [{"body": "x"}]}]})");
    QP_REQUIRE_PEER(server);
    const std::string missing = file("no-such-folder/out.bin");
    EXPECT_EQ(DoGetToFile(state_, server.url("/file"), missing), 0);
    EXPECT_FALSE(std::filesystem::exists(file("no-such-folder")));
    EXPECT_TRUE(server.requests().empty());
    std::filesystem::directory_iterator work(job_.workDir());
    // An iterator that equals the end iterator from the start means that the work folder is empty.
    EXPECT_EQ(work, std::filesystem::directory_iterator()) << "no other file touched";
}

// An answer that does not fit the page fails at the transport level with
// one warning; nothing is written past the page.
TEST_F(TransportTest, AnswerLargerThanThePageFailsWithOneWarning) {
    // The two sizes lie on both sides of the limit. The page takes 5999999 bytes of text and one
    // closing zero, so 6000000 is one byte too many.
    FakeHttpsServer server(R"({"routes": [
        {"path": "/big", "responses": [{"body_size": 6000000}]},
        {"path": "/fits", "responses": [{"body_size": 5999999}]}]})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(DoGet(state_, server.url("/big")), 1);
    // The server did answer, but an answer that was not taken counts as none: the status is 0 and
    // the page is empty.
    EXPECT_EQ(state_.transport.gResponse, 0);
    EXPECT_EQ(page(), "");
    EXPECT_EQ(server.requests().size(), 1u) << "not asked again";
    EXPECT_EQ(logCount("QP Warning: "), 1u);
    EXPECT_TRUE(logHas("QP Warning: the answer of GET " + server.url("/big") +
                       " is larger than the page of 5999999 bytes; it was not taken"));
    // The same transport has to work again after the failure, with the page filled to its last
    // byte.
    EXPECT_EQ(DoGet(state_, server.url("/fits")), 0);
    EXPECT_EQ(state_.transport.gResponse, 200);
    EXPECT_EQ(state_.transport.gPageLen, 5'999'999u);
    // Index 5999999 is the place after the last byte of text, where the closing zero belongs.
    EXPECT_EQ(state_.transport.gPage[5'999'999], '\0');
}

// Follows two redirects. Neither the 302 nor the 301 may show in the status, and the 404 at the
// end still makes DoGet return 0, because an answer arrived.
TEST_F(TransportTest, RedirectLeavesTheFinalStatus) {
    FakeHttpsServer server(R"({"routes": [
        {"path": "/old", "responses": [{"status": 302, "headers": {"Location": "/middle"}}]},
        {"path": "/middle", "responses": [{"status": 301, "headers": {"Location": "/new"}}]},
        {"path": "/new", "responses": [{"status": 404, "body": "gone"}]}]})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(DoGet(state_, server.url("/old")), 0);
    EXPECT_EQ(state_.transport.gResponse, 404);
    EXPECT_EQ(page(), "gone");
}

// An overlong URL is refused before a connection is made, with one warning per call and each
// function's own failure value: 1 from DoGet and DoRequest, 0 from DoGetToFile.
TEST_F(TransportTest, OverlongUrlsAreNotRequested) {
    FakeHttpsServer server(R"({"routes": []})");
    QP_REQUIRE_PEER(server);
    const std::string url = server.url("/" + std::string(2100, 'a'));
    EXPECT_EQ(DoGet(state_, url), 1);
    // For DoRequest and DoGetToFile a path of 1100 characters is already too long; DoGet is tried
    // with 2100.
    EXPECT_EQ(DoRequest(state_, server.url("/" + std::string(1100, 'a')), "{}", ""), 1);
    EXPECT_EQ(DoGetToFile(state_, server.url("/" + std::string(1100, 'a')), file("x")), 0);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(logCount("QP Warning: a URL of "), 3u);
}

// The CA file and the hosts the settings name are read by the first request
// that wants them and kept until the transport closes: a setting changed in
// between counts from the next logon on.
TEST_F(TransportTest, SettingsAreReadOncePerOpenTransport) {
    FakeHttpsServer server(R"({"routes": [{"path": "/tasks/v1/users/@me/lists", "responses": [{"json": {}}]}]})");
    QP_REQUIRE_PEER(server);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    settings_.set("GoogleApisHost", host);
    EXPECT_EQ(TasksRequest(state_, "users/@me/lists", ""), 1);
    // Both settings are spoiled while the transport is open. If either were read again, the next
    // request could not reach the server and pass its certificate check.
    settings_.set("GoogleApisHost", "127.0.0.1:1");
    settings_.set("QP_CA_FILE", "");
    EXPECT_EQ(TasksRequest(state_, "users/@me/lists", ""), 1) << "the host and CA file of the first request";
    // Closing drops the values that were kept, so the next request reads the settings anew.
    closeTransport(state_);
    ASSERT_TRUE(openTransport(state_));
    // The right host is put back, so that the failure that follows can only come from the changed
    // CA file.
    settings_.set("GoogleApisHost", host);
    EXPECT_EQ(TasksRequest(state_, "users/@me/lists", ""), 0) << "libcurl's own CA bundle does not know the test CA";
    EXPECT_EQ(state_.transport.gResponse, 0);
    // The third request fails in the TLS handshake, before any HTTP request is sent, so the
    // server's count stays at two.
    EXPECT_EQ(server.requests().size(), 2u) << "the refused server answered nothing";
}

// The request functions: each on its host setting, with the paging suffix
// beginning the query now that no token is in the URL.
TEST_F(TransportTest, RequestFunctionsUseTheirHostsAndPaths) {
    // The paths show what each function puts in front of its argument:
    // /admin/directory/v1/customer/, /calendar/v3/, /v1/ and /tasks/v1/.
    FakeHttpsServer server(R"({"routes": [
        {"path": "/admin/directory/v1/customer/my_customer/resources/calendars", "responses": [{"json": {}}]},
        {"path": "/calendar/v3/users/me/calendarList", "responses": [{"json": {}}]},
        {"path": "/v1/people/me/connections", "responses": [{"status": 403}]},
        {"path": "/tasks/v1/users/@me/lists", "responses": [{"json": {}}]}]})");
    QP_REQUIRE_PEER(server);
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (const char *name : {"GoogleAdminHost", "GoogleApisHost", "GooglePeopleHost"})
        settings_.set(name, host);
    // These functions return 1 for success, unlike DoGet. The suffix is given with an ampersand
    // and has to arrive as the beginning of the query, as the check on the first request shows.
    EXPECT_EQ(AdminRequest(state_, "my_customer/resources/calendars", "&pageToken=p2"), 1);
    EXPECT_EQ(CalendarRequest(state_, "users/me/calendarList", ""), 1);
    // The 403 turns the result into 0. It carries no rate limit reason, so it is not asked again
    // and the total stays at four requests.
    EXPECT_EQ(PeopleRequest(state_, "people/me/connections", "?personFields=names&pageSize=1000"), 0);
    EXPECT_EQ(TasksRequest(state_, "users/@me/lists", "&maxResults=100"), 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].query, "pageToken=p2");
    EXPECT_EQ(requests[1].query, "");
    EXPECT_EQ(requests[2].query, "personFields=names&pageSize=1000");
    EXPECT_EQ(requests[3].query, "maxResults=100");
    EXPECT_TRUE(logHas("debug: Starting AdminRequest"));
    // A URL that already has a query keeps the ampersand; the question mark is put in only where a
    // query has to begin.
    EXPECT_EQ(withQuerySuffix("https://h/p?a=1", "&b=2"), "https://h/p?a=1&b=2");
}

// A GET sent ahead is the first attempt of the DoGet of its URL: the same
// line, then the retries and waits the answer calls for. One refused under
// a token renewed since is asked for anew; one for another URL is dropped
// unlogged.
struct AheadCase {
    const char *name;
    const char *aheadPath; // the URL sent ahead
    std::string responses; // of "/t"
    bool renewed;          // the token changes before the DoGet
    int status;
    const char *answer;
    // Includes the GET that was sent ahead when it went to this path.
    std::size_t requests; // of "/t"
    std::size_t waits;
    // Can be lower than the number of requests: a refusal received under the old token is dropped
    // without a line, so that row has two requests and one line.
    std::size_t lines; // "debug: ggl: GET" lines of "/t"
};

void PrintTo(const AheadCase &c, std::ostream *out) { *out << c.name; }

// With UnavailableWaitsAndAsksAgain the 503 of the GET sent ahead counts as the first attempt: one
// wait and one more request follow, which makes two requests and two lines. A refusal is asked
// anew only if the token has changed; ForbiddenStands keeps its 403 although a good answer would
// be next.
const AheadCase kAheadCases[] = {
    {"AnswerTaken", "/t", R"([{"json": {"ok": 1}}])", false, 200, kOk, 1, 0, 1},
    {"UnavailableWaitsAndAsksAgain", "/t", R"([{"status": 503}, {"json": {"ok": 1}}])", false, 200, kOk, 2, 1, 2},
    {"DroppedAskedAgainAtOnce", "/t", R"([{"drop": true}, {"json": {"ok": 1}}])", false, 200, kOk, 2, 0, 2},
    {"ThrottledTwice", "/t", R"([{"status": 429}, {"status": 429}, {"json": {"ok": 1}}])", false, 200, kOk, 3, 2, 3},
    {"ForbiddenStands", "/t", R"([{"status": 403, "body": "no"}, {"json": {"ok": 1}}])", false, 403, "no", 1, 0, 1},
    {"ForbiddenUnderARenewedTokenAskedAnew", "/t", R"([{"status": 401, "body": "old"}, {"json": {"ok": 1}}])", true,
     200, kOk, 2, 0, 1},
    {"AnsweredUnderARenewedTokenTaken", "/t", R"([{"json": {"ok": 1}}])", true, 200, kOk, 1, 0, 1},
    {"OtherUrlDropped", "/other", R"([{"json": {"ok": 1}}])", false, 200, kOk, 1, 0, 1},
};

class GetAheadTest : public TransportTest, public ::testing::WithParamInterface<AheadCase> {};

// Sends a GET ahead, changes the token if the row says so, and then lets DoGet either take over
// that request or make its own.
TEST_P(GetAheadTest, TheNextGetTakesItAsItsFirstAttempt) {
    const AheadCase &c = GetParam();
    // The other route has a different body, so an answer taken from the wrong URL would show in
    // the page.
    FakeHttpsServer server(R"({"routes": [{"path": "/t", "responses": )" + c.responses +
                           R"(}, {"path": "/other", "responses": [{"json": {"other": 1}}]}]})");
    QP_REQUIRE_PEER(server);
    // The token has to change after this call and not before, because the request must go out
    // under the old one.
    SendGetAhead(state_, server.url(c.aheadPath));
    if (c.renewed)
        state_.logon.gToken = "ya29.renewed";
    EXPECT_EQ(DoGet(state_, server.url("/t")), 0);
    EXPECT_EQ(state_.transport.gResponse, c.status);
    EXPECT_EQ(page(), c.answer);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // A GET answered under the token it went with counts, renewed since or not.
    const std::string lastToken = c.requests == 1 ? kToken : state_.logon.gToken;
    // Tells which token the last request carried. After a refusal under the old token it has to be
    // the renewed one; where a single request was enough, it is the token the test began with.
    EXPECT_EQ(requests.back().headers.at("Authorization"), "Bearer " + lastToken);
    // Only requests for /t are counted, so the test does not depend on whether the dropped GET for
    // /other had reached the server.
    std::size_t asked = 0;
    for (const auto &request : requests)
        asked += request.path == "/t" ? 1 : 0;
    EXPECT_EQ(asked, c.requests);
    EXPECT_EQ(waits().size(), c.waits);
    EXPECT_EQ(logCount("debug: ggl: GET url=" + server.url("/t") + ", response="), c.lines);
    EXPECT_EQ(logCount("debug: ggl: GET url=" + server.url("/other")), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, GetAheadTest, ::testing::ValuesIn(kAheadCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A page still on its way when the reader stops is dropped without waiting
// for the server's answer.
TEST_F(TransportTest, AGetAheadInFlightIsStoppedWhenDropped) {
    FakeHttpsServer server(R"({"routes": [{"path": "/slow", "responses": [{"delay": 120, "json": {}}]}]})");
    QP_REQUIRE_PEER(server);
    SendGetAhead(state_, server.url("/slow"));
    // Real time is measured here, since the fixture's manual clock would not show a call that
    // blocks.
    const auto started = std::chrono::steady_clock::now();
    DropGetAhead(state_);
    // The server holds its answer back by 120, and the limit is half of that: wide enough for a
    // slow machine, yet not to be met by waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    // A GET that is dropped leaves no line in the log, as if it had not been asked.
    EXPECT_EQ(logCount("debug: ggl: GET"), 0u);
}

} // namespace
} // namespace qp::google::test
