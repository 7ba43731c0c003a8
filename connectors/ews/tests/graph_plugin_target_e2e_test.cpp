// The Graph writer through the engine: the plug-in (row 41) logged on as
// the writer with /USEGRAPH2 and an app-only sign-in against the identity
// and Graph fake, then com_InitWrite and com_CloseWrite: a mail path is
// created level by level under the mailbox's top folder and found again,
// a calendar is created once, and a folder the table cannot hold a request
// for is refused by name. Every body must pass the fake's check.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/text_buffer.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

const char *const kUser = "ann@contoso.example";

// Makes the probe and the real call with the same buffers and returns the real call's result; the
// probe's answer is overwritten. text[2], where the logon tests put the EWS server's address,
// stays empty, as no EWS server runs here.
int writerLogon() {
    char text[12][1024] = {};
    int number = 0;
    (void)qp::copyToBuffer(text[0], kUser);
    (void)qp::copyToBuffer(text[1], "unused");
    (void)qp::copyToBuffer(text[10], "EWS");
    int result = LogonContinue;
    for (int param : {0, 1})
        result = com_Logon(0, text[0], text[1], text[2], text[3], text[4], text[5], text[6], text[7], &number, text[8],
                           text[9], 0, param, 0, text[10], nullptr);
    return result;
}

// The path is copied into a writable buffer of the full FlowFolderPathSize, since com_InitWrite
// takes a plain char pointer; the padding also ends the string. com_CloseWrite follows a refused
// folder too and must still return 0.
int initWrite(const std::string &folder, int type) {
    std::vector<char> name(folder.begin(), folder.end());
    name.resize(FlowFolderPathSize, '\0');
    const int result = com_InitWrite(name.data(), 0, type);
    EXPECT_EQ(com_CloseWrite(type), 0);
    return result;
}

TEST(GraphPluginTarget, CreatesThroughTheEngineAndFindsAgain) {
    QP_REQUIRE_FIXTURES();
    if (!std::filesystem::exists(qp::test::serversFolder() +
                                 "graph-types/node_modules/@microsoft/microsoft-graph-types/microsoft-graph.d.ts"))
        GTEST_SKIP() << "the Graph types are not installed (scripts/setup test)";
    qp::test::TempDir seed, data;
    // Projects exists beforehand, so creating "Projects^2024^Q1" must send requests for the two
    // lower levels only.
    std::filesystem::create_directories(seed.file("mail/Projects"));
    qp::test::FakeIdentityServer graph(
        R"({"client_id": "c", "apps": [{"tenant": "contoso.example", "client_id": "app", "client_secret": "s"}],
            "users": [{"id": "1", "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}],
            "site": "contoso.sharepoint.com"})",
        "", 1, seed.path());
    if (!graph.running())
        GTEST_SKIP() << "peer not available: " << graph.why();
    qp::test::writeFile(data.file("settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() +
                                                        "\nMicrosoftIdentityHost=" + graph.host() +
                                                        "\nMicrosoftGraphHost=" + graph.host() + "\n");
    qp::test::ScopedEnv dataDir("QP_DATA_DIR", data.path());
    qp::test::ScopedEnv clock("QP_TEST_CLOCK", "manual");
    // In this form '/' separates tenant, application and secret, and the three must match the
    // "apps" entry given to the fake.
    qp::test::EngineJob job("/USEGRAPH2^/AUTHEWSO2^contoso.example/app/s");
    ASSERT_EQ(com_LoadLibraries(40, 41), 0);
    ASSERT_EQ(writerLogon(), LogonOk) << qp::test::readFile(job.systemDir() + "qplog.txt");

    // Collects the creating requests afresh at each call. The path prefix leaves out posts made
    // elsewhere, and getMailTips is skipped because it is a POST that creates nothing.
    auto posts = [&] {
        std::vector<qp::test::RecordedRequest> found;
        for (const auto &request : graph.requests())
            if (request.method == "POST" && request.path.rfind("/v1.0/users/", 0) == 0 &&
                request.path.find("getMailTips") == std::string::npos)
                found.push_back(request);
        return found;
    };
    EXPECT_EQ(initWrite("Projects^2024^Q1", 0), 0);
    // An assertion that ends the test, because the next lines index into the list.
    ASSERT_EQ(posts().size(), 2u);
    EXPECT_EQ(posts()[0].body, R"({"displayName":"2024"})");
    EXPECT_EQ(posts()[1].body, R"({"displayName":"Q1"})");
    EXPECT_EQ(initWrite("Projects^2024^Q1", 0), 0);
    EXPECT_EQ(initWrite("Trips", 2), 0);
    EXPECT_EQ(initWrite("Trips", 2), 0);
    // Two folders and one calendar make three. The second call for each path must have found what
    // the first one created.
    ASSERT_EQ(posts().size(), 3u) << "found again, not created twice";
    EXPECT_EQ(posts()[2].path, "/v1.0/users/ann%40contoso.example/calendars");
    // The control character makes the folder impossible to request: the call returns 1, the log
    // names the folder, and the number of posts stays at three.
    EXPECT_EQ(initWrite(std::string("Bell\x07"), 0), 1);
    EXPECT_TRUE(job.logHas("QP Error: cannot create folder \"Bell\x07\": the name holds a control character"));
    EXPECT_EQ(posts().size(), 3u);
    for (const auto &request : posts())
        EXPECT_EQ(request.schemaError, "") << request.path << ": " << request.body;
    // The fake also reports failed checks in its own output, which covers requests that posts()
    // filters out.
    EXPECT_EQ(graph.output().find("fails Graph's metadata"), std::string::npos) << graph.output();
    (void)com_Logoff(0);
}

} // namespace
