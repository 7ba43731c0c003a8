// Logon against the EWS fake in WorkMail mode (every request checked
// against Exchange's schema) and the WorkMail service fake (every token
// request checked by botocore's signer): the three ways to the mailbox,
// the writer's own role and delegate, the results of a failed logon, the
// FindFolder pages and the default folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "connectors/amz/logon.h"
#include "connectors/amz/soap_request.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "qp/codes.h"
#include "qp/com_job.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::amz::test {
namespace {

// Runs whole logons against local fakes and checks what was sent, logged and stored. A test starts
// the EWS fake, and the token service where a role is used, then calls logon() with a parameter
// string. That creates a new job and runs Logon on the fixture's state_. Afterwards the test reads
// the requests the fake recorded, the job's log and the fields of state_. The fakes must be
// running before ewsUrl() or logon() is called, because the address holds the fake's port.
constexpr const char *kUser = "ann@example.org";
constexpr const char *kPassword = "ann-pw";
// A different account from kUser, so the delegate tests can tell who signs in from whose mailbox
// is opened.
constexpr const char *kAdmin = "admin@example.org";
constexpr const char *kAdminPassword = "admin-pw";

// encrypt2 works in place, so the buffer gets room for twice the text and two more NULs. The
// result is read as a C string up to its first NUL.
std::string scrambled(const std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.resize(text.size() * 2 + 2, '\0');
    (void)encrypt2(1, buffer.data());
    return buffer.data();
}

// Packs three bytes into 24 bits, with zeros for missing ones, and writes n + 1 characters for n
// bytes, then '='. For "a", n is 1 and the value 0x610000: the first two indexes are 24 and 16,
// which gives "YQ==".
std::string base64(const std::string &text) {
    static const char *const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < text.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - at);
        unsigned value = 0;
        for (std::size_t k = 0; k < 3; ++k)
            value = value << 8 | (k < n ? static_cast<unsigned char>(text[at + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(value >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Four fields joined by '|': role, organization, access key, secret. The first two can be
// replaced, which lets a test pass a wrong role beside a valid key.
std::string role(const std::string &roleId = kRole, const std::string &organization = kOrganization) {
    return roleId + "|" + organization + "|" + kAccessKey + "|" + kSecret;
}

class LogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The computer's proxy and every other registry value come from a
        // data folder of the test's own, never from the machine's.
        dataDir_.emplace("QP_DATA_DIR", data_.path());
        home_.emplace("HOME", data_.path());
        // The HTTPS fakes use certificates of the test CA, so the logon has to be told to accept
        // it.
        settings_.set("QP_CA_FILE", qp::test::testCa().caFile());
        // Settings and clock are installed as process-wide pointers to members of this fixture;
        // TearDown has to take them out again.
        platform::setSettings(&settings_);
        platform::setClock(&clock_);
        // Gives each mailbox here a Contacts folder, which the folder total in the paging test
        // includes.
        std::filesystem::create_directories(seed_.file("Contacts"));
    }
    // Logs off first, while the test's settings and clock are still installed. The pointers are
    // then cleared, as they would otherwise outlive the objects they point to.
    void TearDown() override {
        Logoff(state_, 1);
        platform::setClock(nullptr);
        platform::setSettings(nullptr);
    }
    // The EWS fake for the mailbox of kUser; `user` and `password` are who
    // may sign in with Basic.
    void startEws(const std::string &config = "{}", const std::string &user = kUser,
                  const std::string &password = kPassword) {
        // A second call in the same test replaces the running fake. The port may change with it,
        // so ewsUrl() has to be asked again afterwards.
        ews_.emplace(seed_.path(), user, password, config,
                     std::vector<std::string>{"--workmail", "--service-token", kToken});
    }
    void startService(const std::string &extra = "") {
        service_.emplace(extra);
        // Sends the token requests for this region to the fake; without it the logon has no way to
        // learn the fake's address.
        settings_.set("WorkMailServiceUrl.us-east-1", service_->url("us-east-1"));
    }
    // "https://workmail.us-east-1.localhost:<port>/EWS/Exchange.asmx": the
    // region's name in the URL, the test CA's name for the loopback.
    std::string ewsUrl() const {
        return "https://workmail.us-east-1.localhost:" + std::to_string(ews_->port()) + "/EWS/Exchange.asmx";
    }
    int logon(const std::string &parameters, const std::string &database, int reader = 1,
              const std::string &password = kPassword, int adrType = 0, const std::string &misc = "",
              int checkValue = 0) {
        // Each logon gets a new job, so logText() covers just the latest one. state_ is not reset
        // here and carries over from one logon to the next.
        job_.emplace(parameters);
        LogonArguments arguments;
        arguments.userId = kUser;
        arguments.password = password;
        arguments.database = database;
        arguments.reader = reader;
        arguments.adrType = adrType;
        arguments.misc = misc;
        arguments.checkValue = checkValue;
        return Logon(state_, toolkit_, arguments);
    }
    std::string logText() const {
        std::string text;
        for (const std::string &line : job_->logLines())
            text += line + "\n";
        return text;
    }
    // Keeps the order of arrival, so back() is the latest request and an index is a page number.
    // The fake goes on recording across logons, and earlier ones are included too.
    std::vector<qp::test::RecordedRequest> requestsFor(const std::string &operation) const {
        std::vector<qp::test::RecordedRequest> found;
        for (const auto &request : ews_->requests())
            if (request.operation == operation)
                found.push_back(request);
        return found;
    }
    // A missing header gives an empty text, the same as one sent without a value.
    static std::string header(const qp::test::RecordedRequest &request, const std::string &name) {
        const auto found = request.headers.find(name);
        return found == request.headers.end() ? std::string() : found->second;
    }
    // Counts the service's log lines that report an accepted token request, so refused ones do not
    // add to it.
    int acceptedTokens() const {
        int count = 0;
        for (const std::string &line : service_->logLines())
            count += line.find("\"accepted\": true") != std::string::npos ? 1 : 0;
        return count;
    }
    // Checks the requests recorded by the current fake, so it has to run before startEws()
    // replaces it.
    void expectSchemaValid() const {
        for (const auto &request : ews_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }

    // Declared before dataDir_ and home_, which use its path: members are destroyed in reverse
    // order, so the folder goes after them.
    qp::test::TempDir data_;
    std::optional<qp::test::ScopedEnv> dataDir_, home_;
    platform::MemorySettings settings_;
    platform::ManualClock clock_{133'000'000'000'000'000ULL};
    qp::test::TempDir seed_;
    std::optional<qp::test::FakeEwsServer> ews_;
    std::optional<AmzServicePeer> service_;
    std::optional<qp::test::EngineJob> job_;
    // A test that logs on twice calls Logoff in between, so that the second logon does not start
    // with an open session.
    AmzState state_;
    toolkit::ToolkitSettings toolkit_;
};

TEST_F(LogonTest, ImpersonationSendsTheBearerTokenAndTheImpersonationHeader) {
    startEws(R"({"folders": [{"path": "People", "class": "IPF.Contact"}]})");
    QP_REQUIRE_PEER(*ews_);
    startService();
    QP_REQUIRE_PEER(*service_);
    // The user's password is left empty, so only the token obtained with the role can open the
    // mailbox.
    ASSERT_EQ(logon("/DEBUG^/AUTHAMZI^" + role(), ewsUrl(), 1, ""), LogonOk) << logText();
    // One token serves the whole logon, GetFolder and FindFolder alike.
    EXPECT_EQ(acceptedTokens(), 1);
    const auto getFolder = requestsFor("GetFolder");
    ASSERT_EQ(getFolder.size(), 1u);
    EXPECT_EQ(header(getFolder[0], "Authorization"), std::string("Bearer ") + kToken);
    EXPECT_NE(getFolder[0].body.find("<t:PrimarySmtpAddress>ann@example.org</t:PrimarySmtpAddress>"),
              std::string::npos);
    // The folder is named without a Mailbox element: under impersonation the root is already that
    // of the user in the header. The delegate logon has to name the mailbox here.
    EXPECT_NE(getFolder[0].body.find("<t:DistinguishedFolderId Id=\"msgfolderroot\"></t:DistinguishedFolderId>"),
              std::string::npos)
        << getFolder[0].body;
    EXPECT_EQ(requestsFor("FindFolder").size(), 1u);
    expectSchemaValid();
    const std::string log = logText();
    EXPECT_NE(log.find("Workmail token expires in 900 seconds"), std::string::npos);
    EXPECT_NE(log.find("WorkMail EWS server version: 15"), std::string::npos);
    EXPECT_NE(log.find("debug: Source ImpersonationRoldId=role-7f3a, OrganizationId=" + std::string(kOrganization) +
                       ", AccessKey=" + kAccessKey + ", AccessSecret=*****"),
              std::string::npos);
    // The logon ran with /DEBUG, which logs the role's settings, so this is where the secret or
    // the token would show up.
    EXPECT_EQ(log.find(kSecret), std::string::npos);
    EXPECT_EQ(log.find(kToken), std::string::npos);
    EXPECT_EQ(state_.logon.gContactsFolder, "People") << "the first contacts folder";
}

TEST_F(LogonTest, DelegateNamesTheMailboxAndSignsInAsTheAdministrator) {
    std::filesystem::create_directories(seed_.file("Projects"));
    // The mailbox is Ann's but only the administrator may sign in, so a logon with kUser's name
    // would be refused.
    startEws(R"({"mailbox": "ann@example.org"})", kAdmin, kAdminPassword);
    QP_REQUIRE_PEER(*ews_);
    // Only host and port, with no scheme or path; the logon has to complete it to the full URL
    // compared below.
    const std::string database = "workmail.us-east-1.localhost:" + std::to_string(ews_->port());
    // The two forms of the value: '/' before a plain password and '|' before a scrambled one. Both
    // must end in the same Basic header.
    for (const std::string &value :
         {std::string(kAdmin) + "/" + kAdminPassword, std::string(kAdmin) + "|" + scrambled(kAdminPassword)}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(logon("/AUTHAMZD^" + value, database, 1, ""), LogonOk) << logText();
        // The same fake serves both rounds, so the last GetFolder is the one that belongs to this
        // value.
        const auto getFolder = requestsFor("GetFolder").back();
        EXPECT_EQ(header(getFolder, "Authorization"), "Basic " + base64(std::string(kAdmin) + ":" + kAdminPassword));
        EXPECT_NE(getFolder.body.find("<t:Mailbox><t:EmailAddress>ann@example.org</t:EmailAddress></t:Mailbox>"),
                  std::string::npos);
        EXPECT_EQ(state_.transport.gEwsUrl, "https://" + database + "/EWS/Exchange.asmx");
        // Ends this round's session so that the next value goes through a logon of its own.
        Logoff(state_, 0);
    }
    expectSchemaValid();
}

TEST_F(LogonTest, DirectLogonSendsBasicThenOnlyTheSessionCookie) {
    startEws();
    QP_REQUIRE_PEER(*ews_);
    // A calendar reader with "Upcoming events only" checked.
    ASSERT_EQ(logon("/DEBUG", ewsUrl(), 1, kPassword, 99, "", 1), LogonOk) << logText();
    // Set by check value 1 together with address type 99; the paging test passes 0 and expects
    // false.
    EXPECT_TRUE(state_.logon.gUpcomingOnly);
    // Index 0 is the first GetFolder, sent before any session cookie could exist.
    EXPECT_EQ(header(requestsFor("GetFolder")[0], "Authorization").rfind("Basic ", 0), 0u);
    // A request after the logon: the empty header keeps every credential
    // off it, the cookie carries the session.
    ASSERT_EQ(SoapRequest(state_, "GetFolder", "",
                          "<FolderShape>\n<t:BaseShape>IdOnly</t:BaseShape>\n</FolderShape>\n"
                          "<FolderIds>\n<t:DistinguishedFolderId Id=\"inbox\"/>\n</FolderIds>\n",
                          job_->workDir() + "after.xml", "", ""),
              1)
        << logText();
    const auto after = ews_->requests().back();
    // Because header() gives an empty text for a missing header too, this covers both an absent
    // and a blank Authorization.
    EXPECT_EQ(header(after, "Authorization"), "");
    EXPECT_EQ(header(after, "Cookie").rfind("workmail-session=", 0), 0u);
    EXPECT_EQ(logText().find(kPassword), std::string::npos);
}

TEST_F(LogonTest, WriterTakesItsOwnRoleAndDelegateOverTheSourceOnes) {
    startEws();
    QP_REQUIRE_PEER(*ews_);
    startService();
    QP_REQUIRE_PEER(*service_);
    // The target role names the right role and organization; key and secret
    // come from the source's value.
    ASSERT_EQ(logon("/AUTHAMZI^" + role("other-role", "m-ffffffffffffffffffffffffffffffff") + "^/AUTHAMZI2^" + kRole +
                        "|" + kOrganization,
                    ewsUrl(), 0, ""),
              LogonOk)
        << logText();
    // The source value names a wrong role and organization, so an accepted token shows that those
    // of /AUTHAMZI2 were used.
    EXPECT_EQ(acceptedTokens(), 1);
    Logoff(state_, 0);
    // Logoff alone might leave values of the impersonation behind; a fresh state makes sure the
    // delegate logon cannot lean on them.
    state_ = AmzState(); // a job of its own
    startEws(R"({"mailbox": "ann@example.org"})", kAdmin, kAdminPassword);
    QP_REQUIRE_PEER(*ews_);
    // nobody/none would be refused by this fake, so LogonOk means the administrator came from
    // /AUTHAMZD2.
    ASSERT_EQ(logon(std::string("/AUTHAMZD^nobody/none^/AUTHAMZD2^") + kAdmin + "/" + kAdminPassword, ewsUrl(), 0, ""),
              LogonOk)
        << logText();
    EXPECT_EQ(state_.session.gDelegateAdmin, kAdmin);
}

// One failing logon: what the fake is told to answer, the password used, and the result and log
// line expected.
struct FailureCase {
    const char *name;
    const char *config;
    const char *password;
    // Uses port 1 of the local machine instead of the fake, so no HTTP status comes back.
    bool closedPort;
    int result;
    // Just the beginning of the expected log line; text after it may vary.
    const char *line;
};

// Combines the fixture's servers and helpers with one FailureCase per run.
class LogonFailureTest : public LogonTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LogonFailureTest, GivesTheResultAndLine) {
    const FailureCase &c = GetParam();
    // Started for the closed-port case as well, although no request of that case goes to it.
    startEws(c.config);
    QP_REQUIRE_PEER(*ews_);
    const std::string database = c.closedPort ? "https://127.0.0.1:1/EWS/Exchange.asmx" : ewsUrl();
    EXPECT_EQ(logon("/POSTTO^1:0", database, 1, c.password), c.result) << logText();
    // logLineStarting gives an empty text when no line begins that way.
    EXPECT_NE(job_->logLineStarting(c.line), "") << logText();
}

// A refused password and an access error inside a FindFolder answer both give LogonBadUser, while
// an HTTP 500, a missing server version and a dropped page give LogonNoConnection. Each case's
// name becomes the end of the test's name, so it may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Failures, LogonFailureTest,
    ::testing::Values(
        FailureCase{"NoStatus", "{}", kPassword, true, LogonBadDatabase, "QP Error: invalid server name"},
        FailureCase{"Unauthorized", "{}", "wrong", false, LogonBadUser, "QP Error: invalid user name or password"},
        FailureCase{"OtherStatus", R"({"answers": [{"operation": "GetFolder", "status": 500,
                                      "fault": "internal"}]})",
                    kPassword, false, LogonNoConnection, "QP Error: HTTP Response=500"},
        FailureCase{"NoVersion", R"({"answers": [{"operation": "GetFolder", "no_server_version": true}]})", kPassword,
                    false, LogonNoConnection, "QP Error: cannot find EWS server"},
        FailureCase{"DroppedPage", R"({"answers": [{"operation": "FindFolder", "drop_after": 200,
                                      "times": 5}]})",
                    kPassword, false, LogonNoConnection, "QP Error: FindFolder, HTTP Response=0"},
        FailureCase{"ErrorPage", R"({"answers": [{"operation": "FindFolder",
                                      "codes": ["ErrorAccessDenied"]}]})",
                    kPassword, false, LogonBadUser, "QP Error: FindFolder failed"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogonTest, PagesThatNeverEndStopOnceTheyCouldFillTheTable) {
    // Every FindFolder page names a folder and none says it is the last.
    qp::test::writeFile(
        seed_.file("page.xml"),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<s:Body><m:FindFolderResponse xmlns:m=\"http://schemas.microsoft.com/exchange/services/2006/messages\" "
        "xmlns:t=\"http://schemas.microsoft.com/exchange/services/2006/types\"><m:ResponseMessages>"
        "<m:FindFolderResponseMessage ResponseClass=\"Success\"><m:ResponseCode>NoError</m:ResponseCode>"
        "<m:RootFolder><t:Folders><t:Folder><t:FolderId Id=\"again\"/><t:DisplayName>Again</t:DisplayName>"
        "<t:TotalCount>0</t:TotalCount><t:ChildFolderCount>0</t:ChildFolderCount></t:Folder></t:Folders>"
        "</m:RootFolder></m:FindFolderResponseMessage></m:ResponseMessages></m:FindFolderResponse></s:Body>"
        "</s:Envelope>");
    // The fake would repeat the page 100 times, far more than the 31 requests expected, so it is
    // the logon that stops and not the supply of pages.
    startEws(R"({"answers": [{"operation": "FindFolder", "times": 100, "body_file": ")" + seed_.file("page.xml") +
             R"("}]})");
    QP_REQUIRE_PEER(*ews_);
    ASSERT_EQ(logon("", ewsUrl()), LogonOk) << logText();
    // Reaching the limit is no failure: the logon still gives LogonOk, and the warning below is
    // the only sign of it.
    EXPECT_EQ(requestsFor("FindFolder").size(), 31u);
    EXPECT_NE(job_->logLineStarting("QP Warning: FindFolder gave 31 pages without marking the last one"), "");
}

TEST_F(LogonTest, ProbeSendsNothing) {
    startEws();
    QP_REQUIRE_PEER(*ews_);
    // Set up by hand because logon() has no argument for param, which is what makes this call a
    // probe.
    job_.emplace("");
    LogonArguments arguments;
    arguments.param = 0;
    arguments.database = ewsUrl();
    EXPECT_EQ(Logon(state_, toolkit_, arguments), LogonContinue);
    // The fake is running and its address is given, so a request would have been recorded.
    EXPECT_TRUE(ews_->requests().empty());
}

TEST_F(LogonTest, ManyFoldersComeInPagesOf500) {
    startEws(R"({"generate_folders": [{"under": "Inbox", "count": 1200, "prefix": "F"}]})");
    QP_REQUIRE_PEER(*ews_);
    ASSERT_EQ(logon("", ewsUrl(), 1, kPassword, 99, "Cal//endar/Main"), LogonOk) << logText();
    const auto pages = requestsFor("FindFolder");
    // 1,205 folders in pages of 500 take three requests, at offsets 0, 500 and 1000; the last page
    // holds 205.
    ASSERT_EQ(pages.size(), 3u);
    for (std::size_t i = 0; i < pages.size(); ++i)
        EXPECT_NE(pages[i].body.find("Offset=\"" + std::to_string(i * 500) + "\""), std::string::npos);
    // 1,200 generated, Contacts and the four well-known folders.
    EXPECT_EQ(state_.folders.size(), 1205u);
    // A doubled slash stands for a slash within a name and a single one separates levels, stored
    // as '^'. "Cal//endar/Main" is therefore the folder "Main" under "Cal/endar".
    EXPECT_EQ(state_.logon.gCalendarFolder, "Cal/endar^Main") << "Misc by AdrType 99";
    EXPECT_FALSE(state_.logon.gUpcomingOnly) << "the box not checked";
    // The highest generated number, which shows that the listing did not end with the first page.
    EXPECT_NE(job_->logLineStarting("WorkMail folder: Inbox/F1200, type=0, count=0"), "");
    expectSchemaValid();
}

} // namespace
} // namespace qp::amz::test
