// The Graph request check: a POST or PATCH body passes only when each
// member is a property of its type in npm's Microsoft Graph types (base
// types and "@odata.type" derived types followed, annotations allowed),
// by hand (schema_check.py --body) and in the Graph fake, which refuses a
// failing body with Graph's 400 RequestBodyRead and logs it.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"

namespace qp::test {
namespace {

// Tests one JSON body check from both of its ends. The table tests write a body to a temporary
// folder, run schema_check.py on it and compare the exit code and the printed problem; the last
// test sends bodies over HTTPS to a FakeIdentityServer and looks at the status, the answer and the
// recorded schemaError. For the fake a token has to be fetched first, because a write without one
// is answered 401 before its body is checked. Tests that need the installed type definitions skip
// when the file is not there.
std::string graphTypesFile() {
    return serversFolder() + "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts";
}

// A macro and not a function, since GTEST_SKIP returns from the function it stands in: in a helper
// it would leave only the helper and the test would run on. The do/while makes it one statement
// that takes a semicolon.
#define QP_REQUIRE_GRAPH_TYPES()                                                                                       \
    do {                                                                                                               \
        if (!std::filesystem::exists(graphTypesFile()))                                                                \
            GTEST_SKIP() << "the Graph types are not installed (scripts/setup test)";                                  \
    } while (0)

CommandResult checkBody(const std::string &type, const std::string &json,
                        const std::map<std::string, std::string> &env = {}) {
    // The folder lives until the command's result has been made, so callers may use the result's
    // texts but not the path of body.json. An env entry such as QP_GRAPH_TYPES_DIR points the
    // script at another types folder.
    TempDir folder;
    writeFile(folder.file("body.json"), json);
    return runCommand({python3(), serversFolder() + "schema_check.py", "--body", type, folder.file("body.json")}, "",
                      env);
}

struct BodyCase {
    const char *name;
    const char *type;
    const char *json;
    const char *problem; // "" when the body passes
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in BodyCase's namespace.
// The test names carry only an index, and without this a failure would show the struct's raw bytes
// instead of the case's name.
void PrintTo(const BodyCase &c, std::ostream *os) { *os << c.name; }

class GraphBodyCheckTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(GraphBodyCheckTest, PassesOnlyPropertiesOfTheType) {
    QP_REQUIRE_GRAPH_TYPES();
    const BodyCase &c = GetParam();
    CommandResult result = checkBody(c.type, c.json);
    // An empty problem marks a body that must pass. The first character is read directly, so
    // problem must not be null.
    if (!*c.problem) {
        EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
        return;
    }
    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    EXPECT_NE(result.output.find(c.problem), std::string::npos) << result.output;
}

// For a misspelt member the problem includes its path: in ContactNestedMisspelt it sits in the
// first entry of a list, so the text reads emailAddresses[0].nam and names EmailAddress, the type
// at that depth, not Contact. DerivedAttachment passes because "@odata.type" moves the check to
// fileAttachment, while DerivedTypeOfAnotherKind names a type that does not derive from the one
// asked for.
INSTANTIATE_TEST_SUITE_P(
    Bodies, GraphBodyCheckTest,
    ::testing::Values(
        BodyCase{"MessageMisspeltSubject", "message", R"({"subjectt": "Hello"})",
                 "subjectt: 'subjectt' is not a property of Message"},
        BodyCase{"MessageWithExtendedProperties", "message",
                 R"({"@odata.type": "#microsoft.graph.message", "subject": "Hello",
                     "body": {"contentType": "html", "content": "<p>x</p>"},
                     "toRecipients": [{"emailAddress": {"name": "Bob", "address": "bob@example.org"}}],
                     "receivedDateTime": "2024-03-01T09:30:00Z", "isRead": true,
                     "singleValueExtendedProperties": [
                         {"id": "Integer 0x0E07", "value": "1"},
                         {"id": "String {00020329-0000-0000-C000-000000000046} Name X-Origin", "value": "qp"}]})",
                 ""},
        BodyCase{"EventOrganiserMisspelt", "event", R"({"subject": "Review", "isOrganiser": true})",
                 "isOrganiser: 'isOrganiser' is not a property of Event"},
        BodyCase{"EventNestedTimes", "microsoft.graph.event",
                 R"({"subject": "Review", "start": {"dateTime": "2024-03-01T09:00:00", "timeZone": "UTC"},
                     "attendees": [{"type": "required", "emailAddress": {"address": "a@b.example"}}]})",
                 ""},
        BodyCase{"ContactSingleEmailAddress", "contact", R"({"givenName": "Ann", "emailAddress": "ann@example.org"})",
                 "emailAddress: 'emailAddress' is not a property of Contact"},
        BodyCase{"ContactNestedMisspelt", "contact", R"({"emailAddresses": [{"address": "a@b.example", "nam": "A"}]})",
                 "emailAddresses[0].nam: 'nam' is not a property of EmailAddress"},
        BodyCase{"DerivedAttachment", "attachment",
                 R"({"@odata.type": "#microsoft.graph.fileAttachment", "name": "a.txt", "contentBytes": "AA=="})", ""},
        BodyCase{"DerivedTypeOfAnotherKind", "attachment", R"({"@odata.type": "#microsoft.graph.contact"})",
                 "@odata.type #microsoft.graph.contact is not a kind of Attachment"},
        BodyCase{"AnnotationsAllowed", "mailFolder",
                 R"({"displayName": "Projects", "@odata.etag": "W/\"1\"",
                     "childFolders@odata.nextLink": "x", "@microsoft.graph.conflictBehavior": "rename"})",
                 ""},
        BodyCase{"UnknownType", "mailFoldr", R"({})", "Graph names no type mailFoldr"}));

// Does not skip without the types: the script is pointed at an empty folder, so the result is the
// same whether or not they are installed. A missing installation has to fail with a hint, not let
// an unchecked body pass.
TEST(GraphBodyCheckTest, WithoutTheInstalledTypesTheCheckFailsNamingTheSetup) {
    TempDir empty;
    CommandResult result = checkBody("message", R"({"subject": "Hello"})", {{"QP_GRAPH_TYPES_DIR", empty.path()}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.output.find("run scripts/setup test"), std::string::npos) << result.output;
}

struct GraphAnswer {
    long status = 0;
    std::string body;
};

// A body can arrive in several calls, hence the append. libcurl takes any return value other than
// the number of bytes offered as a write error and ends the transfer.
extern "C" std::size_t collectGraph(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

GraphAnswer send(const std::string &method, const std::string &url, const std::string &body,
                 const std::string &token = "") {
    // The result of the transfer is not returned: when no response arrives status is 0, which
    // fails a caller's check for a definite status.
    GraphAnswer answer;
    CURL *handle = curl_easy_init();
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!token.empty())
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, testCa().caFile().c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    // POSTFIELDS alone would make this a POST; CUSTOMREQUEST changes only the verb, which is how a
    // PATCH gets its body. libcurl does not copy the fields, so body has to live until
    // curl_easy_perform returns.
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectGraph);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return answer;
}

TEST(GraphFakeBodyCheckTest, RefusesAWriteWhoseBodyItsTypeDoesNotHave) {
    QP_REQUIRE_FIXTURES();
    QP_REQUIRE_GRAPH_TYPES();
    FakeIdentityServer graph(R"({"client_id": "c", "apps": [{"tenant": "contoso.example", "client_id": "app",
        "client_secret": "s"}], "users": [{"id": "1", "userPrincipalName": "ann@contoso.example",
        "mail": "ann@contoso.example"}]})",
                             "");
    QP_REQUIRE_PEER(graph);
    GraphAnswer grant = send("POST", "https://" + graph.host() + "/contoso.example/oauth2/v2.0/token",
                             "grant_type=client_credentials&client_id=app&client_secret=s&"
                             "scope=https%3A%2F%2Fgraph.microsoft.com%2F.default");
    ASSERT_EQ(grant.status, 200) << grant.body;
    // 17 is the length of the text searched for: 14 for the quoted name, then colon, blank and
    // opening quote. So start is the token's first character, and the next quote ends the token.
    std::size_t start = grant.body.find("\"access_token\": \"") + 17;
    std::string token = grant.body.substr(start, grant.body.find('"', start) - start);
    std::string base = "https://" + graph.host() + "/v1.0/users/ann@contoso.example";

    // The order of the requests matters from here on, as the checks at the end address them by
    // index, with the token grant at 0 and this write at 1.
    EXPECT_EQ(send("POST", base + "/messages", R"({"subjectt": "x"})").status, 401) << "no token, no check";
    GraphAnswer refused = send("POST", base + "/mailFolders/AAMk/messages", R"({"subjectt": "x"})", token);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("\"code\": \"RequestBodyRead\""), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("'subjectt' is not a property of Message"), std::string::npos) << refused.body;
    EXPECT_EQ(send("PATCH", base + "/events/AAMk", R"({"isOrganiser": true})", token).status, 400);
    EXPECT_EQ(send("POST", base + "/contactFolders/AAMk/contacts", R"({"emailAddress": "a@b.example"})", token).status,
              400);
    GraphAnswer passed = send("POST", base + "/messages",
                              R"({"subject": "x", "singleValueExtendedProperties": [{"id": "Integer 0x0E07",
                                  "value": "1"}]})",
                              token);
    // Only a refusal by the body check is ruled out here; any other status will do.
    EXPECT_NE(passed.status, 400) << passed.body;

    std::vector<RecordedRequest> requests = graph.requests();
    // An ASSERT, because the lines below index up to 5: the grant, the write without a token,
    // three refused writes and the one that passes.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].schemaError, "") << "the unauthenticated write is not checked";
    EXPECT_NE(requests[2].schemaError.find("subjectt"), std::string::npos);
    EXPECT_NE(requests[3].schemaError.find("isOrganiser"), std::string::npos);
    EXPECT_EQ(requests[3].method, "PATCH");
    EXPECT_NE(requests[4].schemaError.find("emailAddress"), std::string::npos);
    EXPECT_EQ(requests[5].schemaError, "");
}

} // namespace
} // namespace qp::test
