// The fake EWS server as a client sees it: Basic, NTLM and Bearer
// credentials, answers that keep to Exchange's schema, the refusal of
// requests the schema refuses (a misspelt element, an element out of its
// order, a value outside an enumeration; HTTP 500, "The request failed
// schema validation", logged) in the form of Exchange's recorded answers
// (ews-traces), and the scripted faults, back-off hints, response codes,
// dropped connections and chunked answers.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"

namespace qp::test {
namespace {

// Drives the fake EWS server over HTTPS with libcurl, and its script from the command line, and
// compares what comes back with fixed strings and recorded traces. operation() builds a request
// element, envelope() wraps it, and post() sends it and returns an EwsAnswer; tests then look into
// the server's own log through requests(). Each seed folder is declared before the server that
// reads it, so it outlives that server. Scripted answers are handed out in turn, so the order of
// the post() calls is part of what a test expects.
const char *const kUser = "ann@contoso.example";
// The & and < would need escaping in XML or in a form, but the password travels in the credentials
// only, so post() hands it to libcurl as it is.
const char *const kPassword = "S3cret&<pw";

// Transport and HTTP outcomes are kept apart: a 401 or 500 still leaves result at CURLE_OK, while
// a dropped connection shows in result and not in status.
struct EwsAnswer {
    CURLcode result = CURLE_OK;
    long status = 0;
    // Gathers the header lines of each response in an exchange, so after an NTLM handshake those
    // of the intermediate 401 answers are here too.
    std::string headers;
    std::string body;
};

// Appends to the std::string given as the data pointer, for bodies and headers alike. It must
// return the full byte count, since libcurl takes a smaller one as a failure and ends the
// transfer. The data has no terminating null, hence the explicit length.
extern "C" std::size_t collectEws(char *data, std::size_t size, std::size_t count, void *out) {
    static_cast<std::string *>(out)->append(data, size * count);
    return size * count;
}

enum class Credentials { None, Basic, Ntlm, Bearer };

// One POST with libcurl, trusting the test CA.
EwsAnswer post(const std::string &url, const std::string &body, Credentials credentials,
               const std::string &password = kPassword, const std::string &token = "") {
    EwsAnswer answer;
    CURL *handle = curl_easy_init();
    // Set by hand because libcurl would otherwise label a POSTFIELDS body as a URL-encoded form.
    // libcurl does not copy the list, so it may be freed only after the transfer.
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
    if (credentials == Credentials::Bearer)
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, testCa().caFile().c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collectEws);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collectEws);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
    // Turns the request into a POST. libcurl keeps the pointer and not a copy, so `body` must live
    // until curl_easy_perform returns; the length is found by strlen, so a null byte would cut the
    // request short.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.c_str());
    // Bearer is left out because its token already went into the header list above; None sends
    // nothing and so shows the server's challenge.
    if (credentials == Credentials::Basic || credentials == Credentials::Ntlm) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, kUser);
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
        // Naming a single scheme spares libcurl a probing request. Basic therefore takes exactly
        // one request per post(), which the scripted answers and the counts of logged requests
        // rely on.
        curl_easy_setopt(handle, CURLOPT_HTTPAUTH, credentials == Credentials::Ntlm ? CURLAUTH_NTLM : CURLAUTH_BASIC);
    }
    answer.result = curl_easy_perform(handle);
    // Asked for even after a failed transfer; the status stays 0 when no response line arrived.
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
    return answer;
}

// A SOAP request as the connector's envelope has it, around `operation`.
std::string envelope(const std::string &operation) {
    // `operation` is pasted in unescaped, so it must already be well-formed XML. The server
    // version is fixed here, which is why the case with an unknown version writes its own
    // envelope.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"\n"
           " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">\n"
           "<soap:Header>\n<t:RequestServerVersion Version=\"Exchange2010_SP1\"/>\n</soap:Header>\n"
           "<soap:Body>\n" +
           operation + "\n</soap:Body>\n</soap:Envelope>\n";
}

// Makes the messages namespace the default one, so children without a prefix belong to it and
// those with t: to the types namespace. Empty `attributes` leave no stray space: ("GetFolder", "",
// x) opens with "<GetFolder xmlns=", while "Traversal=..." is set off by one space.
std::string operation(const std::string &name, const std::string &attributes, const std::string &inner) {
    return "<" + name + (attributes.empty() ? "" : " " + attributes) +
           " xmlns=\"http://schemas.microsoft.com/exchange/services/2006/messages\"\n"
           " xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\">\n" +
           inner + "\n</" + name + ">";
}

// A request the schema accepts. The Default shape brings the display name, by which the tests tell
// that the Inbox itself was served.
const std::string kGetInbox = envelope(operation("GetFolder", "",
                                                 "<FolderShape><t:BaseShape>Default</t:BaseShape></FolderShape>"
                                                 "<FolderIds><t:DistinguishedFolderId Id=\"inbox\"/></FolderIds>"));

// A seed folder: Inbox with one message and a child folder with another.
class EwsSeed {
public:
    // create_directories makes Inbox and Projects in one call, so both messages have a folder to
    // go into. The second message has no sender and no Message-ID, the first has both.
    EwsSeed() {
        std::filesystem::create_directories(folder_.file("Inbox/Projects"));
        writeFile(folder_.file("Inbox/1.eml"), "From: Bob <bob@example.org>\r\nSubject: Hello\r\n"
                                               "Message-ID: <1@example.org>\r\n\r\nHi Ann\r\n");
        writeFile(folder_.file("Inbox/Projects/2.eml"), "Subject: Plan\r\n\r\nThe plan\r\n");
    }
    const std::string &path() const { return folder_.path(); }

private:
    TempDir folder_;
};

// Compares bytes, not XML: prefixes, attribute order and spacing in `part` must be just as the
// server writes them.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// No "auth" setting is passed here, so both schemes are on offer; the tests that set it to Basic
// alone do so to keep one request per post().
TEST(FakeEwsServerTest, TakesBasicAndNtlmCredentialsAndRefusesOthers) {
    QP_REQUIRE_FIXTURES();
    EwsSeed seed;
    FakeEwsServer server(seed.path(), kUser, kPassword);
    QP_REQUIRE_PEER(server);

    // The challenge must name both schemes, since a client picks its scheme from these headers.
    EwsAnswer anonymous = post(server.url(), kGetInbox, Credentials::None);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_TRUE(has(anonymous.headers, "WWW-Authenticate: NTLM")) << anonymous.headers;
    EXPECT_TRUE(has(anonymous.headers, "WWW-Authenticate: Basic")) << anonymous.headers;

    for (Credentials credentials : {Credentials::Basic, Credentials::Ntlm}) {
        EwsAnswer answer = post(server.url(), kGetInbox, credentials);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_TRUE(has(answer.body, "<m:ResponseCode>NoError</m:ResponseCode>")) << answer.body;
        EXPECT_TRUE(has(answer.body, "<t:DisplayName>Inbox</t:DisplayName>")) << answer.body;
        EXPECT_FALSE(has(answer.body, "\n")) << "Exchange answers on one line";
        // Same user, other password: shows that the server compares the password in both schemes
        // and does not merely accept a well-formed header.
        EXPECT_EQ(post(server.url(), kGetInbox, credentials, "wrong").status, 401);
    }
    // libcurl sends NTLM's first message with an empty body.
    for (const RecordedRequest &request : server.requests()) {
        // Accepts either kind of entry, so the loop need not know how many requests a handshake
        // takes: an empty body goes with an empty operation, anything else must be the one request
        // sent above.
        EXPECT_EQ(request.operation, request.body.empty() ? "" : "GetFolder");
        EXPECT_EQ(request.schemaError, "");
    }
}

TEST(FakeEwsServerTest, TakesABearerTokenTheIdentityFakeIssued) {
    QP_REQUIRE_FIXTURES();
    // Started before the EWS server, which is told this fake's host, and kept alive until the end
    // of the test so that tokens can be judged against it.
    FakeIdentityServer identity(R"({"client_id": "c", "apps": [{"tenant": "contoso.example", "client_id": "app",
        "client_secret": "s"}], "users": [{"id": "1", "userPrincipalName": "ann@contoso.example",
        "mail": "ann@contoso.example"}]})",
                                "");
    QP_REQUIRE_PEER(identity);
    // post() sends the body as it stands, so the scope is already percent-encoded here.
    EwsAnswer grant = post("https://" + identity.host() + "/contoso.example/oauth2/v2.0/token",
                           "grant_type=client_credentials&client_id=app&client_secret=s&"
                           "scope=https%3A%2F%2Foutlook.office365.com%2F.default",
                           Credentials::None);
    ASSERT_EQ(grant.status, 200) << grant.body;
    std::size_t start = grant.body.find("\"access_token\": \"");
    ASSERT_NE(start, std::string::npos);
    // 17 is the length of the text searched for: 14 for the quoted name, then the colon, the space
    // and the opening quote. The token runs from there to the next quote.
    start += 17;
    std::string token = grant.body.substr(start, grant.body.find('"', start) - start);

    EwsSeed seed;
    // The raw strings close around the host to give {"identity": "<host>"}; the host goes in
    // unescaped.
    FakeEwsServer server(seed.path(), kUser, kPassword, R"({"identity": ")" + identity.host() + R"("})");
    QP_REQUIRE_PEER(server);
    EXPECT_EQ(post(server.url(), kGetInbox, Credentials::Bearer, "", token).status, 200);
    // One character more makes a token the identity fake did not issue, so a server that took just
    // any bearer token would fail here.
    EXPECT_EQ(post(server.url(), kGetInbox, Credentials::Bearer, "", token + "x").status, 401);
}

// The six entries cover seven requests: the first five serve one each and the last, with "times"
// 2, serves two. The eighth request finds the script used up. Adding or moving a post() shifts
// each later expectation.
TEST(FakeEwsServerTest, AnswersAsScripted) {
    QP_REQUIRE_FIXTURES();
    EwsSeed seed;
    FakeEwsServer server(seed.path(), kUser, kPassword, R"({"auth": ["Basic"], "answers": [
        {"operation": "GetFolder", "status": 503, "faultcode": "a:ErrorServerBusy",
         "fault": "The server cannot service this request right now. Try again later.", "back_off": 30000},
        {"operation": "GetFolder", "codes": ["ErrorFolderNotFound"]},
        {"operation": "GetFolder", "drop": true},
        {"operation": "GetFolder", "drop_after": 200},
        {"operation": "GetFolder", "chunks": [7, 100]},
        {"operation": "GetFolder", "status": 500, "fault": "An internal server error occurred.", "times": 2}]})");
    QP_REQUIRE_PEER(server);

    EwsAnswer busy = post(server.url(), kGetInbox, Credentials::Basic);
    EXPECT_EQ(busy.status, 503);
    // The prefix `a` is declared on the element itself because the code in its text is a qualified
    // name and needs that prefix in scope.
    EXPECT_TRUE(has(busy.body, "<faultcode xmlns:a=\"http://schemas.microsoft.com/exchange/services/2006/types\">"
                               "a:ErrorServerBusy</faultcode>"))
        << busy.body;
    EXPECT_TRUE(has(busy.body, "The server cannot service this request right now."));
    EXPECT_TRUE(has(busy.body, "<t:Value Name=\"BackOffMilliseconds\">30000</t:Value>")) << busy.body;

    // An EWS error of this kind comes with HTTP 200; only the response message in the body tells
    // of it, so a client that looks at the status alone would miss it.
    EwsAnswer missing = post(server.url(), kGetInbox, Credentials::Basic);
    EXPECT_EQ(missing.status, 200);
    EXPECT_TRUE(has(missing.body, "ResponseClass=\"Error\"><m:MessageText>"));
    EXPECT_TRUE(has(missing.body, "<m:ResponseCode>ErrorFolderNotFound</m:ResponseCode>")) << missing.body;

    // The connection closes before a single byte of an answer, which libcurl reports differently
    // from the cut in the middle that follows.
    EXPECT_EQ(post(server.url(), kGetInbox, Credentials::Basic).result, CURLE_GOT_NOTHING);
    EwsAnswer cut = post(server.url(), kGetInbox, Credentials::Basic);
    // libcurl gives this result when fewer bytes arrive than Content-Length announced. The size
    // check shows that "drop_after" counts body bytes only, as the headers are not among the 200.
    EXPECT_EQ(cut.result, CURLE_PARTIAL_FILE) << "a connection dropped mid-answer";
    EXPECT_EQ(cut.body.size(), 200u);

    // libcurl joins the chunks before they reach the body. The answer is longer than the 7 + 100 =
    // 107 bytes the script names, so finding the closing tag shows that the remainder is sent as
    // well.
    EwsAnswer chunked = post(server.url(), kGetInbox, Credentials::Basic);
    EXPECT_EQ(chunked.result, CURLE_OK);
    EXPECT_TRUE(has(chunked.headers, "Transfer-Encoding: chunked")) << chunked.headers;
    EXPECT_TRUE(has(chunked.body, "<t:DisplayName>Inbox</t:DisplayName>"));
    EXPECT_TRUE(has(chunked.body, "</s:Envelope>"));

    EXPECT_EQ(post(server.url(), kGetInbox, Credentials::Basic).status, 500);
    EXPECT_EQ(post(server.url(), kGetInbox, Credentials::Basic).status, 500);
    EwsAnswer plain = post(server.url(), kGetInbox, Credentials::Basic);
    EXPECT_EQ(plain.status, 200) << "the script is used up";
    // Holds only as long as an answer carries nothing that changes from request to request, such
    // as a time or a fresh id.
    EXPECT_EQ(plain.body, chunked.body) << "the same answer, whole or in chunks";
}

TEST(FakeEwsServerTest, EachKindOfAnswerKeepsToTheSchema) {
    QP_REQUIRE_FIXTURES();
    EwsSeed seed;
    // Runs the script by itself, without a server. Exit code 0 alone would not do: each kind must
    // also be named as valid in the output, so one left out of the self-test is noticed.
    CommandResult result = runCommand({python3(), fakeEwsScript(), "--self-test", "--seed", seed.path()});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
    for (const char *kind : {"GetFolder: valid", "FindFolder: valid", "FindItem: valid", "GetItem: valid",
                             "CreateItem: valid", "CreateFolder: valid"})
        EXPECT_TRUE(has(result.output, kind)) << result.output;
}

// The text of the first `attribute="..."` after `from` in `text`.
std::string attributeAfter(const std::string &text, const std::string &attribute, std::size_t from = 0) {
    // The search is for plain text, so `attribute` may carry the element's name with it, as
    // "<t:ItemId Id" does. With "Id" alone, "<t:AttachmentId Id=" still matches at the right
    // place, because the first "Id" is followed by a space and not by =".
    const std::size_t at = text.find(attribute + "=\"", from);
    if (at == std::string::npos)
        return "";
    // Skips the name and the two characters =". For <t:AttachmentId Id="x"/> searched for "Id",
    // the match is at 16 and the value starts at 16 + 2 + 2 = 20.
    const std::size_t start = at + attribute.size() + 2;
    // The value is not unescaped, so it can go straight into another request. Without a closing
    // quote the rest of the text is returned.
    return text.substr(start, text.find('"', start) - start);
}

// With --check-answers an answer the schema refuses (here an attachment
// whose seeded content is not Base64) is logged against its request; the
// other answers, and every answer without the switch, carry no error.
TEST(FakeEwsServerTest, ChecksItsAnswersWhenAsked) {
    QP_REQUIRE_FIXTURES();
    EwsSeed seed;
    // Gives the seed's Inbox message two attachments, only the second with content that breaks the
    // schema. No slash is put before "Inbox", so seed.path() has to end in one.
    writeFile(
        seed.path() + "Inbox/1.eml.json",
        R"({"attachments": [{"name": "a.txt", "content": "YQ=="}, {"name": "b.txt", "content": "not base64!"}]})");
    // Both rounds serve the same seed and send the same requests, so a difference in the logged
    // errors can come only from the switch.
    for (const bool checked : {true, false}) {
        SCOPED_TRACE(checked ? "--check-answers" : "without the switch");
        FakeEwsServer server(seed.path(), kUser, kPassword, R"({"auth": ["Basic"]})",
                             checked ? std::vector<std::string>{"--check-answers"} : std::vector<std::string>{});
        QP_REQUIRE_PEER(server);
        // The item's id is the server's to choose, so it is looked up first. A shallow traversal
        // leaves out the message in Projects, and the Inbox's one message is the first ItemId in
        // the answer.
        const EwsAnswer listed =
            post(server.url(),
                 envelope(operation("FindItem", "Traversal=\"Shallow\"",
                                    "<ItemShape><t:BaseShape>IdOnly</t:BaseShape></ItemShape>"
                                    "<ParentFolderIds><t:DistinguishedFolderId Id=\"inbox\"/></ParentFolderIds>")),
                 Credentials::Basic);
        // IdOnly would leave the attachments out, so they are asked for as an additional property.
        const EwsAnswer item =
            post(server.url(),
                 envelope(operation("GetItem", "",
                                    "<ItemShape><t:BaseShape>IdOnly</t:BaseShape>"
                                    "<t:AdditionalProperties><t:FieldURI FieldURI=\"item:Attachments\"/>"
                                    "</t:AdditionalProperties></ItemShape><ItemIds><t:ItemId Id=\"" +
                                        attributeAfter(listed.body, "<t:ItemId Id") + "\"/></ItemIds>")),
                 Credentials::Basic);
        std::size_t at = item.body.find("<t:AttachmentId");
        ASSERT_NE(at, std::string::npos) << item.body;
        // Starting at `at + 1` steps past the current match, which would otherwise be found again
        // without end. The status must be 200 for the bad attachment too: the check logs a problem
        // and does not change the answer.
        for (; at != std::string::npos; at = item.body.find("<t:AttachmentId", at + 1))
            EXPECT_EQ(post(server.url(),
                           envelope(operation("GetAttachment", "",
                                              "<AttachmentIds><t:AttachmentId Id=\"" +
                                                  attributeAfter(item.body, "Id", at) + "\"/></AttachmentIds>")),
                           Credentials::Basic)
                          .status,
                      200);
        std::vector<std::string> answerErrors;
        for (const RecordedRequest &request : server.requests()) {
            EXPECT_EQ(request.schemaError, "") << request.operation;
            answerErrors.push_back(request.operation + ": " + request.answerError);
        }
        // Basic takes one request per post(), so the log has four entries in the order sent, the
        // attachments as the seed lists them.
        EXPECT_EQ(answerErrors, (std::vector<std::string>{
                                    "FindItem: ", "GetItem: ", "GetAttachment: ",
                                    checked ? "GetAttachment: Element 'Content': 'not base64!' is not a valid value "
                                              "of the atomic type 'xs:base64Binary'."
                                            : "GetAttachment: "}));
    }
}

// The request of an ews-traces recording (the lines the client sent, "> "
// taken off, of its first exchange); "" when the fixture is absent.
std::string tracedRequest(const std::string &trace) {
    std::string text = readFile(fixturesDir() + "/schemas/ews-traces/" + trace);
    std::string request;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // Takes only the lines that begin with markup, so HTTP request and header lines are passed
        // over: "> <soap:Body>" becomes "<soap:Body>", while "> POST ..." is skipped.
        if (line.rfind("> <", 0) == 0)
            request += line.substr(2) + "\n";
        else if (!request.empty() && line.rfind("<", 0) == 0)
            break; // the answer begins
    }
    return request;
}

// The answer of an ews-traces recording, its last line from the server.
std::string tracedAnswer(const std::string &trace) {
    std::string text = readFile(fixturesDir() + "/schemas/ews-traces/" + trace);
    std::size_t at = text.rfind("\n< <");
    // `at` is the newline before "< <", so the markup starts at at + 3. With the next newline at
    // 50 and `at` at 10, it takes 50 - 10 - 3 = 37 characters, up to but not including that
    // newline. A last line without a newline is taken to its end.
    return at == std::string::npos ? "" : text.substr(at + 3, text.find('\n', at + 1) - at - 3);
}

// Has the script judge one request from a file, without a server: exit code 0 for a request the
// schema accepts, 1 for one it refuses. The folder lives until the command has returned.
CommandResult checkRequest(const std::string &request) {
    TempDir folder;
    writeFile(folder.file("request.xml"), request);
    return runCommand({python3(), fakeEwsScript(), "--check", folder.file("request.xml")});
}

// `problem` is looked for in the checker's output, in the fault and in the server's log. As the
// fault is XML and is searched as raw text, it should hold no & or <.
struct RefusalCase {
    const char *name;
    std::string request;
    const char *problem; // in the validator's message
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase; without it a failing case would be shown as raw bytes.
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class FakeEwsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(FakeEwsRefusalTest, RefusesWhatTheSchemaRefusesAsExchangeDoes) {
    QP_REQUIRE_FIXTURES();
    const RefusalCase &c = GetParam();
    // The checker goes first, so a failure tells whether the validation itself or the server's way
    // of reporting it is at fault.
    CommandResult check = checkRequest(c.request);
    EXPECT_EQ(check.exitCode, 1) << check.output << check.errors;
    EXPECT_NE(check.output.find(c.problem), std::string::npos) << check.output;

    EwsSeed seed;
    FakeEwsServer server(seed.path(), kUser, kPassword);
    QP_REQUIRE_PEER(server);
    EwsAnswer answer = post(server.url(), c.request, Credentials::Basic);
    EXPECT_EQ(answer.status, 500);
    // Exchange's form, as the recorded refusal of an unknown folder name has it.
    EXPECT_TRUE(has(answer.body, "<s:Fault><faultcode xmlns:a=\"http://schemas.microsoft.com/exchange/services/"
                                 "2006/types\">a:ErrorSchemaValidation</faultcode><faultstring xml:lang=\"en-US\">"
                                 "The request failed schema validation: "))
        << answer.body;
    EXPECT_TRUE(has(answer.body, c.problem)) << answer.body;
    std::vector<RecordedRequest> requests = server.requests();
    // Stops the test before requests[0] is read from an empty log. One entry is right because
    // Basic needs no handshake.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].schemaError.find(c.problem), std::string::npos) << requests[0].schemaError;
}

// The schema wants CompanyName before Generation. The last test of this suite searches for these
// two elements as one piece of text and swaps them, so they must stay side by side and spelt as
// they are there.
const std::string kContactOutOfOrder =
    envelope(operation("CreateItem", "",
                       "<SavedItemFolderId><t:DistinguishedFolderId Id=\"contacts\"/></SavedItemFolderId>"
                       "<Items><t:Contact><t:Generation>Jr.</t:Generation><t:CompanyName>Contoso</t:CompanyName>"
                       "</t:Contact></Items>"));

// With no name generator given, the cases are numbered in the test names, and the readable name
// comes from PrintTo. Each request departs from the schema in one place only, so the expected
// message can have no other cause.
INSTANTIATE_TEST_SUITE_P(
    Requests, FakeEwsRefusalTest,
    ::testing::Values(
        RefusalCase{"MisspeltElement",
                    envelope(operation("GetFolder", "",
                                       "<FolderShape><t:BaseShap>Default</t:BaseShap></FolderShape>"
                                       "<FolderIds><t:DistinguishedFolderId Id=\"inbox\"/></FolderIds>")),
                    "Element 'BaseShap': This element is not expected. Expected is ( BaseShape )."},
        RefusalCase{"ContactGenerationBeforeCompanyName", kContactOutOfOrder,
                    "Element 'CompanyName': This element is not expected."},
        RefusalCase{"ValueOutsideAnEnumeration",
                    envelope(operation("FindItem", "Traversal=\"Everything\"",
                                       "<ItemShape><t:BaseShape>IdOnly</t:BaseShape></ItemShape>"
                                       "<ParentFolderIds><t:DistinguishedFolderId Id=\"inbox\"/></ParentFolderIds>")),
                    "The value 'Everything' is not an element of the set"},
        RefusalCase{"UnknownHeaderVersion",
                    std::string("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><soap:Header>"
                                "<t:RequestServerVersion Version=\"Exchange2019\"/></soap:Header><soap:Body>") +
                        operation("GetFolder", "",
                                  "<FolderShape><t:BaseShape>Default</t:BaseShape></FolderShape>"
                                  "<FolderIds><t:DistinguishedFolderId Id=\"inbox\"/></FolderIds>") +
                        "</soap:Body></soap:Envelope>",
                    "The value 'Exchange2019' is not an element of the set"}));

// A plain TEST can share this name, because the parameterized suite is registered under the prefix
// "Requests/".
TEST(FakeEwsRefusalTest, RefusesTheRecordedRequestExchangeRefused) {
    QP_REQUIRE_FIXTURES();
    const char *trace = "Exchange2010_SP2_create_folder_with_invalid_distinguished_parent_id.trace";
    std::string request = tracedRequest(trace);
    // An empty request would be refused as well, but for the wrong reason, so the test stops here
    // if the recording gave none.
    ASSERT_FALSE(request.empty());
    EXPECT_TRUE(has(tracedAnswer(trace), "The request failed schema validation: "));
    CommandResult check = checkRequest(request);
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_NE(check.output.find("The value 'invalidparentid' is not an element of the set"), std::string::npos)
        << check.output;
}

TEST(FakeEwsRefusalTest, TheRecordedCreateFolderPassesAndASecondOneFindsTheFolder) {
    QP_REQUIRE_FIXTURES();
    const char *trace = "Exchange2010_SP2_create_existing_folder.trace";
    std::string request = tracedRequest(trace);
    ASSERT_TRUE(has(request, "<messages:CreateFolder")) << request;
    CommandResult check = checkRequest(request);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;

    TempDir empty;
    FakeEwsServer server(empty.path(), kUser, kPassword);
    QP_REQUIRE_PEER(server);
    // The recording creates "inbox" under the top of the store; the fake's
    // store holds an Inbox there, so it answers as Exchange did.
    EwsAnswer exists = post(server.url(), request, Credentials::Ntlm);
    EXPECT_EQ(exists.status, 200);
    const std::string recorded = tracedAnswer(trace);
    // One literal is compared with both the recording and the fake's answer, so neither can drift
    // from the other unnoticed.
    const std::string form = "<m:CreateFolderResponseMessage ResponseClass=\"Error\"><m:MessageText>A folder with the "
                             "specified name already exists.</m:MessageText><m:ResponseCode>ErrorFolderExists"
                             "</m:ResponseCode><m:DescriptiveLinkKey>0</m:DescriptiveLinkKey><m:Folders/>"
                             "</m:CreateFolderResponseMessage>";
    EXPECT_TRUE(has(recorded, form)) << recorded;
    EXPECT_TRUE(has(exists.body, form)) << exists.body;

    std::string renamed = request;
    // 19 is the length of "<DisplayName>inbox<": 13 for the tag, 5 for the name, 1 for the bracket
    // that makes sure the whole name matched. If the text is not found, replace() throws and the
    // test fails.
    renamed.replace(renamed.find("<DisplayName>inbox<"), 19, "<DisplayName>Projects<");
    EwsAnswer created = post(server.url(), renamed, Credentials::Ntlm);
    EXPECT_TRUE(has(created.body, "<m:ResponseCode>NoError</m:ResponseCode><m:Folders><t:Folder><t:FolderId Id="))
        << created.body;
    for (const RecordedRequest &logged : server.requests())
        EXPECT_EQ(logged.schemaError, "");
}

TEST(FakeEwsRefusalTest, TheContactInItsOrderPasses) {
    QP_REQUIRE_FIXTURES();
    const std::string swapped = "<t:Generation>Jr.</t:Generation><t:CompanyName>Contoso</t:CompanyName>";
    std::string ordered = kContactOutOfOrder;
    // Built from the refused request itself, so the order of the two elements is the only
    // difference, and exit code 0 shows that the order alone caused the refusal.
    ordered.replace(ordered.find(swapped), swapped.size(),
                    "<t:CompanyName>Contoso</t:CompanyName><t:Generation>Jr.</t:Generation>");
    CommandResult check = checkRequest(ordered);
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
}

} // namespace
} // namespace qp::test
