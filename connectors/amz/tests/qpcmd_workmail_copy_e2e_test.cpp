// A WorkMail to WorkMail job (EWSAMZ to EWSAMZ) through qpcmd between two
// EWS fakes in their WorkMail mode: the source seeded with the demo
// mailbox (scripts/make-demo-mailbox) and the shared MIME fixtures the EWS
// tests use; the target's store, compared by workmail_store_check.py,
// holds every source message once, equal in Python's email, in the same
// folder tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

const char *const kSourceUser = "ann@example.org";
const char *const kTargetUser = "bob@example.org";
const char *const kPassword = "WorkMail-Copy-7";

// Paths below the fixtures' mime folder. Only the file name survives the copy into the mailbox, so
// two entries must not share one: copy_file without options fails when the target exists.
const std::vector<std::string> kSharedMessages = {"comm-central/multipart-message-1.eml",
                                                  "comm-central/11-plaintext-greek.eml",
                                                  "comm-central/base64-with-whitespace.eml"};

TEST(WorkMailCopy, TheTargetHoldsEverySourceMessageEqualInTheSameTree) {
    QP_REQUIRE_FIXTURES();
    // Declared before the two servers and so destroyed after them: their seed and store folders
    // outlive them.
    TempDir dir;
    for (const char *folder : {"target-seed", "store", "work", "data"})
        std::filesystem::create_directories(dir.file(folder));
    // Lies in the folder that QP_DATA_DIR names below, and must be there before qpcmd starts, so
    // that its HTTPS calls to the fakes can be checked against the test CA.
    writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
    const CommandResult made = runCommand({python3(), sourceDir() + "/scripts/make-demo-mailbox", dir.file("src")});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    // Two levels deep, so the tree comparison also covers a folder inside a folder.
    std::filesystem::create_directories(dir.file("src/Archive/2019"));
    for (const std::string &shared : kSharedMessages)
        std::filesystem::copy_file(fixturesDir() + "/mime/" + shared,
                                   dir.file("src/Archive/2019/") + std::filesystem::path(shared).filename().string());
    FakeEwsServer source(dir.file("src"), kSourceUser, kPassword, "{}",
                         std::vector<std::string>{"--workmail", "--service-token", "unused"});
    // The seed folder is empty and the writes go to a separate store, so what the check finds in
    // the store was put there by the job.
    FakeEwsServer target(
        dir.file("target-seed"), kTargetUser, kPassword, "{}",
        std::vector<std::string>{"--workmail", "--service-token", "unused", "--store", dir.file("store")});
    if (!source.running() || !target.running())
        GTEST_SKIP() << source.why() << target.why();
    // The host has the shape of a WorkMail endpoint, with the region as its second label, but ends
    // in localhost, a name reserved for the local machine. The port alone tells the two fakes
    // apart.
    const auto endpoint = [](const FakeEwsServer &server) {
        return "https://workmail.us-east-1.localhost:" + std::to_string(server.port()) + "/EWS/Exchange.asmx";
    };
    // The section values carry no keys, so their order counts, and so do the empty line and the 0
    // after the password. The first flag of [Migrating] selects mail; the address book and task
    // jobs of the other tests set the second and the fourth.
    writeFile(dir.file("job7.qpd"), "[SwitchData]\n/LTEXT\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSAMZ\n" +
                                        endpoint(source) + "\n" + kSourceUser + "\n" + kPassword +
                                        "\n\n0\n[EmailTo]\nEWSAMZ\n" + endpoint(target) + "\n" + kTargetUser + "\n" +
                                        kPassword +
                                        "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    const CommandResult job = runCommand(
        {binDir() + "/qpcmd", "/F", dir.file("job7.qpd"), "/JOBNO", "7", "/D", dir.file("work/"), "/USER", "ann"}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}});
    std::string log;
    for (const std::string &line : readLogLines(dir.file("job7/qplog-7.txt")))
        log += line + "\n";
    EXPECT_EQ(log.find("QP Error"), std::string::npos) << log;
    const CommandResult check =
        runCommand({python3(), sourceDir() + "/connectors/amz/tests/workmail_store_check.py", "--store",
                    dir.file("store"), "--source", dir.file("src"), "--servers", serversFolder()});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors << job.output << log;
    // Pins the number of items, so that a comparison over too few messages can't pass. The three
    // shared fixtures are among the eight.
    EXPECT_NE(check.output.find("items: 8"), std::string::npos) << check.output;
    // Both sides are checked, since the job reads from one fake and writes to the other. An empty
    // schemaError means the request passed.
    for (const FakeEwsServer *server : {&source, &target})
        for (const auto &request : server->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
} // namespace qp::test
