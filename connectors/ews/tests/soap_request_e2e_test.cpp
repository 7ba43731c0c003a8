// SoapRequest against the fake EWS server on the manual clock: the waits
// and post counts of its retry rules, the faults that end at once, and the
// body-file route that leaves no "soap.xml" behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "connectors/ews/ews_response_code.h"
#include "connectors/ews/soap_request.h"
#include "connectors/ews/tests/transport_fixture.h"
#include "tests/servers/fake_ews_server.h"

namespace qp::ews::test {
namespace {

const char *const kUser = "ann@contoso.example";
const char *const kPassword = "S3cret&<pw";
// Unlike the envelope test's body, this one holds no delegate placeholder, so the result does not
// depend on a delegate.
const char *const kGetFolderBody = "<FolderShape><t:BaseShape>IdOnly</t:BaseShape></FolderShape>"
                                   "<FolderIds><t:DistinguishedFolderId Id=\"inbox\" /></FolderIds>";

// A scripted run of the server and what it must lead to: SoapRequest's result (1 for success, 0
// for failure), the number of posts and the total wait.
struct RetryCase {
    const char *name;
    // A JSON array. "times" says how many posts get an answer; once it is used up the fake answers
    // normally, so the 503 case succeeds on its second post.
    const char *answers; // the fake's scripted answers
    const char *body;
    int result;
    std::size_t posts;
    // Summed over all retries and read from the manual clock, so no real time passes.
    std::uint64_t waitedMilliseconds;
    // Compared as a prefix. Its "QP Error:" start also decides which value of gNoPrimarySmtp the
    // test expects.
    const char *logLine; // one line the log must hold
};

// Waits grow by one second per retry: five posts wait 1+2+3+4 = 10 seconds, six wait 1+2+3+4+5 =
// 15. A "times" of 9 outlasts both limits, so the retry rule ends the run and not the script. A
// server's back_off hint replaces the step: 30 seconds instead of 1. The schema case scripts
// nothing; its misspelt element makes the fake raise the fault itself.
const RetryCase kCases[] = {
    {"ServerErrorFivePostsWaitingOneToFourSeconds", R"([{"status": 500, "fault": "Internal failure", "times": 9}])",
     kGetFolderBody, 0, 5, 10'000,
     "QP Info: internal server error, fault string 'Internal failure', retrying in 4000 milliseconds"},
    {"BackOffHintOfUnavailableServerIsWaited",
     R"([{"status": 503, "fault": "The server is busy", "back_off": 30000, "times": 1}])", kGetFolderBody, 1, 2, 30'000,
     "QP Info: server unavailable error 503, fault string 'The server is busy', retrying in 30000 milliseconds"},
    {"ServerCannotServiceSixPostsAtStatus400",
     R"([{"status": 400, "fault": "The server cannot service this request right now. Try again later.", "times": 9}])",
     kGetFolderBody, 0, 6, 15'000,
     "QP Info: http error=400, faultstring=The server cannot service this request right now. Try again later., "
     "waiting 5000 milliseconds"},
    {"SchemaFaultEndsAfterOnePost", "[]", "<FolderShap><t:BaseShape>IdOnly</t:BaseShape></FolderShap>", 0, 1, 0,
     "QP Info: http error 500, fault string=The request failed schema validation"},
    {"TimeZoneFaultEndsAfterOnePost",
     R"([{"status": 500, "fault": "A time zone with the specified ID could not be found.", "times": 9}])",
     kGetFolderBody, 0, 1, 0,
     "QP Info: http error 500, fault string=A time zone with the specified ID could not be found."},
    {"PrimarySmtpFaultIsAnErrorLine",
     R"([{"status": 500, "fault": "The primary SMTP address must be specified when referencing a mailbox.", "times": 9}])",
     kGetFolderBody, 0, 1, 0,
     "QP Error: http error 500, fault string=The primary SMTP address must be specified when referencing a mailbox., "
     "EWS User=ann@contoso.example"},
};

// TransportTest is a plain fixture, so the parameter interface is added beside it to make it
// usable with TEST_P.
class SoapRetries : public TransportTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(SoapRetries, PostAndWaitAsTheRulesSay) {
    const RetryCase &c = GetParam();
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    // The case's answers are pasted into the configuration as raw JSON, so they must form a
    // complete array, "[]" included.
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword,
                                   std::string(R"({"auth": ["Basic"], "answers": )") + c.answers + "}");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gHttpAuth = CURLAUTH_BASIC; // credentials on every post, no unauthenticated probe
    // The empty sixth argument means there is no body file, so the body is taken from the string.
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", c.body, file("answer.xml"), "", ""), c.result);
    const auto requests = server.requests();
    std::size_t posts = 0;
    for (const auto &request : requests)
        posts += request.operation == "GetFolder" ? 1 : 0;
    EXPECT_EQ(posts, c.posts);
    // The clock starts at zero and moves only through the waits, so its reading is the total
    // waited.
    EXPECT_EQ(clock_.monotonicMilliseconds(), c.waitedMilliseconds);
    bool found = false;
    for (const std::string &line : log())
        found = found || line.rfind(c.logLine, 0) == 0;
    EXPECT_TRUE(found) << c.logLine;
    // Only the fault about the primary SMTP address may set this flag. All the other cases check
    // that it stays false.
    EXPECT_EQ(state_.logon.gNoPrimarySmtp, std::string(c.logLine).rfind("QP Error:", 0) == 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, SoapRetries, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RetryCase> &info) { return info.param.name; });

TEST_F(TransportTest, BodyFileIsPostedWholeAndLeavesNoSoapFile) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword, R"({"auth": ["NTLM"]})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gExchange15 = true;
    qp::test::writeFile(file("body.xml"), kGetFolderBody);
    // The body file wins over the string: "ignored" is not valid XML for the operation, so posting
    // it would show up as a schema error below.
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", "ignored", file("answer.xml"), file("body.xml"), "subject"), 1);
    EXPECT_FALSE(std::filesystem::exists(file("soap.xml")));
    std::string code;
    // Here 0 means success, the reverse of SoapRequest, where 1 does.
    EXPECT_EQ(GetEwsResponseCode(file("answer.xml"), code), 0);
    EXPECT_EQ(code, "NoError");
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

TEST_F(TransportTest, UnauthorizedEndsAtOnceAndAnOverlongFaultIsCut) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    // 17 characters and 300 more make 317, well past the limit of 250. The part that is kept ends
    // in 233 of the "x".
    const std::string fault = "Internal failure " + std::string(300, 'x');
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword,
                                   R"({"auth": ["Basic"], "answers": [{"status": 400, "fault": ")" + fault +
                                       R"(", "times": 1}]})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gHttpAuth = CURLAUTH_BASIC;
    // The refused login comes first. It does not use up the scripted fault, which is still there
    // for the second call.
    state_.logon.gPassword = "wrong";
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", kGetFolderBody, file("answer.xml"), "", ""), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 401);
    // One request means that a 401 is not retried.
    EXPECT_EQ(server.requests().size(), 1u);

    state_.logon.gPassword = kPassword;
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", kGetFolderBody, file("answer.xml"), "", ""), 0);
    EXPECT_EQ(state_.transport.gHTTPResponse, 400);
    // The same words at status 500 are retried in the table above; at status 400 they end the
    // call, and the text is kept up to 250 characters.
    EXPECT_EQ(state_.transport.gFaultString, fault.substr(0, 250));
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(clock_.monotonicMilliseconds(), 0u);
}

// The first answer breaks off partway and the second is whole. The retry must start the answer
// file afresh, or the fragment would stay in front of the good answer.
TEST_F(TransportTest, AnAnswerDroppedMidwayLeavesOneWholeAnswerAfterTheRetry) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed;
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword,
                                   R"({"auth": ["Basic"], "answers": [{"drop_after": 120, "times": 1}]})");
    QP_REQUIRE_PEER(server);
    state_.logon.gEwsUrl = server.url();
    state_.logon.gEWSUser = kUser;
    state_.logon.gPassword = kPassword;
    state_.logon.gWorkDir = job_.workDir();
    state_.settings.gHttpAuth = CURLAUTH_BASIC;
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", kGetFolderBody, file("answer.xml"), "", ""), 1);
    const std::string answer = qp::test::readFile(file("answer.xml"));
    std::size_t codeTags = 0;
    // The search text ends in ">" and has no "<", so it matches the opening and the closing tag
    // alike. One answer with one response code therefore counts 2.
    for (std::size_t at = answer.find("ResponseCode>"); at != std::string::npos;
         at = answer.find("ResponseCode>", at + 1))
        ++codeTags;
    EXPECT_EQ(codeTags, 2u) << "one answer only:\n" << answer;
    std::string code;
    EXPECT_EQ(GetEwsResponseCode(file("answer.xml"), code), 0);
    EXPECT_EQ(server.requests().size(), 2u);
}

// No server is started and no address is set, since the call must fail on opening the body file,
// before it creates "soap.xml" or posts anything.
TEST_F(TransportTest, MissingBodyFileSendsNothing) {
    state_.logon.gWorkDir = job_.workDir();
    EXPECT_EQ(SoapRequest(state_, "GetFolder", "", "", file("answer.xml"), file("absent.xml"), ""), 0);
    EXPECT_TRUE(logHas("debug: cannot open " + file("absent.xml")));
    EXPECT_FALSE(std::filesystem::exists(file("soap.xml")));
}

} // namespace
} // namespace qp::ews::test
