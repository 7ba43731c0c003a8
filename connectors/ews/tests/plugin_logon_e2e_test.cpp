// The EWS plug-in as the engine loads it (rows 40 and 41): the probe call
// through com_Logon sends nothing, the real call logs on to the fake EWS
// server without showing the password, and com_GetFolderNames and
// com_GetTrueFolder give the sorted folder list with its FolderTags.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kEwsRow = 40;
constexpr int kEwsTwinRow = 41;
const char *const kUser = "ann@contoso.example";
// The ampersand makes the password's XML-escaped form differ from its plain one, so the log check
// at the end of the test has two spellings to search for.
const char *const kPassword = "Pl4in&Secret";

// Calls com_Logon the way both steps of the test need it: only `param` differs between the probe
// (0) and the real logon (1). User, password, server and tag are filled in; the zeroed buffers in
// between reach the plug-in as empty, writable strings.
int logon(int param, const std::string &server, const std::string &tag) {
    char text[12][1024] = {};
    int number = 0;
    (void)qp::copyToBuffer(text[0], kUser);
    (void)qp::copyToBuffer(text[1], kPassword);
    (void)qp::copyToBuffer(text[2], server);
    (void)qp::copyToBuffer(text[10], tag);
    return com_Logon(1, text[0], text[1], text[2], text[3], text[4], text[5], text[6], text[7], &number, text[8],
                     text[9], 0, param, 0, text[10], nullptr);
}

// The callback of com_GetFolderNames receives nothing but the text, so the target vector has to be
// reachable from here. It must be set before the listing starts, because collectFolder uses it
// without a check.
std::vector<std::string> *listed = nullptr;
void collectFolder(char *text) { listed->push_back(text); }

TEST(EwsPlugin, LogsOnAndListsTheFoldersThroughTheEngine) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir seed, data;
    // The nested folders give a path of three levels. The lower-case "archive" shows that the list
    // is sorted without regard to case: by byte value it would come after "Sent Items".
    std::filesystem::create_directories(seed.file("Inbox/Projects/2024"));
    std::filesystem::create_directories(seed.file("archive"));
    qp::test::writeFile(seed.file("Inbox/Projects/one.eml"), "Subject: one\r\n\r\nbody\r\n");
    qp::test::FakeEwsServer server(seed.path(), kUser, kPassword,
                                   R"({"auth": ["NTLM"], "folders": [{"path": "Calendar", "class": "IPF.Appointment",
                                       "distinguished": "calendar"}]})");
    QP_REQUIRE_PEER(server);
    qp::test::writeFile(data.file("settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
    qp::test::ScopedEnv dataDir("QP_DATA_DIR", data.path());
    qp::test::ScopedEnv clock("QP_TEST_CLOCK", "manual");
    qp::test::EngineJob job("/DEBUG^/CURLDEBUG");
    ASSERT_EQ(com_LoadLibraries(kEwsRow, kEwsTwinRow), 0);
    const std::string database = "127.0.0.1:" + std::to_string(server.port());

    // This check has to come before the real logon, which leaves requests in the server's record.
    EXPECT_EQ(logon(0, database, "EWS"), LogonContinue);
    EXPECT_TRUE(server.requests().empty()) << "the probe sends nothing";
    ASSERT_EQ(logon(1, database, "EWS"), LogonOk);
    EXPECT_TRUE(job.logHas("EWS server version: 15"));

    std::vector<std::string> folders;
    listed = &folders;
    char nothing[] = "";
    EXPECT_EQ(com_GetFolderNames(nothing, collectFolder), 0);
    listed = nullptr;
    // Levels are joined with "^". Only Inbox^Projects has a 1 in its tag, and it is the only
    // folder seeded with a message; Calendar, seeded as IPF.Appointment, has FCLASS 2.
    EXPECT_EQ(folders, (std::vector<std::string>{
                           "archive {QP:0:FCLASS:0}",
                           "Calendar {QP:0:FCLASS:2}",
                           "Deleted Items {QP:0:FCLASS:0}",
                           "Drafts {QP:0:FCLASS:0}",
                           "Inbox {QP:0:FCLASS:0}",
                           "Inbox^Projects {QP:1:FCLASS:0}",
                           "Inbox^Projects^2024 {QP:0:FCLASS:0}",
                           "Sent Items {QP:0:FCLASS:0}",
                       }));
    char path[FlowFolderPathSize] = "";
    // The index counts from 0 in the sorted list above, so 6 is the seventh entry, and the path
    // comes back without its tag. For 99, past the eight entries, the buffer still holds the
    // earlier path, so finding it empty shows that the failed call cleared it.
    EXPECT_EQ(com_GetTrueFolder(6, path), 6);
    EXPECT_STREQ(path, "Inbox^Projects^2024");
    EXPECT_EQ(com_GetTrueFolder(99, path), -1);
    EXPECT_STREQ(path, "");

    EXPECT_NE(job.logLineStarting(std::string("Logon for Exchange Web Services, database=") + database +
                                  ", user=" + kUser + "/*****"),
              "");
    for (const std::string &line : job.logLines()) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
        EXPECT_EQ(line.find("Pl4in&amp;Secret"), std::string::npos) << line;
    }
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
    // The job's end: Logoff frees the handle and the table.
    EXPECT_EQ(com_Logoff(0), 0);
}

} // namespace
