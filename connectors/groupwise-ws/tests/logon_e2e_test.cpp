// The logon against the fake GroupWise server, whose schema check sees
// every request: one table of logons (the three login forms, the key
// file, the status codes, failing lists, the probe) on one server whose
// scripted answers the table's first rows take in turn; then the session's
// renewal in each form, the logoff without a login, and dropped
// connections.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/base64_group.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "qp/codes.h"
#include "qp/com_job.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

// The operations of a logon that gets past its folder list, in the order they must be sent. Rows
// compare whole vectors, so an extra request, a lost one or a swap fails the row. A row may use
// this list and still expect a failure, because the address book list comes last and its own
// failure ends a logon that has sent all four.
const std::vector<std::string> kLogonRequests = {"loginRequest", "getFolderListRequest", "getCategoryListRequest",
                                                 "getAddressBookListRequest"};

// The Base64 form of a trusted application's name and key as a logon
// password carries them.
std::string trustedPair(const std::string &name, const std::string &key) {
    // Both lines end in CR LF, the key's line too, so the encoded length counts four bytes beyond
    // the name and the key.
    const std::string text = name + "\r\n" + key + "\r\n";
    std::string out;
    char group[4];
    // Three bytes become four characters, and the last group may hold one or two bytes. The
    // table's pair has 9 + 2 + 49 + 2 = 62 bytes: twenty full groups and one of two bytes, 21 * 4
    // = 84 characters.
    for (std::size_t at = 0; at < text.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - at);
        qp::encodeBase64Group(reinterpret_cast<const std::uint8_t *>(text.data() + at), n, group);
        out.append(group, 4);
    }
    return out;
}

// Rows fill this by position. The last two members have defaults, so a plain row stops after
// loggedOn, while a row that gives a key file must spell out param first.
struct LogonCase {
    const char *name;
    std::string switches; // "^"-separated
    std::string userId, password;
    int result;
    std::vector<std::string> requests;  // the logon's requests
    std::vector<std::string> bodyHolds; // texts the login body holds
    std::vector<std::string> logHolds;  // log lines (whole) or line starts ending in "*"
    // The user id as Logon leaves it in its arguments. It differs from userId in the proxy rows,
    // where "bob for ann" comes back as "ann".
    std::string userIdAfter;
    // Independent of the result: the rows whose answer has no session or whose folder list fails
    // expect LogonNoConnection and still true here.
    bool loggedOn; // Logoff then sends a logout
    // With 1 the log gets the opening lines, with 2 the logon is the same without them, and with 0
    // it is a probe that sends no request and returns LogonContinue.
    int param = 1;
    std::string keyFile; // written to <seed>/key.dat when not empty
};

// A want ending in "*" matches a line that starts with the text before the star: "SSL version: *"
// accepts whatever version follows. Otherwise the whole line must be equal. The want must not be
// empty, since its last character is read.
bool logHasLine(const std::vector<std::string> &lines, const std::string &want) {
    for (const auto &line : lines)
        if (want.back() == '*' ? line.rfind(want.substr(0, want.size() - 1), 0) == 0 : line == want)
            return true;
    return false;
}

TEST_F(LogonTest, TableOfLogons) {
    QP_REQUIRE_FIXTURES();
    // The first rows take these answers in turn.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "loginRequest", "status": 401, "fault": "Unauthorized"},
        {"action": "loginRequest", "code": 0},
        {"action": "loginRequest", "code": 12345},
        {"action": "getFolderListRequest", "status": 500, "fault": "broken"},
        {"action": "getCategoryListRequest", "status": 500, "fault": "broken", "times": 2},
        {"action": "getAddressBookListRequest", "status": 500, "fault": "broken"}]})");
    QP_REQUIRE_PEER(server);
    const std::string keyFile = seed_.file("key.dat");
    const std::string pair = trustedPair("migration", "k3y/with+signs==-0123456789abcdef0123456789abcdef");
    // The pair rows depend on a long password. The pair has 84 characters, so a shorter name or
    // key that brings it to 80 or fewer stops the test here, before the rows give misleading
    // results.
    ASSERT_GT(pair.size(), 80u);
    // The order of the first six rows is tied to the script. Rows one to three use up the three
    // login answers (401, code 0, code 12345). Row four logs in normally and takes the folder
    // list's 500. The category list's 500 is given twice, to rows five and six, but the address
    // book's once, to row five, so row six shows that a failed category list alone doesn't stop
    // the logon. A row put in before or among these would shift the answers; new rows belong after
    // them.
    const std::vector<LogonCase> cases = {
        {"LoginNot200",
         "",
         "ann",
         "secret",
         LogonBadDatabase,
         {"loginRequest"},
         {},
         {"QP Warning: LoginRequest failed with httpResponse 401"},
         "ann",
         false},
        {"NoSessionInTheAnswer",
         "",
         "ann",
         "secret",
         LogonNoConnection,
         {"loginRequest"},
         {},
         {"QP Error: unable to obtain GW session ID"},
         "ann",
         true},
        {"AnotherCode",
         "",
         "ann",
         "secret",
         LogonNoConnection,
         {"loginRequest"},
         {},
         {"QP Error: login error 12345, description: "},
         "ann",
         false},
        {"FolderListFails",
         "",
         "ann",
         "secret",
         LogonNoConnection,
         {"loginRequest", "getFolderListRequest"},
         {},
         {"QP Warning: getFolderListRequest failed with httpResponse 500"},
         "ann",
         true},
        {"AddressBookListFails",
         "",
         "ann",
         "secret",
         LogonNoConnection,
         kLogonRequests,
         {},
         {"QP Warning: getCategoryListRequest failed with httpResponse 500",
          "QP Warning: getAddressBookListRequest failed with httpResponse 500"},
         "ann",
         true},
        {"CategoryListFailsAndTheLogonGoesOn",
         "",
         "ann",
         "secret",
         LogonOk,
         kLogonRequests,
         {},
         {"QP Warning: getCategoryListRequest failed with httpResponse 500"},
         "ann",
         true},
        {"Plain",
         "",
         "ann",
         "secret",
         LogonOk,
         kLogonRequests,
         {"<m:auth type=\"t:PlainText\">\n<t:username>ann</t:username>\n<t:password>secret</t:password>\n",
          "<m:version>1.09</m:version>\n<m:application>Quorvane</m:application>\n"},
         {"Logon for GroupWise Web Services, database=*", "Running qpgws.so, compile time *",
          "Logged on to GroupWise version 18.2.1 (18), for user: Ann Lee <ann@example.org>, type=User",
          "libcurl version: *", "SSL version: *"},
         "ann",
         true},
        {"TrustedFromTheBase64Pair",
         "/TRUSTED",
         "ann",
         pair,
         LogonOk,
         kLogonRequests,
         {"<m:auth type=\"t:TrustedApplication\">\n<t:username>ann</t:username>\n<t:name>migration</t:name>\n"
          "<t:key>k3y/with+signs==-0123456789abcdef0123456789abcdef</t:key>\n"},
         {"gGWTrustedApp=migration, gGWAppKey=*****, len of GWAppKey=49", "Running as trusted application",
          "GWTrustedApp=migration"},
         "ann",
         true},
        // Without /TRUSTED a long password is still read as a pair, but
        // the plain login sends it as it stands.
        {"PairWithoutTrustedIsAPassword",
         "",
         "ann",
         pair,
         LogonBadPassword,
         {"loginRequest"},
         {"<t:password>" + pair + "</t:password>"},
         {"gGWTrustedApp=migration, gGWAppKey=*****, len of GWAppKey=49"},
         "ann",
         false},
        {"TrustedFromTheKeyFile",
         "/TRUSTED^/GWAPPKEY^" + keyFile,
         "ann",
         "",
         LogonOk,
         kLogonRequests,
         {"<t:name>migration</t:name>\n<t:key>k3y/with+signs==-0123456789abcdef0123456789abcdef</t:key>\n"},
         {"Attempting to open trusted mode key file " + keyFile, "Running as trusted application"},
         "ann",
         true,
         1,
         "migration\r\nk3y/with+signs==-0123456789abcdef0123456789abcdef"},
        {"MissingKeyFileGivesThePlainLogin",
         "/TRUSTED",
         "ann",
         "secret",
         LogonOk,
         kLogonRequests,
         {"<m:auth type=\"t:PlainText\">"},
         {"ExeDir=" + qp::test::binDir() + "/|",
          "QP Error: Cannot open trusted app key file " + qp::test::binDir() + "/gwappkey.dat, error=2"},
         "ann",
         true},
        {"KeyFileOfOneLine",
         "/TRUSTED^/GWAPPKEY^" + keyFile,
         "ann",
         "",
         LogonBadPassword,
         {"loginRequest"},
         {"<t:name>migration</t:name>\n<t:key></t:key>\n"},
         {"Running as trusted application"},
         "ann",
         false,
         1,
         "migration\n"},
        {"KeyFileLineTooLong",
         "/TRUSTED^/GWAPPKEY^" + keyFile,
         "ann",
         "secret",
         LogonOk,
         kLogonRequests,
         {"<m:auth type=\"t:PlainText\">"},
         {"QP Error: line 2 of the trusted app key file " + keyFile + " is longer than 249 characters"},
         "ann",
         true,
         1,
         "migration\n" + std::string(10'000, 'k')},
        {"Proxy",
         "",
         "bob for ann",
         "bob-pw",
         LogonOk,
         kLogonRequests,
         {"<m:auth type=\"t:Proxy\">\n<t:username>bob</t:username>\n<t:password>bob-pw</t:password>\n"
          "<t:proxy>ann</t:proxy>\n"},
         {"Proxy user is bob, Target user is ann",
          "Logged on to GroupWise version 18.2.1 (18), for user: Ann Lee <ann@example.org>, type=User"},
         "ann",
         true},
        {"ProxyInAnyCaseWithTrailingBlanks",
         "",
         "bob FOR ann  ",
         "bob-pw",
         LogonOk,
         kLogonRequests,
         {"<t:proxy>ann</t:proxy>"},
         {"Proxy user is bob, Target user is ann"},
         "ann",
         true},
        {"WrongPassword",
         "",
         "ann",
         "Secret",
         LogonBadPassword,
         {"loginRequest"},
         {},
         {"QP Error: login error 53273, description: Invalid password"},
         "ann",
         false},
        {"UnknownUser",
         "",
         "zed",
         "secret",
         LogonBadUser,
         {"loginRequest"},
         {},
         {"QP Error: login error 53505, description: Invalid user name: zed"},
         "zed",
         false},
        {"EscapedPassword",
         "",
         "eve",
         "<a&b'c\"d>",
         LogonOk,
         kLogonRequests,
         {"<t:password>&lt;a&amp;b&apos;c&quot;d&gt;</t:password>"},
         {},
         "eve",
         true},
        {"Probe", "", "ann", "secret", LogonContinue, {}, {}, {}, "ann", false, 0},
        {"WithoutTheOpeningLines", "", "ann", "secret", LogonOk, kLogonRequests, {}, {}, "ann", true, 2},
    };
    for (const LogonCase &c : cases) {
        // The checks in the loop are mostly EXPECTs, so several rows can fail in one run; the
        // trace tells which row a message belongs to.
        SCOPED_TRACE(c.name);
        // All rows share one path, and a file written for one row stays there for the next. A row
        // that names the file in its switches therefore has to bring its own contents.
        if (!c.keyFile.empty())
            qp::test::writeFile(keyFile, c.keyFile);
        newJob(c.switches);
        // The server is shared, so its list of requests grows over all rows. This count marks
        // where the current row's requests begin.
        const std::size_t before = server.requests().size();
        // A copy, because logon writes the resulting user id back into its argument and the row is
        // const.
        std::string userId = c.userId;
        EXPECT_EQ(logon(server, userId, c.password, c.param), c.result) << logText();
        EXPECT_EQ(userId, c.userIdAfter);
        EXPECT_EQ(state_->session.LoggedOn, c.loggedOn);
        auto requests = server.requests();
        // The lists' own requests; the counts the lists ask for (cursors
        // over calendars and task lists, the address books' items) are
        // the folder tests' concern.
        auto listed = operationsFrom(requests, before);
        // The substring "Cursor" removes the whole family of cursor operations at once. What
        // remains is compared in full, so an unexpected request of another kind still fails the
        // row.
        std::erase_if(listed, [](const std::string &operation) {
            return operation.find("Cursor") != std::string::npos || operation == "getItemsRequest";
        });
        EXPECT_EQ(listed, c.requests);
        for (const std::string &text : c.bodyHolds) {
            // The first request after the mark is the login, whose body the texts are looked up
            // in. The size is asserted first, since the index would be out of range if the logon
            // had sent nothing.
            ASSERT_GT(requests.size(), before);
            EXPECT_NE(requests[before].body.find(text), std::string::npos) << requests[before].body;
        }
        const auto lines = job_->logLines();
        for (const std::string &line : c.logHolds)
            EXPECT_TRUE(logHasLine(lines, line)) << line << "\n" << logText();
        // Checked in both directions: the line must be there for param 1 and must be absent for 0
        // and 2.
        EXPECT_EQ(logHasLine(lines, "Running qpgws.so, compile time *"), c.param == 1);
        // Neither the password nor the key nor the session reaches the log.
        const std::string log = logText();
        // The key is looked for in each row, also where the password is the Base64 pair, so
        // neither the encoded nor the decoded form may be logged. The log can still give the key's
        // length, 49.
        for (const std::string &secret :
             {c.password, std::string("k3y/with+signs==-0123456789abcdef0123456789abcdef"), std::string("bob-pw")}) {
            // The key file rows have an empty password, and find of an empty string returns 0,
            // which would count as a leak.
            if (!secret.empty()) {
                EXPECT_EQ(log.find(secret), std::string::npos) << secret;
            }
        }
        const std::string session = state_->transport.SessionId;
        // The same guard as for the passwords: an empty id would be found at position 0 of any
        // log.
        if (!session.empty()) {
            EXPECT_EQ(log.find(session), std::string::npos);
        }

        const std::size_t beforeLogoff = server.requests().size();
        EXPECT_EQ(Logoff(*state_), 0);
        // Logoff may be called again: the second call returns 0 too and sends nothing, which the
        // comparison below proves, as it covers the requests of both calls.
        EXPECT_EQ(Logoff(*state_), 0) << "a second logoff";
        // Fetched again so that the logout is in the list, both for the comparison and for the
        // schema check at the end of the row.
        requests = server.requests();
        EXPECT_EQ(operationsFrom(requests, beforeLogoff),
                  c.loggedOn ? std::vector<std::string>{"logoutRequest"} : std::vector<std::string>{});
        EXPECT_FALSE(state_->session.LoggedOn);
        // Logoff must release the connection in rows without a login as well.
        EXPECT_EQ(state_->transport.curl, nullptr);
        for (const auto &request : requests)
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }
}

} // namespace
} // namespace qp::gws::test
