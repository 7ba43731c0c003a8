// A whole job through qpcmd from the fake EWS server ("EWSS") to a
// Transport File: the logon learns the server version and the job lists
// one folder line per folder of the seeded three-level tree. (Reading the
// folders' items comes with the EWS reader.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace {

// Seeds a folder tree on disk, serves it through a fake EWS server and runs qpcmd as a separate
// process on a job file written here. The verdict comes from what the run leaves behind: the job's
// log lines and the requests the server recorded. The folders, settings file and job file have to
// exist before the command starts, and the log is read after it returns.
const char *const kUser = "ann@contoso.example";
const char *const kPassword = "qpcmd-Secret";

TEST(EwsQpcmd, EwssToTransportFileListsTheSeededTree) {
    QP_REQUIRE_FIXTURES();
    qp::test::TempDir dir;
    const std::string seed = dir.file("seed/");
    // Only the four deepest paths are named, because create_directories makes the parents too:
    // Inbox, Inbox/Clients, Projects and Projects/2024. That gives eight seeded folders.
    for (const char *folder : {"Inbox/Clients/Acme", "Inbox/Clients/Globex", "Projects/2024/Q1", "Projects/2025"})
        std::filesystem::create_directories(seed + folder);
    qp::test::writeFile(seed + "Inbox/Clients/Acme/one.eml", "Subject: one\r\nMessage-ID: <one@example>\r\n\r\nx\r\n");
    qp::test::FakeEwsServer server(seed, kUser, kPassword, R"({"auth": ["NTLM"]})");
    QP_REQUIRE_PEER(server);
    std::filesystem::create_directories(dir.file("data"));
    std::filesystem::create_directories(dir.file("work"));
    qp::test::writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");

    const std::string database = "127.0.0.1:" + std::to_string(server.port());
    std::string job = "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n";
    // Each section has the same six lines: type, location, user, password, an empty line and 0.
    // All four source sections point at the one fake server.
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\nEWSS\n" + database + "\n" + kUser + "\n" + kPassword + "\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + dir.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(dir.file("job1.qpd"), job);
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", dir.file("job1.qpd"), "/JOBNO", "1", "/D", dir.file("work/")}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    const std::vector<std::string> log = qp::test::readLogLines(dir.file("job1/qplog-1.txt"));
    // Stops here on an empty log, since the password check below would otherwise pass without
    // having looked at a single line.
    ASSERT_FALSE(log.empty()) << run.output << run.errors;

    auto has = [&](const std::string &text) {
        for (const std::string &line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("EWS server version: 15"));
    // One line per folder of the mailbox: the seeded tree and the folders
    // every mailbox has.
    const std::vector<std::string> folders = {"Deleted Items",
                                              "Drafts",
                                              "Inbox",
                                              "Inbox/Clients",
                                              "Inbox/Clients/Acme",
                                              "Inbox/Clients/Globex",
                                              "Projects",
                                              "Projects/2024",
                                              "Projects/2024/Q1",
                                              "Projects/2025",
                                              "Sent Items"};
    // The count catches an extra or repeated folder, and the loop after it catches a missing one.
    // Eight seeded folders plus Deleted Items, Drafts and Sent Items make eleven.
    int folderLines = 0;
    for (const std::string &line : log)
        folderLines += line.find(": type=0, path=") != std::string::npos ? 1 : 0;
    EXPECT_EQ(folderLines, static_cast<int>(folders.size()));
    // The text " (original: " closes the path, so the line for "Inbox/Clients" cannot satisfy the
    // check for "Inbox".
    for (const std::string &folder : folders)
        EXPECT_TRUE(has(": type=0, path=" + folder + " (original: ")) << folder;
    // The password is written into the job file in plain text, so this holds the log to never
    // repeating it.
    for (const std::string &line : log)
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
