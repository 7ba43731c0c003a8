// A real EWS client, Debian's python3-exchangelib, against the fake EWS
// server (ews_client_check.py): it logs on with NTLM, or with Basic when
// the fake offers only Basic, lists the folder tree, reads every seeded
// item's MIME content and creates a message that a second read returns,
// and the fake's schema check refuses none of its requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"

namespace qp::test {
namespace {

// Runs ews_client_check.py as a child process against a FakeEwsServer and judges the outcome from
// both sides: the client's exit code and output, and the requests the server recorded. Each test
// fills its seed folder before it builds the server on that path, and skips when the Python module
// is missing. The parameterised test runs once for each ClientCase; the last test gives a wrong
// password and expects the client to fail.
const char *const kClientUser = "ann@contoso.example";
// Contains & and <, which are markup characters in XML, so the logon is tried with a password that
// is not plain letters.
const char *const kClientPassword = "pa&ss<word";

// Asks the same interpreter that later runs the client script, so the answer holds for that run.
bool exchangelibInstalled() { return runCommand({python3(), "-c", "import exchangelib"}).exitCode == 0; }

// Mail folders with plain, multipart and UTF-8 messages, one folder nested
// two deep and one empty.
void writeSeed(const TempDir &seed) {
    // Parent folders are made along the way: "Inbox/Projects" also gives Inbox, where two messages
    // go below.
    for (const char *folder : {"Inbox/Projects", "Archive/2023", "Empty"})
        std::filesystem::create_directories(seed.file(folder));
    writeFile(seed.file("Inbox/01.eml"), "From: Bob <bob@example.org>\r\nTo: ann@contoso.example\r\n"
                                         "Subject: Hello\r\nMessage-ID: <1@example.org>\r\n"
                                         "Date: Fri, 01 Mar 2024 09:00:00 +0000\r\n\r\nHi Ann\r\n");
    // The message has raw 8-bit text and a base64 attachment. The literal is split before the "e"
    // on purpose: a hex escape takes as many hex digits as follow, so \x9f and e written together
    // would be read as one escape.
    writeFile(seed.file("Inbox/02.eml"),
              "From: Cy <cy@example.org>\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; "
              "charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\nGr\xc3\xbc\xc3\x9f"
              "e\r\n--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
              "filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECAw==\r\n--b1--\r\n");
    writeFile(seed.file("Inbox/Projects/01.eml"), "Subject: Plan\r\n\r\nThe plan\r\n");
    writeFile(seed.file("Archive/2023/01.eml"), "Subject: Old\r\n\r\nAn old message\r\n");
}

struct ClientCase {
    const char *name;
    const char *config;     // the fake's script
    const char *authLine;   // what the client reports it used
    const char *authScheme; // the scheme of the requests the fake took
};

// GoogleTest finds this by argument lookup and shows the case's name in its messages instead of
// the bytes of the struct.
void PrintTo(const ClientCase &c, std::ostream *os) { *os << c.name; }

class ExchangelibClientTest : public ::testing::TestWithParam<ClientCase> {};

// The client's own report is checked first and the server's record of the same run after it, so a
// client that claims success without sending the expected operations still fails.
TEST_P(ExchangelibClientTest, LogsOnListsReadsAndCreatesWithoutASchemaFailure) {
    QP_REQUIRE_FIXTURES();
    if (!exchangelibInstalled())
        GTEST_SKIP() << "python3-exchangelib is not installed (scripts/setup test)";
    const ClientCase &c = GetParam();
    TempDir seed;
    writeSeed(seed);
    // The user and password match what the client gets below; c.config decides which schemes are
    // offered.
    FakeEwsServer server(seed.path(), kClientUser, kClientPassword, c.config);
    QP_REQUIRE_PEER(server);

    CommandResult client =
        runCommand({python3(), serversFolder() + "ews_client_check.py", "--url", server.url(), "--ca",
                    testCa().caFile(), "--user", kClientUser, "--password", kClientPassword, "--seed", seed.path()});
    EXPECT_EQ(client.exitCode, 0) << client.output << client.errors;
    EXPECT_NE(client.output.find(c.authLine), std::string::npos) << client.output;
    // Five of these folders come from writeSeed(): Archive, Archive/2023, Empty, Inbox and
    // Inbox/Projects. The seed has no Deleted Items, Drafts or Sent Items, so the server has to
    // supply them.
    EXPECT_NE(client.output.find("folders: Archive, Archive/2023, Deleted Items, Drafts, Empty, Inbox, "
                                 "Inbox/Projects, Sent Items\n"),
              std::string::npos)
        << client.output;
    // Two messages in Inbox, one in Inbox/Projects and one in Archive/2023 make 4.
    EXPECT_NE(client.output.find("items read: 4\n"), std::string::npos) << client.output;
    EXPECT_NE(client.output.find("created message read back\n"), std::string::npos) << client.output;

    std::set<std::string> operations;
    int authenticated = 0;
    for (const RecordedRequest &request : server.requests()) {
        EXPECT_EQ(request.schemaError, "") << request.operation << ": " << request.body;
        operations.insert(request.operation);
        // The map keeps header names as the client sent them, so this lookup depends on the exact
        // spelling.
        auto header = request.headers.find("Authorization");
        // rfind with position 0 matches only at the start, so this is a prefix test: "NTLM " has
        // to open the header value.
        if (header != request.headers.end() && header->second.rfind(c.authScheme, 0) == 0)
            ++authenticated;
    }
    // Asks for one such request, not for all, because a client may send its first request without
    // credentials and wait for the challenge.
    EXPECT_GT(authenticated, 0);
    // The set holds each operation once however often it was sent, so count() is 1 when it
    // occurred and 0 when not.
    for (const char *name : {"GetFolder", "FindFolder", "FindItem", "GetItem", "CreateItem"})
        EXPECT_EQ(operations.count(name), 1u) << name;
}

// The authLine values end in a newline so that the whole end of the line must match, and the
// schemes end in a space so that a longer scheme name does not match.
INSTANTIATE_TEST_SUITE_P(Schemes, ExchangelibClientTest,
                         ::testing::Values(ClientCase{"Ntlm", "{}", "auth: NTLM\n", "NTLM "},
                                           ClientCase{"BasicOnly", R"({"auth": ["Basic"]})", "auth: basic\n",
                                                      "Basic "}));

// Differs from the runs above in the client's --password alone; the server keeps kClientPassword.
TEST(ExchangelibClientTest, AWrongPasswordIsRefused) {
    QP_REQUIRE_FIXTURES();
    if (!exchangelibInstalled())
        GTEST_SKIP() << "python3-exchangelib is not installed (scripts/setup test)";
    TempDir seed;
    writeSeed(seed);
    FakeEwsServer server(seed.path(), kClientUser, kClientPassword);
    QP_REQUIRE_PEER(server);
    CommandResult client =
        runCommand({python3(), serversFolder() + "ews_client_check.py", "--url", server.url(), "--ca",
                    testCa().caFile(), "--user", kClientUser, "--password", "wrong", "--seed", seed.path()});
    EXPECT_NE(client.exitCode, 0);
    // The exit code alone could also mean a broken script or a failed connection; the message ties
    // the failure to the logon.
    EXPECT_NE(client.errors.find("Invalid credentials"), std::string::npos) << client.errors;
}

} // namespace
} // namespace qp::test
