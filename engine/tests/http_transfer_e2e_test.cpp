// HTTP transfers against the kit's scripted HTTPS server with the test CA:
// com_GenericGetFile's files and failures, PostWithRetries' attempts, and
// no secret in the job log under /DEBUG and /CURLDEBUG.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/job/service_options.h"
#include "engine/log/job_service_log.h"
#include "engine/services/http_transfer.h"
#include "engine/tests/engine_test_environment.h"
#include "qp/com_transfer.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/proxy_peers.h"
#include "tests/servers/test_ca.h"

namespace qp::engine::test {
namespace {

using qp::test::FakeHttpsServer;

// The bytes the fake server sends for "body_size": 0, 1, ..., 255, 0, ...
std::string patternBytes(std::size_t size) {
    std::string bytes(size, '\0');
    // The values wrap at 256, so the 1234567 bytes asked for below end with 134 (1234567 = 4822 *
    // 256 + 135). A piece lost or repeated changes the length, and one out of place shows unless
    // it moved by a multiple of 256.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 256);
    return bytes;
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

bool logHas(const std::vector<std::string> &lines, const std::string &piece) {
    for (const std::string &line : lines)
        if (line.find(piece) != std::string::npos)
            return true;
    return false;
}

// QP_CA_FILE names the test CA here, so the fake server's certificate can be checked. state_ is
// for the tests that call PostWithRetries; those of com_GenericGetFile pass no state and leave it
// as constructed, so TearDown's close must also accept a state that was never started.
class HttpTransferTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        job().log.settings.html = false;
        if (qp::test::testCa().ready())
            settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
    }
    void TearDown() override {
        closeTransferContext(state_);
        EngineTest::TearDown();
    }
    TransferState state_;
};

TEST_F(HttpTransferTest, GenericGetFileFetchesFilesByteForByte) {
    FakeHttpsServer server(R"({"routes": [
        {"path": "/small.txt", "responses": [{"body": "hello, world\n"}]},
        {"path": "/large.bin", "responses": [{"body_size": 1234567}]}]})");
    QP_REQUIRE_PEER(server);
    // The first argument is the step: 0 opens, 1 fetches a URL into a file and 2 closes. One open
    // serves both fetches.
    ASSERT_EQ(com_GenericGetFile(0, nullptr, nullptr), 0);
    EXPECT_EQ(com_GenericGetFile(1, server.url("/small.txt").c_str(), dir_.file("small.txt").c_str()), 0);
    EXPECT_EQ(com_GenericGetFile(1, server.url("/large.bin").c_str(), dir_.file("large.bin").c_str()), 0);
    EXPECT_EQ(com_GenericGetFile(2, nullptr, nullptr), 0);
    EXPECT_EQ(qp::test::readFile(dir_.file("small.txt")), "hello, world\n");
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both megabyte-long binary strings on a
    // mismatch.
    EXPECT_TRUE(qp::test::readFile(dir_.file("large.bin")) == patternBytes(1234567));
    std::vector<qp::test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].headers["User-Agent"], "dravoni-agent/1.0");
}

TEST_F(HttpTransferTest, GenericGetFileStepsOutsideTheThreeAreReturned) {
    EXPECT_EQ(com_GenericGetFile(7, nullptr, nullptr), 7);
    EXPECT_EQ(com_GenericGetFile(-1, nullptr, nullptr), -1);
    EXPECT_EQ(com_GenericGetFile(1, "https://127.0.0.1:1/x", dir_.file("x").c_str()), 2) << "fetch before open";
    EXPECT_FALSE(exists(dir_.file("x")));
}

struct GetFailureCase {
    const char *name;
    FakeHttpsServer::Certificate certificate;
    bool caFile;        // QP_CA_FILE names the test CA
    const char *routes; // the server's routes
    const char *output; // file name in the test folder ("missing/" folders do not exist)
    // 2 for a transfer that failed, 3 for an output file that cannot be created, or the HTTP
    // status itself, such as 404, when the server has no such file.
    int result;
    const char *logPiece; // in a log line, or "" for no line
};

void PrintTo(const GetFailureCase &c, std::ostream *os) { *os << c.name; }

class GenericGetFileFailureTest : public HttpTransferTest, public ::testing::WithParamInterface<GetFailureCase> {};

TEST_P(GenericGetFileFailureTest, FailsClearlyAndWritesNoFile) {
    const GetFailureCase &c = GetParam();
    if (!c.caFile) {
        // SetUp has named the test CA already, so a row without one must take it back before step
        // 0 opens the transfer.
        settings_.set("QP_CA_FILE", "");
    }
    FakeHttpsServer server(c.routes, c.certificate);
    QP_REQUIRE_PEER(server);
    ASSERT_EQ(com_GenericGetFile(0, nullptr, nullptr), 0);
    const std::string output = dir_.file(c.output);
    EXPECT_EQ(com_GenericGetFile(1, server.url("/file").c_str(), output.c_str()), c.result);
    EXPECT_EQ(com_GenericGetFile(2, nullptr, nullptr), 0);
    EXPECT_FALSE(exists(output));
    std::vector<std::string> lines = logLines();
    // An empty piece does not mean "not checked": the row then demands that no "QP Error:" line is
    // logged at all. The 404 row uses this, since its status is handed back as the result and not
    // logged as an error.
    if (*c.logPiece)
        EXPECT_TRUE(logHas(lines, c.logPiece)) << qp::test::readFile(jobLogPath(job().log));
    else
        EXPECT_FALSE(logHas(lines, "QP Error:"));
}

constexpr const char *kFileRoute = R"({"routes": [{"path": "/file", "responses": [{"body": "secret plans"}]}]})";

// A size of 67108865 is 64 * 1024 * 1024 + 1, so a check that let one byte too many through would
// fail that row. "OutputNotCreatable" gets a good answer from the server, so its 3 comes from the
// output file alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, GenericGetFileFailureTest,
    ::testing::Values(GetFailureCase{"NoCaFile", FakeHttpsServer::Certificate::Local, false, kFileRoute, "out.txt", 2,
                                     "QP Error: cannot fetch https://127.0.0.1:"},
                      GetFailureCase{"OtherHostCertificate", FakeHttpsServer::Certificate::Other, true, kFileRoute,
                                     "out.txt", 2, "QP Error: cannot fetch https://127.0.0.1:"},
                      GetFailureCase{"NotFound", FakeHttpsServer::Certificate::Local, true, R"({"routes": []})",
                                     "out.txt", 404, ""},
                      GetFailureCase{"AnswerPastTheCeiling", FakeHttpsServer::Certificate::Local, true,
                                     R"({"routes": [{"path": "/file", "responses": [{"body_size": 67108865}]}]})",
                                     "out.bin", 2, "is larger than 64 MiB; the transfer is stopped"},
                      GetFailureCase{"OutputNotCreatable", FakeHttpsServer::Certificate::Local, true, kFileRoute,
                                     "missing/out.txt", 3, "QP Error: cannot create output file"}),
    [](const auto &info) { return std::string(info.param.name); });

// The setting is that of the "NoCaFile" row; this test adds that the log gives the reason and that
// the server saw no request. The TLS handshake comes before any HTTP is sent, so a refused
// certificate must leave the request list empty.
TEST_F(HttpTransferTest, CertificateFailuresNameTheReason) {
    settings_.set("QP_CA_FILE", "");
    FakeHttpsServer server(kFileRoute);
    QP_REQUIRE_PEER(server);
    ASSERT_EQ(com_GenericGetFile(0, nullptr, nullptr), 0);
    EXPECT_EQ(com_GenericGetFile(1, server.url("/file").c_str(), dir_.file("out").c_str()), 2);
    EXPECT_EQ(com_GenericGetFile(2, nullptr, nullptr), 0);
    EXPECT_TRUE(logHas(logLines(), "certificate")) << logText();
    EXPECT_TRUE(server.requests().empty()) << "no request reaches an unchecked peer";
}

// ---- PostWithRetries ----

struct PostCase {
    const char *name;
    int tries;             // /POSTTO
    const char *responses; // the route's answers
    int posts;             // PostWithRetries calls made
    // 0 when an answer of any status came, even 400; 1 when none came or nothing was sent.
    int result;            // of the last call
    int requests;          // that reached the server
    int status;            // LastHttpStatus after the last call
    const char *answer;    // the answer after the last call
    int pausedMs;          // time spent pausing between attempts
};

void PrintTo(const PostCase &c, std::ostream *os) { *os << c.name; }

class PostWithRetriesTest : public HttpTransferTest, public ::testing::WithParamInterface<PostCase> {};

TEST_P(PostWithRetriesTest, TriesAgainOnlyWhileNoAnswerComes) {
    const PostCase &c = GetParam();
    FakeHttpsServer server(std::string(R"({"routes": [{"method": "POST", "path": "/token", "responses": )") +
                           c.responses + "}]}");
    QP_REQUIRE_PEER(server);
    TransferOptions options = transferOptions(job());
    options.postTries = c.tries;
    JobServiceLog log(job().log);
    ASSERT_TRUE(startSignInContext(state_, options, log));
    // Read after the context is started, so that only the pauses inside PostWithRetries are in the
    // difference. It is compared exactly, which leaves no room for a pause after the last attempt.
    std::uint64_t before = clock_.monotonicMilliseconds();
    int result = -1;
    for (int i = 0; i < c.posts; ++i)
        result = PostWithRetries(state_, server.url("/token"), "grant_type=x&client_id=app", options, log);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(state_.lastHttpStatus, c.status);
    EXPECT_EQ(state_.responseBuffer.text(), c.answer);
    EXPECT_EQ(clock_.monotonicMilliseconds() - before, static_cast<std::uint64_t>(c.pausedMs));
    std::vector<qp::test::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.requests));
    for (const auto &request : requests) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, "grant_type=x&client_id=app");
    }
}

// Three tries have two gaps, so the dropped row pauses 2 * 1000 ms = 2000. Its one scripted drop
// is enough for three requests, as the server repeats its last answer. In the last row the first
// post leaves status 200 and "first"; the second must clear both, so the row expects 0 and an
// empty answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostWithRetriesTest,
    ::testing::Values(PostCase{"AnswerEndsTheAttempts", 5, R"([{"body": "ok"}])", 1, 0, 1, 200, "ok", 0},
                      PostCase{"DroppedConnectionsTriedPostToTimesOneSecondApart", 3, R"([{"drop": true}])", 1, 1, 3, 0,
                               "", 2000},
                      PostCase{"BadRequestIsNotRetried", 5, R"([{"status": 400, "body": "{\"error\": \"x\"}"}])", 1, 0,
                               1, 400, R"({"error": "x"})", 0},
                      PostCase{"PostToZeroSendsNothing", 0, R"([{"body": "ok"}])", 1, 1, 0, 0, "", 0},
                      // libcurl sends a request once more on a fresh connection when the
                      // kept one dies unanswered: three requests for two posts.
                      PostCase{"DropAfterAnEarlierAnswerLeavesNoStatus", 1, R"([{"body": "first"}, {"drop": true}])", 2,
                               1, 3, 0, "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Secrets under /DEBUG and /CURLDEBUG ----

TEST_F(HttpTransferTest, TracedTransfersLogNoSecret) {
    // Every secret in this test contains the word SECRET and a digit of its own, so one search at
    // the end covers them all and a leak shows which one it was.
    qp::test::TinyproxyPeer proxy("alice", "proxy-SECRET7");
    QP_REQUIRE_PEER(proxy);
    FakeHttpsServer server(R"({"routes": [{"method": "POST", "path": "/token", "responses": [
        {"json": {"access_token": "at-SECRET5", "refresh_token": "rt-SECRET6", "expires_in": 3599}}]}]})");
    QP_REQUIRE_PEER(server);
    job().switches.debug = true;
    job().switches.curlDebug = true;
    job().globals.proxy = "host=127.0.0.1;port=" + std::to_string(proxy.port()) + ";user=alice;password=proxy-SECRET7";
    TransferOptions options = transferOptions(job());
    JobServiceLog log(job().log);
    ASSERT_TRUE(startSignInContext(state_, options, log));
    // What a sign-in flow adds to its requests.
    curl_slist *headers = curl_slist_append(nullptr, "Authorization: Bearer tok-SECRET1");
    headers = curl_slist_append(headers, "Cookie: sid=cookie-SECRET2");
    // libcurl keeps only a pointer to the list, so the list has to live until the post is done.
    curl_easy_setopt(state_.transferHandle, CURLOPT_HTTPHEADER, headers);
    int result =
        PostWithRetries(state_, server.url("/token"),
                        "client_secret=form-SECRET3&refresh_token=rt-SECRET4&grant_type=refresh_token", options, log);
    // The handle lives on until TearDown, so it lets go of the list before the list is freed. The
    // result is checked only afterwards, because a failed ASSERT returns at once and would skip
    // the free.
    curl_easy_setopt(state_.transferHandle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(state_.lastHttpStatus, 200);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].headers["Authorization"], "Bearer tok-SECRET1");

    std::string text = logText();
    // A log without any trace would contain no secret either. These finds show that tracing ran
    // and reached the proxy login, the headers, the form and the answer, so that the last check
    // means something.
    EXPECT_NE(text.find("curl debug: infotype="), std::string::npos);
    EXPECT_NE(text.find("Setting proxy user:password: alice:*****"), std::string::npos);
    // The line break before "Authorization" keeps the text from being found inside
    // "Proxy-Authorization".
    for (const char *shown : {"\nAuthorization: *****", "Proxy-Authorization: *****", "Cookie: *****",
                              "client_secret=*****&refresh_token=*****", "\"access_token\": \"*****\""})
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
}

} // namespace
} // namespace qp::engine::test
