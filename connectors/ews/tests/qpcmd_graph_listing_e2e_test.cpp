// A whole job through qpcmd from Microsoft Graph (/USEGRAPH with app-only
// /AUTHEWSO) to a Transport File, against the Graph fake run from its
// command line on a seed folder: the logon lists one "Graph Folder:" line
// per folder of the seed tree, with its class and its number of items.
// (Reading the folders' items comes with the Graph readers.)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/servers/fake_https_server.h"
#include "tests/servers/fake_identity_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace {

// The config further down spells this address out by hand, so a change here has to be made there
// too, or the job logs on for a user the fake was not given.
const char *const kUser = "ann@contoso.example";
const char *const kAppId = "3f0e2c1a-9b8d-4e6f-a1b2-c3d4e5f60718";
// The secret holds characters with a meaning in a form-encoded body: an unescaped + reads as a
// space and & ends the field. It must not hold a |, which parts the tenant, id and secret on the
// /AUTHEWSO line.
const char *const kAppSecret = "app+Secret&with=odd~chars";

TEST(GraphQpcmd, UseGraphJobListsTheSeedTreeWithItsCounts) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    // The closing slash matters, since folder names are joined straight onto this string.
    const std::string seed = dir.file("seed/");
    // The seed tree: each file one item of its folder.
    const std::vector<std::pair<std::string, int>> files = {{"mail/Inbox/Clients/Acme", 2},
                                                            {"mail/Inbox/Clients/Globex", 0},
                                                            {"mail/Inbox", 1},
                                                            {"mail/Projects/2024/Q1", 3},
                                                            {"mail/Projects/2025", 0},
                                                            {"contacts/Friends", 2},
                                                            {"calendars/Team", 1},
                                                            {"todo/Errands", 2}};
    // A folder with count 0 is still created, so Globex and 2025 exist and are expected with
    // count=0. Parents such as Projects and 2024 come into being only through create_directories
    // and hold no items of their own.
    for (const auto &[folder, count] : files) {
        std::filesystem::create_directories(seed + folder);
        for (int i = 0; i < count; ++i) {
            const std::string name = seed + folder + "/" + std::to_string(i + 1);
            // Only mail folders get message files with headers; for the others the listing needs
            // just the number of files. In Acme, i = 1 gives 2.eml with the subject s1.
            if (folder.rfind("mail/", 0) == 0)
                qp::test::writeFile(name + ".eml", "From: b@contoso.example\r\nSubject: s" + std::to_string(i) +
                                                       "\r\nDate: Tue, 05 Mar 2024 10:00:07 +0000\r\n\r\nx\r\n");
            else
                qp::test::writeFile(name + ".txt", "x");
        }
    }
    const std::string config = std::string(R"({"client_id": "7b1c4e90-5a2f-4d8b-9c36-e1a7f0b2d5c4",
        "apps": [{"tenant": "contoso.example", "client_id": ")") +
                               kAppId + R"(", "client_secret": ")" + kAppSecret + R"("}],
        "users": [{"id": "5b0c7e2a-0001-4c5d-8e9f-0a1b2c3d4e5f", "displayName": "Ann Lee",
                   "userPrincipalName": "ann@contoso.example", "mail": "ann@contoso.example"}]})";
    // The seed tree is complete on disk before the fake is started on it.
    qp::test::FakeIdentityServer graph(config, "", 1, seed);
    QP_REQUIRE_PEER(graph);
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("work"));
    // One fake answers both as the identity host and as the Graph host. Its address is known only
    // once it runs, so the settings are written after the start; the job finds them through
    // QP_DATA_DIR.
    qp::test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() +
                                                            "\nMicrosoftIdentityHost=" + graph.host() +
                                                            "\nMicrosoftGraphHost=" + graph.host() + "\n");

    // Only the first of the four kinds is switched on, yet contact, calendar and task folders are
    // expected in the listing as well.
    std::string job = std::string("[SwitchData]\n/LTEXT /USEGRAPH /AUTHEWSO contoso.example|") + kAppId + "|" +
                      kAppSecret + "\n[Migrating]\n1 0 0 0\n";
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\nEWSS\nworldwide\n" + kUser + "\nunused\n\n0\n";
    // All four target sections name the same Transport File.
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + dir.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    // The log is read from the job1 folder beside the job file, not from the folder given with /D.
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    const std::vector<std::string> log = qp::test::readLogLines(dir.file("job1/qplog-1.txt"));
    // With no log the search for the secret below would look at nothing, so the test stops here
    // and shows what the command printed.
    ASSERT_FALSE(log.empty()) << run.output << run.errors;

    std::vector<std::string> listed;
    for (const std::string &line : log)
        if (line.rfind("Graph Folder: ", 0) == 0)
            listed.push_back(line);
    // Both lists are sorted, so the order of logging does not matter. Repeated lines stay in, so a
    // folder listed twice fails the comparison.
    std::sort(listed.begin(), listed.end());
    // The seed tree, the folders every mailbox has, and their counts.
    std::vector<std::string> expected = {
        "Graph Folder: Calendar, type=2, count=0",
        "Graph Folder: Contacts, type=1, count=0",
        "Graph Folder: Deleted Items, type=0, count=0",
        "Graph Folder: Drafts, type=0, count=0",
        "Graph Folder: Errands, type=3, count=2",
        "Graph Folder: Friends, type=1, count=2",
        "Graph Folder: Inbox, type=0, count=1",
        "Graph Folder: Inbox^Clients, type=0, count=0",
        "Graph Folder: Inbox^Clients^Acme, type=0, count=2",
        "Graph Folder: Inbox^Clients^Globex, type=0, count=0",
        "Graph Folder: Projects, type=0, count=0",
        "Graph Folder: Projects^2024, type=0, count=0",
        "Graph Folder: Projects^2024^Q1, type=0, count=3",
        "Graph Folder: Projects^2025, type=0, count=0",
        "Graph Folder: Sent Items, type=0, count=0",
        "Graph Folder: Tasks, type=3, count=0",
        "Graph Folder: Team, type=2, count=1",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << run.output << run.errors;

    // The logon line is compared whole, with the password shown as five stars, and each line of
    // the log is searched for the app secret.
    bool graphLogon = false;
    for (const std::string &line : log) {
        graphLogon = graphLogon || line == std::string("Logon for Microsoft Graph, user=") + kUser + "/*****";
        EXPECT_EQ(line.find(kAppSecret), std::string::npos) << line;
    }
    EXPECT_TRUE(graphLogon);
    // Every request went with a token the fake issued; every answer kept to
    // Graph's metadata.
    for (const auto &request : graph.requests())
        if (request.path.find("/oauth2/") == std::string::npos) {
            // Requests with /oauth2/ in their path fetch the token and so cannot carry one yet.
            // The assertion keeps a missing header from being dereferenced.
            const auto bearer = request.headers.find("Authorization");
            ASSERT_NE(bearer, request.headers.end()) << request.path;
            EXPECT_TRUE(bearer->second.rfind("Bearer ", 0) == 0 || bearer->second.rfind("bearer ", 0) == 0)
                << request.path;
        }
    EXPECT_EQ(graph.output().find("fails Graph's metadata"), std::string::npos) << graph.output();
}

} // namespace
