// A logon test through qpcmd (/LOGON) as a user would run it: tag EWSAMZ,
// the impersonation role with the organization's key in [SwitchData], the
// EWS fake in WorkMail mode as the server and the WorkMail service fake
// for the token. Then the plug-in through com_Logon and com_GetFolderNames
// in an engine job. Neither the log nor qpcmd's output holds the secret
// access key or the token.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "connectors/amz/tests/amz_service_peer.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::amz::test {
namespace {

// Two end-to-end tests log on to WorkMail with an impersonation role, once in a separate qpcmd
// process and once through the com_ calls inside the test process. Both start an EWS fake over a
// seeded folder tree and a service fake that hands out the token, then write a settings file
// pointing the connector at them. The fakes must be running before the settings and job text are
// built, because both contain their ports. Each test then checks the result, that one token was
// accepted, and that the log stays free of the secret key.
constexpr const char *kUser = "ann@example.org";
constexpr int kWorkMailRow = 49;
constexpr int kWorkMailTwinRow = 54;

// Gives the switch as it stands in a job file, with a space before the value and bars between its
// four parts. The engine test spells the same switch with ^ in place of the space, so a change to
// the parts belongs in both places.
std::string roleSwitch() {
    return std::string("/AUTHAMZI ") + kRole + "|" + kOrganization + "|" + kAccessKey + "|" + kSecret;
}

// The host carries the region us-east-1, the same one that the service URL setting is keyed by;
// only the port varies per run.
std::string ewsUrl(const qp::test::FakeEwsServer &ews) {
    return "https://workmail.us-east-1.localhost:" + std::to_string(ews.port()) + "/EWS/Exchange.asmx";
}

// The CA file lets TLS accept the fakes' certificates. The file takes effect only where
// QP_DATA_DIR names the data folder under dir, so each test sets that variable.
void writeSettings(const qp::test::TempDir &dir, const AmzServicePeer &service) {
    std::filesystem::create_directories(dir.file("data"));
    qp::test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() +
                                                            "\nWorkMailServiceUrl.us-east-1=" + service.url() + "\n");
}

// Matches the exact spacing of the service fake's JSON log, so a change in how it prints would
// make the count 0.
int acceptedTokens(const AmzServicePeer &service) {
    int count = 0;
    for (const std::string &line : service.logLines())
        count += line.find("\"accepted\": true") != std::string::npos ? 1 : 0;
    return count;
}

TEST(AmzQpcmd, LogonTestWithAnImpersonationRole) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir, seed;
    std::filesystem::create_directories(seed.file("Inbox/Projects"));
    // The password given here never enters the job, whose password line is blank, so the logon
    // rests on the token.
    qp::test::FakeEwsServer ews(seed.path(), kUser, "unused-pw", "{}", {"--workmail", "--service-token", kToken});
    QP_REQUIRE_PEER(ews);
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    writeSettings(dir, service);
    std::filesystem::create_directories(dir.file("work"));
    std::string job = "[SwitchData]\n/LTEXT /DEBUG /CURLDEBUG " + roleSwitch() + "\n[Migrating]\n1 0 0 0\n";
    job += "[EmailFrom]\nEWSAMZ\n" + ewsUrl(ews) + "\n" + kUser + "\n\n\n0\n";
    job += "[EmailTo]\nTF\n" + dir.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    const qp::test::CommandResult result = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/"), "/LOGON"},
        "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    std::string log;
    for (const std::string &line : qp::test::readLogLines(dir.file("job1/qplog-1.txt")))
        log += line + "\n";

    EXPECT_EQ(result.exitCode, 2) << result.output << result.errors << log;
    EXPECT_NE(log.find("Workmail token expires in 900 seconds"), std::string::npos) << log;
    EXPECT_NE(log.find("WorkMail EWS server version: 15"), std::string::npos) << log;
    // One token serves the whole logon, however many EWS requests it makes.
    EXPECT_EQ(acceptedTokens(service), 1);
    for (const auto &request : ews.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
    // The positive log checks above keep this from passing on an empty log.
    for (const std::string &text : {log, result.output, result.errors}) {
        EXPECT_EQ(text.find(kSecret), std::string::npos);
        EXPECT_EQ(text.find(kToken), std::string::npos);
    }
}

// The folder callback receives only the text, so it reaches the test's vector through this
// pointer, which must be set before the listing starts.
std::vector<std::string> *listed = nullptr;
void collectFolder(char *text) { listed->push_back(text); }

TEST(AmzPlugin, LogsOnAndListsTheFoldersThroughTheEngine) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir data, seed;
    std::filesystem::create_directories(seed.file("Inbox/Projects"));
    std::filesystem::create_directories(seed.file("Sync Issues/Conflicts"));
    qp::test::writeFile(seed.file("Inbox/Projects/one.eml"), "Subject: one\r\n\r\nbody\r\n");
    qp::test::FakeEwsServer ews(seed.path(), kUser, "unused-pw", "{}", {"--workmail", "--service-token", kToken});
    QP_REQUIRE_PEER(ews);
    AmzServicePeer service;
    QP_REQUIRE_PEER(service);
    writeSettings(data, service);
    // Set before the job and the libraries exist, so that both start with these values.
    qp::test::ScopedEnv dataDir("QP_DATA_DIR", data.file("data"));
    qp::test::ScopedEnv clock("QP_TEST_CLOCK", "manual");
    qp::test::EngineJob job("/DEBUG^" + std::string("/AUTHAMZI^") + kRole + "|" + kOrganization + "|" + kAccessKey +
                            "|" + kSecret);
    ASSERT_EQ(com_LoadLibraries(kWorkMailRow, kWorkMailTwinRow), 0);
    // Zeroed, so every argument not filled below is an empty string in its own writable buffer.
    char text[12][1024] = {};
    int number = 0;
    (void)qp::copyToBuffer(text[0], kUser);
    (void)qp::copyToBuffer(text[2], ewsUrl(ews));
    (void)qp::copyToBuffer(text[10], "EWSAMZ");
    ASSERT_EQ(com_Logon(1, text[0], text[1], text[2], text[3], text[4], text[5], text[6], text[7], &number, text[8],
                        text[9], 0, 1, 0, text[10], nullptr),
              LogonOk);
    std::vector<std::string> folders;
    listed = &folders;
    char nothing[] = "";
    EXPECT_EQ(com_GetFolderNames(nothing, collectFolder), 0);
    // Cleared so that no pointer to the local vector outlives the test.
    listed = nullptr;
    // Projects shows 1 because one.eml was seeded there; the other listed folders hold no message
    // and show 0.
    EXPECT_EQ(folders, (std::vector<std::string>{"Deleted Items {QP:0:FCLASS:0}", "Drafts {QP:0:FCLASS:0}",
                                                 "Inbox {QP:0:FCLASS:0}", "Inbox^Projects {QP:1:FCLASS:0}",
                                                 "Sent Items {QP:0:FCLASS:0}"}))
        << "the reader leaves out Sync Issues and its Conflicts";
    char path[FlowFolderPathSize] = "";
    // Positions count from zero in the listing above: Deleted Items 0, Drafts 1, Inbox 2,
    // Inbox^Projects 3. The path comes back without the braced suffix.
    EXPECT_EQ(com_GetTrueFolder(3, path), 3);
    EXPECT_STREQ(path, "Inbox^Projects");
    EXPECT_EQ(acceptedTokens(service), 1);
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find(kSecret), std::string::npos) << line;
    EXPECT_EQ(com_Logoff(1), 0);
}

} // namespace
} // namespace qp::amz::test
