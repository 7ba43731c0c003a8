// The kit's scripted HTTPS server as a client sees it: scripted status,
// headers, body, delay and dropped connection, the request log, and the
// refusal of answers that use members the API descriptions do not name.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"

namespace qp::test {
namespace {

// Sends requests with libcurl to an HTTPS server whose routes and answers come from a JSON script,
// and checks the replies and the server's log of them. fetch() makes one request and returns an
// Answer, in which result reports a broken transfer and status an HTTP outcome. The order of the
// calls in the first test matters, since a route gives its answers in turn and the log is read by
// position. The schema cases send nothing: they look only at whether the server starts and, if it
// does not, at what why() says.
struct Answer {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::string headers;
    std::string body;
};

extern "C" std::size_t collect(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

// One request with libcurl, trusting the test CA.
Answer fetch(const std::string &url, const std::string &postBody = "", long timeoutMs = 10000) {
    Answer answer;
    CURL *handle = curl_easy_init();
    // Sent with each request so that the test can find a header of its own in the server's log.
    curl_slist *headers = curl_slist_append(nullptr, "X-Test: one");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, testCa().caFile().c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // Counted in milliseconds so that a test can give up sooner than a scripted delay.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
    // An empty body leaves the request a GET, so fetch() cannot send an empty POST.
    if (!postBody.empty())
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, postBody.c_str());
    answer.result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return answer;
}

TEST(FakeHttpsServerTest, AnswersAsScriptedAndLogsEveryRequest) {
    FakeHttpsServer server(R"({"routes": [
        {"method": "POST", "path": "/token", "responses": [
            {"status": 201, "body": "first", "headers": {"X-Answer": "yes"}},
            {"json": {"n": 2}}]},
        {"path": "/slow", "responses": [{"delay": 3, "body": "late"}]},
        {"path": "/gone", "responses": [{"drop": true}]}]})");
    QP_REQUIRE_PEER(server);

    // The query plays no part in choosing the route: this still meets "/token" and is logged with
    // path and query apart.
    Answer first = fetch(server.url("/token?a=1&b=2"), "x=1");
    EXPECT_EQ(first.result, CURLE_OK);
    EXPECT_EQ(first.status, 201);
    EXPECT_EQ(first.body, "first");
    EXPECT_NE(first.headers.find("X-Answer: yes"), std::string::npos);
    Answer second = fetch(server.url("/token"), "y=2");
    // A "json" answer is written out by the server, which also sets the content type; "body"
    // answers are sent as given.
    EXPECT_EQ(second.body, R"({"n": 2})");
    EXPECT_NE(second.headers.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(fetch(server.url("/token"), "z=3").body, R"({"n": 2})") << "the last answer repeats";
    EXPECT_EQ(fetch(server.url("/elsewhere")).status, 404);
    // The client gives up after 1 s while the answer is held back for 3 s. The next call has the
    // default 10 s and so gets the same answer in full.
    EXPECT_EQ(fetch(server.url("/slow"), "", 1000).result, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(fetch(server.url("/slow")).body, "late");
    EXPECT_EQ(fetch(server.url("/gone")).result, CURLE_GOT_NOTHING);

    // A busy machine may give up on the first /slow before it is sent.
    std::vector<RecordedRequest> requests = server.requests();
    // Guards the indexed reads below. Only entries 0 and 3 are read, both sent before the first
    // /slow, so a varying number of later entries does not shift them.
    ASSERT_GE(requests.size(), 7u);
    ASSERT_LE(requests.size(), 8u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/token");
    EXPECT_EQ(requests[0].query, "a=1&b=2");
    EXPECT_EQ(requests[0].headers["X-Test"], "one");
    EXPECT_EQ(requests[0].body, "x=1");
    // The three /token requests take 0 to 2, so this is /elsewhere: a request that met no route
    // and got 404 is logged too.
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_EQ(requests[3].path, "/elsewhere");
}

TEST(FakeHttpsServerTest, OtherHostCertificateFailsTheClientsCheck) {
    FakeHttpsServer server(R"({"routes": [{"path": "/", "responses": [{"body": "x"}]}]})",
                           FakeHttpsServer::Certificate::Other);
    QP_REQUIRE_PEER(server);
    // fetch() trusts the test CA, and the handshake ends before any HTTP is exchanged, so only
    // result can show the failure.
    EXPECT_EQ(fetch(server.url("/")).result, CURLE_PEER_FAILED_VERIFICATION);
}

// `json` is pasted into the script as it stands and must be valid JSON by itself, or the server
// would fail to start for another reason than the one in `problem`.
struct SchemaCase {
    const char *name;
    const char *schema;
    const char *json;
    const char *problem; // "" when the server must start
};

void PrintTo(const SchemaCase &c, std::ostream *os) { *os << c.name; }

class FakeServerSchemaTest : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(FakeServerSchemaTest, StartsOnlyWithMembersTheDescriptionNames) {
    QP_REQUIRE_FIXTURES();
    const SchemaCase &c = GetParam();
    // The schema name goes between quotes and the JSON goes in bare, as an object: "graph:user"
    // and {"id": "1"} give "schema": "graph:user", "responses": [{"json": {"id": "1"}}].
    FakeHttpsServer server(std::string(R"({"routes": [{"path": "/x", "schema": ")") + c.schema +
                           R"(", "responses": [{"json": )" + c.json + "}]}]}");
    if (!*c.problem) {
        EXPECT_TRUE(server.running()) << server.why();
        return;
    }
    // Checking the message as well as the failed start keeps a server that stayed down for some
    // other reason from passing.
    EXPECT_FALSE(server.running());
    EXPECT_NE(server.why().find(c.problem), std::string::npos) << server.why();
}

// The Graph page case puts its unknown member inside "file" of a list element, so the check has to
// go below the top level and into collections. The function at the end turns each name into part
// of the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, FakeServerSchemaTest,
    ::testing::Values(
        SchemaCase{"GraphUser", "graph:user",
                   R"({"@odata.context": "c", "id": "1", "displayName": "Ann", "mail": "ann@example.org"})", ""},
        SchemaCase{"GraphUserUnknownMember", "graph:user", R"({"id": "1", "emailAddr": "x"})",
                   "member 'emailAddr' is not in microsoft.graph.user"},
        SchemaCase{"GraphPageNestedComplexType", "graph:Collection(driveItem)",
                   R"({"value": [{"id": "1", "file": {"mimeType": "text/plain", "size": 3}}]})",
                   "member 'size' is not in microsoft.graph.file"},
        SchemaCase{"GoogleMessageList", "google:gmail.v1:ListMessagesResponse",
                   R"({"messages": [{"id": "1", "threadId": "t"}], "nextPageToken": "p"})", ""},
        SchemaCase{"GoogleUnknownMember", "google:gmail.v1:Message", R"({"id": "1", "labels": ["INBOX"]})",
                   "member 'labels' is not in Message"},
        SchemaCase{"ZohoFolders", "zoho:FoldersResponse",
                   R"({"status": {"code": 200, "description": "success"}, "data": [{"folderId": "1"}]})", ""},
        SchemaCase{"ZohoUnknownMember", "zoho:FoldersResponse", R"({"status": {"code": 200, "text": "ok"}})",
                   "member 'text' is not in Status"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::test
