// Gmail filters carried into Exchange inbox rules by one qpcmd job under
// /MAILRULES: the Google reader's rules file, in the form every connector
// shares, read back by the EWS writer's rules import. The source is the
// fake Google service, the target a fake EWS server checking every request
// against Exchange's schema; python3-exchangelib reads the target's rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_google_service.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kAnn = "ann@example.org";
const char *const kTargetUser = "ben@fabrikam.example";
const char *const kTargetPassword = "Target-Pw-8";

void writeMessage(const std::string &folder, const std::string &id) {
    fs::create_directories(folder);
    writeFile(folder + "/" + id + ".eml", "From: Carl <carl@example.net>\r\nTo: Ann <ann@example.org>\r\nSubject: " +
                                              id + "\r\nDate: Mon, 01 Jun 2020 10:00:00 +0000\r\nMessage-ID: <" + id +
                                              "@example.net>\r\n\r\nBody of " + id + ".\r\n");
}

// A subject filter that files into a nested label and marks read, a sender
// filter adding two labels, a size filter that stars, and one that forwards.
const char *const kAnnFilters = R"([
 {"criteria": {"subject": "invoice"},
  "action": {"addLabelIds": ["Finance/Invoices"], "removeLabelIds": ["UNREAD"]}},
 {"criteria": {"from": "boss@example.com"}, "action": {"addLabelIds": ["Work", "Work/Projects"]}},
 {"criteria": {"size": 2048000, "sizeComparison": "larger"}, "action": {"addLabelIds": ["STARRED"]}},
 {"criteria": {"to": "team@example.org"}, "action": {"forward": "carl@example.net"}}
])";

// The settings of both fakes in one file: the Google hosts, and a CA file
// trusting both fakes' certificates.
void writeSettings(const TempDir &dir, const FakeGoogleService &google) {
    writeFile(dir.file("data/ca.pem"), readFile(google.caFile()) + readFile(testCa().caFile()));
    std::istringstream lines(readFile(google.settingsFile()));
    std::string settings;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("QP_CA_FILE=", 0) != 0)
            settings += line + "\n";
    writeFile(dir.file("data/settings.conf"), settings + "QP_CA_FILE=" + dir.file("data/ca.pem") + "\n");
}

TEST(GmailRulesToExchange, FiltersBecomeInboxRulesOfTheTarget) {
    QP_REQUIRE_FIXTURES();
    TempDir dir, seed;
    for (const char *label : {"Finance/Invoices", "Work/Projects", "INBOX"})
        writeMessage(seed.file(kAnn) + "/" + label, std::string("in-") + label[0]);
    writeFile(seed.file(kAnn) + "/filters.json", kAnnFilters);
    for (const char *folder : {"work", "data", "target"})
        fs::create_directories(dir.file(folder));

    FakeGoogleService google(seed.path());
    if (!google.running())
        GTEST_SKIP() << "fake Google service not available: " << google.why();
    FakeEwsServer target(dir.file("target"), kTargetUser, kTargetPassword, R"({"auth": ["NTLM"]})");
    ASSERT_TRUE(target.running()) << target.why();
    writeSettings(dir, google);

    const std::string job = "[SwitchData]\n/LTEXT /MAILRULES\n[Migrating]\n1 0 0 0\n[EmailFrom]\nGOOGLE\n" +
                            std::string(kAnn) + "\n\n" + google.refreshKey(kAnn) +
                            "\n\n0\n[EmailTo]\nEWSS\n127.0.0.1:" + std::to_string(target.port()) + "\n" + kTargetUser +
                            "\n" + kTargetPassword + "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n" +
                            "[TranslationTable]\n";
    writeFile(dir.file("job5.qpd"), job);
    const CommandResult result = runCommand(
        {binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D", dir.file("work/"), "/USER", "ann"}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}});
    std::string log;
    for (const std::string &line : readLogLines(dir.file("job5/qplog-5.txt")))
        log += line + "\n";
    ASSERT_EQ(result.exitCode, 2) << result.errors << log;
    EXPECT_NE(log.find("Found 4 filters"), std::string::npos) << log;
    EXPECT_NE(log.find("Attempted to import 4 rules"), std::string::npos) << log;
    EXPECT_EQ(log.find("QP Warning: UpdateInboxRules"), std::string::npos) << log;
    for (const RecordedRequest &request : target.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;

    const CommandResult rules = runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_rules.py",
                                            "--url", target.url(), "--ca", testCa().caFile(), "--user", kTargetUser,
                                            "--password", kTargetPassword, "--servers", serversFolder()});
    ASSERT_EQ(rules.exitCode, 0) << rules.errors;
    // A rule moves into one folder only: the second label stays behind; a
    // star is high importance; sizes are kilobytes.
    EXPECT_EQ(rules.output, "rule Gmail filter 1 enabled=true\n"
                            "  condition ContainsSubjectStrings: invoice\n"
                            "  action MarkAsRead: true\n"
                            "  action MoveToFolder: Finance/Invoices\n"
                            "rule Gmail filter 2 enabled=true\n"
                            "  condition ContainsSenderStrings: boss@example.com\n"
                            "  action MoveToFolder: Work\n"
                            "rule Gmail filter 3 enabled=true\n"
                            "  condition WithinSizeRange: MinimumSize=2000\n"
                            "  action MarkImportance: High\n"
                            "rule Gmail filter 4 enabled=true\n"
                            "  condition ContainsRecipientStrings: team@example.org\n"
                            "  action ForwardToRecipients: carl@example.net\n")
        << log;
}

} // namespace
} // namespace qp::test
