// The texts of the Microsoft sign-in requests: escaped bodies and URLs, the
// scope lists, the Graph resource of each cloud, the error file's name, and
// the log lines that show a request with its secrets masked.
#include <gtest/gtest.h>

#include <string>

#include "base/secret_text.h"
#include "connectors/ews/sign_in_settings.h"
#include "connectors/ews/token_requests.h"
#include "platform/settings.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// A client secret with every character that a form or a URL would misread.
constexpr const char *kSecret = "a+b&c=d%e/f?g h~i.j_k-l";
// The escaped form of kSecret, to be changed together with it. A space becomes %20 and not the +
// of form encoding, hex digits are upper case, and the marks ~ . _ - stay as they are. An
// unescaped & would end the field early, and an unescaped + would be read as a space.
constexpr const char *kSecretEscaped = "a%2Bb%26c%3Dd%25e%2Ff%3Fg%20h~i.j_k-l";

// The whole body is compared, so the order of the fields is fixed as well. The scope's ":" and "/"
// become %3A and %2F, while the client id needs no escape because it holds only hex digits and
// hyphens.
TEST(TokenRequests, AppOnlyBodyEscapesTheScopeAndTheSecret) {
    EXPECT_EQ(appOnlyTokenRequestBody("7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4", "https://outlook.office365.com/.default",
                                      kSecret),
              std::string("client_id=7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4"
                          "&scope=https%3A%2F%2Foutlook.office365.com%2F.default&client_secret=") +
                  kSecretEscaped + "&grant_type=client_credentials");
}

TEST(TokenRequests, RefreshBodyEscapesEveryValue) {
    RefreshTokenRequest request;
    request.clientId = "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4";
    // The marks * ! $ are escaped too, as %2A, %21 and %24, though some encoders leave them alone.
    // The dot, underscore and hyphen stay.
    request.refreshToken = "M.R3_BAY.-C*x!y$z/+=";
    request.redirectUri = "https://signin.quorvane.com/oauth/redirect";
    // The list separates its scopes with spaces, which must arrive as %20 so that the scopes
    // remain one field value.
    request.scopeList = ewsScopeList(false);
    request.clientSecret = kSecret;
    EXPECT_EQ(refreshTokenRequestBody(request),
              std::string("grant_type=refresh_token&client_id=7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4"
                          "&refresh_token=M.R3_BAY.-C%2Ax%21y%24z%2F%2B%3D"
                          "&redirect_uri=https%3A%2F%2Fsignin.quorvane.com%2Foauth%2Fredirect"
                          "&scope=offline_access%20EWS.AccessAsUser.All%20Files.ReadWrite.All%20user.read%20Mail.Read"
                          "&client_secret=") +
                  kSecretEscaped);
}

TEST(TokenRequests, LongValuesAreEscapedWhole) {
    // Longer than the engine's escape takes at once.
    std::string token;
    // Builds 9000 bytes. Each "ab/" grows from 3 to 5 characters as "ab%2F", so the result must be
    // 15000 long; a value cut at an internal buffer, or a piece dropped where two blocks meet,
    // would change that length.
    for (int i = 0; i < 3000; ++i)
        token += "ab/";
    const std::string escaped = percentEscaped(token);
    ASSERT_EQ(escaped.size(), 3000U * 5);
    EXPECT_EQ(escaped.substr(escaped.size() - 10), "ab%2Fab%2F");
    // The explicit length 3 carries the zero byte into the string; built from the bare literal, it
    // would end after "a". The escape must therefore go by length and not stop at a zero.
    EXPECT_EQ(percentEscaped(std::string("a\0b", 3)), "a%00b");
    // Escaping works on bytes, not characters: one accented letter of two UTF-8 bytes gives two
    // escapes.
    EXPECT_EQ(percentEscaped("\xC3\xA9"), "%C3%A9");
}

TEST(TokenRequests, ScopeListsOfDelegatedAccess) {
    struct Case {
        std::string list;
        const char *expected;
    };
    // The first flag of graphScopeList replaces Mail.Read with Mail.ReadWrite and adds the tasks,
    // calendar, contacts and mailbox scopes. Its second flag, like the only flag of ewsScopeList,
    // appends Group.ReadWrite.All at the end. The order is compared too, since each list is one
    // string.
    const Case cases[] = {
        {ewsScopeList(false), "offline_access EWS.AccessAsUser.All Files.ReadWrite.All user.read Mail.Read"},
        {graphScopeList(false, false), "offline_access user.read Files.ReadWrite.All Mail.Read"},
        {graphScopeList(true, false), "offline_access user.read Files.ReadWrite.All Mail.ReadWrite Tasks.ReadWrite "
                                      "Calendars.ReadWrite Contacts.ReadWrite MailboxSettings.ReadWrite"},
        {ewsScopeList(true),
         "offline_access EWS.AccessAsUser.All Files.ReadWrite.All user.read Mail.Read Group.ReadWrite.All"},
        {graphScopeList(false, true), "offline_access user.read Files.ReadWrite.All Mail.Read Group.ReadWrite.All"},
        {graphScopeList(true, true), "offline_access user.read Files.ReadWrite.All Mail.ReadWrite Tasks.ReadWrite "
                                     "Calendars.ReadWrite Contacts.ReadWrite MailboxSettings.ReadWrite "
                                     "Group.ReadWrite.All"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.list, c.expected);
}

TEST(TokenRequests, UrlsKeepTheirValuesInTheirPlace) {
    EXPECT_EQ(tokenEndpointUrl("login.microsoftonline.com", "contoso.onmicrosoft.com"),
              "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
    // With its slash and question mark escaped, a tenant text stays a single path segment: it can
    // neither climb to another path nor start a query. The dots alone are left unescaped.
    EXPECT_EQ(tokenEndpointUrl("login.microsoftonline.com", "../common?x=1"),
              "https://login.microsoftonline.com/..%2Fcommon%3Fx%3D1/oauth2/v2.0/token");
    EXPECT_EQ(tokenEndpointUrl("login.microsoftonline.us", delegatedTenantPath(false)),
              "https://login.microsoftonline.us/common/oauth2/v2.0/token");
    EXPECT_EQ(delegatedTenantPath(true), "consumers");

    // The quotes around the address belong to the URL's own filter and stay bare, while the
    // address between them is escaped, its @ as %40.
    EXPECT_EQ(userLookupUrl("graph.microsoft.com", "anna@contoso.example"),
              "https://graph.microsoft.com/v1.0/users?$filter=mail%20eq%20'anna%40contoso.example'&$select=*");
    // A quote doubled (OData), then everything escaped: the filter stays one
    // comparison and the query one parameter.
    EXPECT_EQ(userLookupUrl("graph.microsoft.com", "o'neil@contoso.example' or 1 eq 1&$top=1"),
              "https://graph.microsoft.com/v1.0/users?$filter=mail%20eq%20'"
              "o%27%27neil%40contoso.example%27%27%20or%201%20eq%201%26%24top%3D1'&$select=*");
}

TEST(TokenRequests, ErrorFileStaysInTheLogFolder) {
    test::EngineJob job;
    // Slash, backslash and colon each become a hyphen, and so does a dot at the very start. In
    // "../../etc/anna" the first dot and the three slashes change, giving "-.-..-etc-anna"; the
    // remaining dots are harmless without separators. An empty account still gives a usable name.
    const std::pair<const char *, const char *> cases[] = {
        {"anna@contoso.example", "/logs/anna@contoso.example_auth_error.js"},
        {"../../etc/anna@contoso.example", "/logs/-.-..-etc-anna@contoso.example_auth_error.js"},
        {"a\\b:c", "/logs/a-b-c_auth_error.js"},
        {"", "/logs/_auth_error.js"},
    };
    for (auto [account, file] : cases)
        EXPECT_EQ(authErrorFileName("/logs/", account), file) << account;
}

TEST(SignInSettings, GraphResourceOfEachCloud) {
    platform::MemorySettings settings;
    // Installs a pointer to the local object, so the lookups below read this store until the last
    // line of the test takes it out again.
    platform::setSettings(&settings);
    EXPECT_EQ(graphDefaultScope("graph.microsoft.com"), "https://graph.microsoft.com/.default");
    // The host is compared without regard to case, and the scope comes out in the resource's own
    // lower-case spelling. Hosts that match no known cloud, such as the loopback address below,
    // get the worldwide resource.
    EXPECT_EQ(graphDefaultScope("Graph.Microsoft.US"), "https://graph.microsoft.us/.default");
    EXPECT_EQ(graphDefaultScope("dod-graph.microsoft.us"), "https://dod-graph.microsoft.us/.default");
    EXPECT_EQ(graphDefaultScope("microsoftgraph.chinacloudapi.cn"), "https://graph.microsoft.com/.default");
    EXPECT_EQ(graphDefaultScope("127.0.0.1:4443"), "https://graph.microsoft.com/.default");

    // Installations (and tests) move the hosts and resources.
    settings.set("MicrosoftGraphHostDod", "127.0.0.1:4443");
    settings.set("MicrosoftGraphResourceDod", "https://dod.example");
    settings.set("MicrosoftGraphResource", "https://graph.example");
    // The same address fell back to the worldwide resource above; now that it is set as the Dod
    // host, it selects the Dod resource. Unmatched hosts follow the changed
    // MicrosoftGraphResource, so the fallback is read from the settings as well.
    EXPECT_EQ(graphDefaultScope("127.0.0.1:4443"), "https://dod.example/.default");
    EXPECT_EQ(graphDefaultScope("microsoftgraph.chinacloudapi.cn"), "https://graph.example/.default");
    EXPECT_EQ(graphDefaultScope("graph.microsoft.com"), "https://graph.example/.default");

    EXPECT_EQ(microsoftClientId(), "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4");
    // These checks see the built-in values and must stay before the two set calls below, which
    // override them.
    EXPECT_EQ(delegatedClientSecret(false).size(), 34U);
    EXPECT_NE(delegatedClientSecret(true), delegatedClientSecret(false));
    EXPECT_EQ(signInRedirectUrl(), "https://signin.quorvane.com/oauth/redirect");
    settings.set("MicrosoftClientSecret", "installed-secret");
    settings.set("SignInRedirectUrl", "https://127.0.0.1:4443/redirect");
    EXPECT_EQ(delegatedClientSecret(false), "installed-secret");
    EXPECT_EQ(signInRedirectUrl(), "https://127.0.0.1:4443/redirect");
    // Must run before settings goes out of scope, or the global pointer would dangle for later
    // tests. The checks above are EXPECT and not ASSERT, because a failed ASSERT would return
    // before reaching this line.
    platform::setSettings(nullptr);
}

TEST(SecretMasking, HidesTheValuesOfSecretFields) {
    // Field names are matched whole: "code" is masked, but "postcode" and "encode" are not, nor is
    // the "code" of a JSON error, which is needed to understand a failure. An escaped quote inside
    // a JSON value does not end it, so nothing after it leaks. The mask has five asterisks
    // whatever the length, even for an empty value, and a header is masked up to its line end.
    const std::pair<const char *, const char *> cases[] = {
        {"client_id=abc&scope=x&client_secret=s3cr%2Bt&grant_type=client_credentials",
         "client_id=abc&scope=x&client_secret=*****&grant_type=client_credentials"},
        {"grant_type=refresh_token&client_id=abc&refresh_token=0.AX-r&redirect_uri=x&scope=y&client_secret=z",
         "grant_type=refresh_token&client_id=abc&refresh_token=*****&redirect_uri=x&scope=y&client_secret=*****"},
        {"grant_type=authorization_code&code=M.C5_x&code_verifier=v",
         "grant_type=authorization_code&code=*****&code_verifier=*****"},
        {R"({"token_type":"Bearer","access_token":"eyJ0\"x","refresh_token" : "0.AX","expires_in":3599})",
         R"({"token_type":"Bearer","access_token":"*****","refresh_token" : "*****","expires_in":3599})"},
        {"device_code=abc&postcode=12345&encode=x", "device_code=abc&postcode=12345&encode=x"},
        {"https://host/v1.0/users?$filter=mail%20eq%20'a'", "https://host/v1.0/users?$filter=mail%20eq%20'a'"},
        {"client_secret=", "client_secret=*****"},
        {R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})",
         R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied."}})"},
        {"Content-Type: text/xml\r\nauthorization: Bearer eyJ0.x\r\nX-AnchorMailbox: a@b\r\n",
         "Content-Type: text/xml\r\nauthorization: *****\r\nX-AnchorMailbox: a@b\r\n"},
        {"Authorization: bearer eyJ0.x", "Authorization: *****"},
    };
    for (auto [text, shown] : cases)
        EXPECT_EQ(qp::redactSecrets(text), shown) << text;
}

TEST(SecretMasking, RefusedAndDebuggedRequestsLogNoSecret) {
    test::EngineJob job;
    RefreshTokenRequest request;
    request.clientId = "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4";
    // The secrets carry upper-case words on purpose: the search below can then look for them
    // without hitting lower-case field names such as client_secret, which stay in the log.
    request.refreshToken = "0.AXrefreshTOKENvalue";
    request.redirectUri = "https://signin.quorvane.com/oauth/redirect";
    request.scopeList = graphScopeList(false, false);
    request.clientSecret = "DelegatedSECRETvalue";
    const std::string url = tokenEndpointUrl("login.microsoftonline.com", "common");
    const std::string refresh = refreshTokenRequestBody(request);
    const std::string appOnly = appOnlyTokenRequestBody(request.clientId, "https://x/.default", "AppOnlySECRETvalue");

    // The two labels differ only in the case of one letter, which lets the checks below tell the
    // app-only line from the refresh line.
    logRefusedTokenRequest("CmdLine", url, appOnly);
    logRefusedTokenRequest("Cmdline", url, refresh);
    logTokenRequestDebug(url, refresh);

    EXPECT_TRUE(job.logHas("Url=https://login.microsoftonline.com/common/oauth2/v2.0/token"));
    EXPECT_TRUE(job.logHas("CmdLine=client_id=7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4&scope=https%3A%2F%2Fx%2F.default"
                           "&client_secret=*****&grant_type=client_credentials"));
    EXPECT_TRUE(job.logHas("curl debug: Action=https://login.microsoftonline.com/common/oauth2/v2.0/token"));
    EXPECT_FALSE(job.logLineStarting("Cmdline=grant_type=refresh_token&").empty());
    std::string whole;
    for (const std::string &line : job.logLines()) {
        whole += line + "\n";
        // The hex dump breaks the text into rows, so a leaked word could be split between two
        // lines. The four-letter beginnings catch some pieces that the full words would miss.
        for (const char *secret : {"SECRET", "TOKEN", "SECR", "TOKE"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // The hex dump is there, with the masked body in its columns.
    EXPECT_NE(whole.find("curl debug: CmdLine:"), std::string::npos) << whole;
    // 2A is the ASCII code of the asterisk, so five in a row show that the dump was made from the
    // body after masking and not from the original bytes.
    EXPECT_NE(whole.find("2A 2A 2A 2A 2A"), std::string::npos) << whole;
}

} // namespace
} // namespace qp::ews
