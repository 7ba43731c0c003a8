// Whole logons with modern authentication: the fake EWS server takes the
// bearer tokens that the fake identity platform and Graph issued (three
// listeners: the worldwide identity and Graph host, the US government
// identity host, the GCC High Graph host). App-only and delegated access,
// the switch to the principal name that signed in, the mail tips asked for
// it, the identity host and EWS scope of the cloud, Graph mode's notes
// buffer, and debug logs without a token, code or secret.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "connectors/ews/tests/logon_fixture.h"
#include "connectors/ews/token_requests.h"
#include "qp/com_job.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"

namespace qp::ews {
namespace {

using namespace logon_test;

constexpr const char *kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
constexpr const char *kAppSecret = "app+Secret&with=odd~chars";
// The built-in application's delegated secret (the setting's default).
constexpr const char *kWorkSecret = "Jw4-Hq8.Zt2~Lm6_Rv9PxB3nKs5Yd7Fc1G";
constexpr const char *kDee = "dee.oneil@contoso.example";
constexpr const char *kDeeMail = "o'neil@contoso.example";
constexpr const char *kBoss = "boss@contoso.example";
constexpr int kMailTipsLimit = 36'700'160;

// A refresh token of ann's of 101 characters: a logon password that long is one.
std::string passwordToken() { return "M.R3_BAY.pw-" + std::string(89, 'p'); }

std::string appOnlySwitch() { return std::string("/AUTHEWSO^contoso.example|") + kAppId + "|" + kAppSecret; }

std::string percentDecoded(const std::string &text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i] == '+' ? ' ' : text[i]);
        }
    }
    return out;
}

// The decoded value of `name` in a form body; "" when absent.
std::string formField(const std::string &body, const std::string &name) {
    std::size_t at = 0;
    while (at <= body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(at, end - at);
        if (pair.rfind(name + "=", 0) == 0)
            return percentDecoded(pair.substr(name.size() + 1));
        at = end + 1;
    }
    return {};
}

std::string header(const test::RecordedRequest &request, const std::string &name) {
    const auto found = request.headers.find(name);
    return found == request.headers.end() ? "" : found->second;
}

class OAuthLogon : public EwsLogon {
protected:
    // Starts the identity fake (its "mailbox" the Graph mailbox served) and
    // the EWS server whose bearer tokens must reach `ewsUser`; names their
    // hosts in the installation's settings. False with why_.
    bool startBoth(const std::string &ewsUser, const std::string &mailbox = kUser, const std::string &ewsConfig = "") {
        const std::string config = std::string(R"({"client_id": "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4",
            "secrets": {"common": ")") +
                                   kWorkSecret + R"("},
            "apps": [{"tenant": "contoso.example", "client_id": ")" +
                                   kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
            "users": [
              {"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
               "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"},
              {"id": "5b0c7e2a-0003-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Dee O'Neil",
               "userPrincipalName": "dee.oneil@contoso.example", "mail": "o'neil@contoso.example"},
              {"id": "5b0c7e2a-0004-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "The Boss",
               "userPrincipalName": "boss@contoso.example", "mail": "boss@contoso.example"}],
            "refresh_tokens": {")" +
                                   passwordToken() +
                                   R"(": "ann@contoso.example"},
            "mail_tips": {"maxMessageSize": )" +
                                   std::to_string(kMailTipsLimit) + R"(},
            "mailbox": ")" + mailbox +
                                   "\"}";
        identity_ = std::make_unique<test::FakeIdentityServer>(config, "", 3, graphSeed_.path());
        if (!identity_->running()) {
            why_ = identity_->why() + identity_->output();
            return false;
        }
        settings_.set("MicrosoftIdentityHost", identity_->host(0));
        settings_.set("MicrosoftGraphHost", identity_->host(0));
        settings_.set("MicrosoftIdentityHostGccHigh", identity_->host(1));
        settings_.set("MicrosoftGraphHostGccHigh", identity_->host(2));
        settings_.set("SignInRedirectUrl", identity_->redirectUrl());
        if (!startServer(R"({"auth": ["Bearer"], "identity": ")" + identity_->host(0) + "\"" + ewsConfig + "}",
                         ewsUser)) {
            why_ = server_->why();
            return false;
        }
        return true;
    }

    std::vector<test::RecordedRequest> identityRequests(const std::string &pathPart = "") const {
        std::vector<test::RecordedRequest> found;
        for (const auto &request : identity_->requests())
            if (request.path.find(pathPart) != std::string::npos)
                found.push_back(request);
        return found;
    }
    std::vector<test::RecordedRequest> tokenRequests() const { return identityRequests("/oauth2/v2.0/token"); }
    std::string logText() const { return test::readFile(job_->systemDir() + "qplog.txt"); }

    test::TempDir graphSeed_;
    std::unique_ptr<test::FakeIdentityServer> identity_;
    std::string why_;
};

#define QP_START_BOTH(...)                                                                                             \
    do {                                                                                                               \
        QP_REQUIRE_FIXTURES();                                                                                         \
        ASSERT_TRUE(startBoth(__VA_ARGS__)) << why_;                                                                   \
    } while (0)

// App-only access for a mailbox whose principal name is not its address:
// the look-up's name becomes the Graph user and the anchor mailbox, the
// mail tips are asked for it, and EWS keeps the address.
TEST_F(OAuthLogon, AppOnlyLogonTakesThePrincipalNameTheLookUpFound) {
    QP_START_BOTH(kDeeMail, kDee);
    (void)com_SetGlobal(15, 0, nullptr);
    ASSERT_EQ(logon(appOnlySwitch(), "EWS", 1, kDeeMail, ""), LogonOk) << logText() << server_->output();

    EXPECT_TRUE(logHas("Logged on as user Dee O'Neil (dee.oneil@contoso.example)"));
    EXPECT_TRUE(logHas("QP Info: you are not logged on as the user you want to migrate (o'neil@contoso.example)"));
    EXPECT_EQ(state_.settings.gUPN, kDee);
    EXPECT_EQ(state_.logon.gGraphUser, kDee);
    EXPECT_EQ(state_.logon.gEWSUser, kDeeMail) << "EWS mode keeps the mailbox address";

    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 2u);
    for (const auto &request : tokens) {
        EXPECT_EQ(request.path, "/contoso.example/oauth2/v2.0/token");
        EXPECT_EQ(header(request, "Host"), identity_->host(0));
    }
    EXPECT_EQ(formField(tokens[0].body, "scope"), "https://outlook.office365.com/.default");
    EXPECT_EQ(state_.logon.gEwsScope, "https://outlook.office365.com/.default");
    EXPECT_EQ(state_.logon.gLoginHost, identity_->host(0));

    // Every EWS request carries the EWS token and names the principal as
    // the anchor mailbox.
    ASSERT_FALSE(state_.logon.gEwsToken.empty());
    ASSERT_GE(requests("FindFolder").size(), 1u);
    for (const auto &request : requests("")) {
        EXPECT_EQ(header(request, "Authorization"), "bearer " + state_.logon.gEwsToken) << request.operation;
        EXPECT_EQ(header(request, "X-AnchorMailbox"), kDee) << request.operation;
    }
    expectSchemaValid();
    EXPECT_TRUE(logHas("EWS server version: 15"));

    const auto tips = identityRequests("/getMailTips");
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].path, "/v1.0/users/dee.oneil%40contoso.example/getMailTips");
    EXPECT_EQ(tips[0].body, R"({"EmailAddresses":["dee.oneil@contoso.example"],"MailTipsOptions":"maxMessageSize"})");
    EXPECT_EQ(tips[0].schemaError, "");
    EXPECT_TRUE(logHas("Using Microsoft default maximum message size of 36700160 bytes"));
    EXPECT_EQ(com_GetGlobal(15, nullptr), kMailTipsLimit);
    EXPECT_TRUE(state_.logon.gNotesBuffer.empty()) << "EWS mode has no notes buffer";
}

TEST_F(OAuthLogon, AMessageSizeTheJobSetStaysThroughTheLogon) {
    QP_START_BOTH(kUser);
    ASSERT_EQ(logon("/MAXMSGSIZE^1^" + appOnlySwitch(), "EWS", 1, kUser, ""), LogonOk) << logText();
    EXPECT_TRUE(logHas("Maximum message size is 1024 bytes (from /MAXMSGSIZE)"));
    EXPECT_EQ(com_GetGlobal(15, nullptr), 1024);
}

// Delegated access with ann's refresh token for another mailbox: the logon
// names the mismatch and takes ann's principal name, in Graph mode for the
// mailbox too; an archive logon keeps the mailbox's names.
struct PrincipalCase {
    const char *name;
    const char *parameters;
    bool switched;
    const char *upn;
    const char *ewsUser;
};

void PrintTo(const PrincipalCase &c, std::ostream *os) { *os << c.name; }

class DelegatedPrincipal : public OAuthLogon, public ::testing::WithParamInterface<PrincipalCase> {};

TEST_P(DelegatedPrincipal, SwitchesUnlessTheArchiveIsRead) {
    const PrincipalCase &c = GetParam();
    QP_START_BOTH(kUser, kUser,
                  R"(, "folders": [{"path": "Archive Root", "distinguished": "archivemsgfolderroot"},
                                   {"path": "Archive Root/2019"}])");
    (void)com_SetGlobal(15, 0, nullptr);
    ASSERT_EQ(logon(std::string("/AUTHEWSO^") + c.parameters, "EWS", 1, kBoss, passwordToken()), LogonOk)
        << logText() << server_->output() << identity_->output();
    EXPECT_TRUE(logHas("Logged on as user Ann Lee (ann@contoso.example)"));
    EXPECT_EQ(logHas("QP Info: you are not logged on as the user you want to migrate (boss@contoso.example)"),
              c.switched);
    EXPECT_EQ(state_.settings.gUPN, c.upn);
    EXPECT_EQ(state_.logon.gGraphUser, c.upn);
    EXPECT_EQ(state_.logon.gEWSUser, c.ewsUser);
    // The mail tips are asked for the principal name the logon settled:
    // ann's token may read her own, not the boss's.
    const auto tips = identityRequests("/getMailTips");
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(percentDecoded(tips[0].path), std::string("/v1.0/users/") + c.upn + "/getMailTips");
    EXPECT_EQ(com_GetGlobal(15, nullptr), c.switched ? kMailTipsLimit : 0);
    if (!c.switched) {
        EXPECT_TRUE(logHas("QP Info: unable to retrieve mail tips, http error 403"));
    }
    for (const auto &request : requests(""))
        EXPECT_EQ(header(request, "X-AnchorMailbox"), c.upn) << request.operation;
    expectSchemaValid();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelegatedPrincipal,
    ::testing::Values(PrincipalCase{"Ews", "", true, "ann@contoso.example", "boss@contoso.example"},
                      PrincipalCase{"GraphMode", "^/USEGRAPH", true, "ann@contoso.example", "ann@contoso.example"},
                      PrincipalCase{"Archive", "^/EWSARCHS", false, "boss@contoso.example", "boss@contoso.example"}),
    [](const ::testing::TestParamInfo<PrincipalCase> &info) { return info.param.name; });

// The identity host and EWS scope the cloud chose, and the Graph host the
// token and the look-ups went to.
struct CloudCase {
    const char *name;
    const char *database; // "" the fake EWS server; "+text" the fake EWS server and text as its path
    const char *parameters;
    int loginListener;
    const char *ewsScope;
    int graphListener;
    const char *graphScope;
};

void PrintTo(const CloudCase &c, std::ostream *os) { *os << c.name; }

class OAuthClouds : public OAuthLogon, public ::testing::WithParamInterface<CloudCase> {};

TEST_P(OAuthClouds, SignInAtTheCloudsIdentityHostForItsEwsScope) {
    const CloudCase &c = GetParam();
    QP_START_BOTH(kUser);
    std::string server = c.database;
    if (server.empty() || server[0] == '+')
        server = database() + (server.empty() ? "" : "/" + server.substr(1));
    ASSERT_EQ(logon(appOnlySwitch() + c.parameters, "EWS", 1, kUser, "", server), LogonOk)
        << logText() << identity_->output();
    EXPECT_EQ(state_.logon.gLoginHost, identity_->host(c.loginListener));
    EXPECT_EQ(state_.logon.gEwsScope, c.ewsScope);
    EXPECT_EQ(state_.logon.gGraphHost, identity_->host(c.graphListener));
    const auto tokens = tokenRequests();
    ASSERT_EQ(tokens.size(), 2u);
    for (const auto &request : tokens)
        EXPECT_EQ(header(request, "Host"), identity_->host(c.loginListener));
    EXPECT_EQ(formField(tokens[0].body, "scope"), c.ewsScope);
    EXPECT_EQ(formField(tokens[1].body, "scope"), c.graphScope);
    // The look-up, the mail tips and Graph's folders: the cloud's Graph host.
    std::size_t graphRequests = 0;
    for (const auto &request : identity_->requests()) {
        // The token requests, and the EWS server's own token checks.
        if (request.path.find("/oauth2/") != std::string::npos || request.path.rfind("/beta/users/", 0) == 0)
            continue;
        ++graphRequests;
        EXPECT_EQ(header(request, "Host"), identity_->host(c.graphListener)) << request.path;
    }
    EXPECT_GE(graphRequests, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OAuthClouds,
    ::testing::Values(CloudCase{"PlainServer", "", "", 0, "https://outlook.office365.com/.default", 0,
                                "https://graph.microsoft.com/.default"},
                      CloudCase{"UsGovernmentServer", "+agency.office365.us", "", 1,
                                "https://outlook.office365.us/.default", 2, "https://graph.microsoft.us/.default"},
                      // Graph mode leaves the server text empty; the cloud still
                      // chooses the US government identity platform.
                      CloudCase{"GccHighInGraphMode", "GCCHIGH", "^/USEGRAPH", 1,
                                "https://outlook.office365.us/.default", 2, "https://graph.microsoft.us/.default"}),
    [](const ::testing::TestParamInfo<CloudCase> &info) { return info.param.name; });

TEST_F(OAuthLogon, GraphModeAllocatesTheNotesBufferOnceAndLogoffFreesIt) {
    QP_START_BOTH(kUser);
    ASSERT_EQ(logon(appOnlySwitch() + "^/USEGRAPH", "EWS", 1, kUser, ""), LogonOk) << logText();
    EXPECT_TRUE(logHas("Logon for Microsoft Graph, user=ann@contoso.example/*****"));
    EXPECT_EQ(state_.logon.gNotesBuffer.size(), kNotesBufferSize);
    EXPECT_TRUE(server_->requests().empty()) << "Graph mode asks no EWS server";
    EXPECT_NE(job_->logLineStarting("Graph Folder: Inbox, type=0, count=0"), "");
    (void)logoffEws(state_);
    EXPECT_TRUE(state_.logon.gNotesBuffer.empty());
    EXPECT_EQ(state_.logon.gNotesBuffer.capacity(), 0u);
}

// Under /DEBUG and /CURLDEBUG no token, refresh token, code or secret
// reaches the job log through a whole logon, app-only or delegated.
TEST_F(OAuthLogon, DebugLogsOfWholeLogonsShowNoTokenOrSecret) {
    QP_START_BOTH(kUser);
    std::vector<std::string> secrets = {kAppSecret, kWorkSecret, passwordToken()};
    auto keepTokens = [&] {
        for (const std::string *token :
             {&state_.logon.gEwsToken, &state_.logon.gGraphToken, &state_.logon.gRefreshToken})
            if (!token->empty())
                secrets.push_back(*token);
    };
    ASSERT_EQ(logon(appOnlySwitch() + "^/DEBUG^/CURLDEBUG", "EWS", 1, kUser, ""), LogonOk) << logText();
    keepTokens();
    std::string text = logText();
    (void)logoffEws(state_);
    ASSERT_EQ(logon("/AUTHEWSO^/DEBUG^/CURLDEBUG", "EWS", 1, kUser, passwordToken()), LogonOk) << logText();
    keepTokens();
    text += logText();
    (void)logoffEws(state_);
    ASSERT_EQ(logon("/AUTHEWSO^/USEGRAPH^/DEBUG^/CURLDEBUG", "EWS", 1, kUser, passwordToken()), LogonOk) << logText();
    keepTokens();
    text += logText();

    // Every token, refresh token, code and secret the fakes saw.
    for (const auto &request : identity_->requests()) {
        for (const char *name : {"refresh_token", "client_secret", "code", "code_verifier", "client_assertion"}) {
            const std::string value = formField(request.body, name);
            if (!value.empty())
                secrets.push_back(value);
        }
        const std::string bearer = header(request, "Authorization");
        if (bearer.size() > 7)
            secrets.push_back(bearer.substr(7));
    }
    for (const auto &request : server_->requests()) {
        const std::string bearer = header(request, "Authorization");
        if (bearer.size() > 7)
            secrets.push_back(bearer.substr(7));
    }
    EXPECT_NE(text.find("curl debug: "), std::string::npos) << "the transfers were traced";
    EXPECT_NE(text.find("Logged on as user Ann Lee (ann@contoso.example)"), std::string::npos);
    ASSERT_GT(secrets.size(), 8u);
    for (const std::string &secret : secrets) {
        ASSERT_GE(secret.size(), 8u);
        EXPECT_EQ(text.find(secret), std::string::npos) << secret.substr(0, 12);
        EXPECT_EQ(text.find(percentEscaped(secret)), std::string::npos) << secret.substr(0, 12);
    }
}

} // namespace
} // namespace qp::ews
