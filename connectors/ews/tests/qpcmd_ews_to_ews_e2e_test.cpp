// A whole qpcmd job from one EWS mailbox to another (rows 40 and 41: the
// reader is qpews.so, the writer its copy twin qpew2.so), each side a fake
// EWS server: the target gets the source's folder tree and every message
// once, as python3-exchangelib reads them back and Python's email compares
// them with the source's messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kSourceUser = "ann@contoso.example";
const char *const kSourcePassword = "Source-Pw-3";
const char *const kTargetUser = "ben@fabrikam.example";
const char *const kTargetPassword = "Target-Pw-8";

// Lines end in CRLF, and the body is sent as 8bit UTF-8. The subject goes into the header as
// given, so a caller with non-ASCII text must pass it already encoded, as "in2" does. The id
// becomes the left part of the Message-ID.
std::string message(const std::string &id, const std::string &subject, const std::string &body) {
    return "From: Carl <carl@example.org>\r\nTo: ann@contoso.example\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           id +
           "@example.org>\r\nDate: Tue, 05 Mar 2024 08:15:00 +0100\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
           body + "\r\n";
}

// "Projects/Q1" as one folder name, for the originals of each folder.
std::string flat(std::string folder) {
    // The parameter is a copy, changed in place: "Projects/Q1" becomes "Projects_Q1". Seed folders
    // must not differ only in "/" against "_", or their originals would share one folder.
    for (char &c : folder)
        if (c == '/')
            c = '_';
    return folder;
}

TEST(EwsToEws, TheTargetGetsTheFolderTreeAndEveryMessageOnce) {
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    // Folder (as the seed folders name it, "/" between levels) -> messages.
    const std::map<std::string, std::vector<std::pair<std::string, std::string>>> folders = {
        {"Inbox",
         {{"in1.eml", message("in1", "Welcome", "First.")},
          {"in2.eml",
           message("in2", "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_=E2=80=93_aus_K=C3=B6ln?=", "Zweite \xC3\xA4 Nachricht.")},
          {"in3.eml", message("in3", "Third", "Three.")}}},
        {"Projects", {{"p1.eml", message("p1", "Plan", "The plan.")}}},
        {"Projects/Q1",
         {{"q1.eml", message("q1", "Budget Q1", "Numbers.")},
          {"q2.eml", message("q2", "Budget Q1 (revised)", "More numbers.")}}},
    };
    // Each message is written twice: nested under "source" for the server to offer, and under
    // "originals" in one flat folder per mailbox folder, so that the originals of "Projects" don't
    // include those of "Projects/Q1".
    for (const auto &[folder, items] : folders) {
        fs::create_directories(dir.file("source/" + folder));
        fs::create_directories(dir.file("originals/" + flat(folder)));
        for (const auto &[name, text] : items) {
            writeFile(dir.file("source/" + folder + "/" + name), text);
            writeFile(dir.file("originals/" + flat(folder) + "/" + name), text);
        }
    }
    // "target" stays empty, so whatever the checks find there was written by the job.
    for (const char *folder : {"target", "work", "data"})
        fs::create_directories(dir.file(folder));
    FakeEwsServer source(dir.file("source"), kSourceUser, kSourcePassword, R"({"auth": ["NTLM"]})");
    FakeEwsServer target(dir.file("target"), kTargetUser, kTargetPassword, R"({"auth": ["NTLM"]})");
    // Both ports go into the job below, so the test stops here if either server is not up.
    ASSERT_TRUE(source.running()) << source.why();
    ASSERT_TRUE(target.running()) << target.why();
    // The job reads its settings from this folder through QP_DATA_DIR; the file names the test CA.
    writeFile(dir.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
    // [EmailFrom] and [EmailTo] have the same layout, line by line: kind, host and port, user,
    // password, an empty line and 0. Only the first flag of [Migrating] is set.
    const std::string job = "[SwitchData]\n/LTEXT /D251 2\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\n127.0.0.1:" +
                            std::to_string(source.port()) + "\n" + kSourceUser + "\n" + kSourcePassword +
                            "\n\n0\n[EmailTo]\nEWSS\n127.0.0.1:" + std::to_string(target.port()) + "\n" + kTargetUser +
                            "\n" + kTargetPassword +
                            "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                            "[TranslationTable]\n";
    writeFile(dir.file("job4.qpd"), job);
    // The job number 4 also decides where the log is read from below, job4/qplog-4.txt, so the two
    // must change together.
    const CommandResult run = runCommand(
        {binDir() + "/qpcmd", "/F", dir.file("job4.qpd"), "/JOBNO", "4", "/D", dir.file("work/"), "/USER", "ann"}, "",
        {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}, {"QP_TEST_CLOCK", "manual"}});
    std::string log;
    for (const std::string &line : readLogLines(dir.file("job4/qplog-4.txt")))
        log += line + "\n";
    // Six is 3 in Inbox, 1 in Projects and 2 in Projects/Q1; a change to the seed messages must
    // change it too. The line may come on either output stream.
    EXPECT_NE((run.output + run.errors).find("6 items, 0 failed items"), std::string::npos)
        << run.output << run.errors << log;
    EXPECT_NE(log.find("qpew2.so"), std::string::npos) << "the writer is the copy twin (row 41)";

    const CommandResult tree = runCommand({python3(), sourceDir() + "/connectors/ews/tests/exchangelib_folders.py",
                                           "--url", target.url(), "--ca", testCa().caFile(), "--user", kTargetUser,
                                           "--password", kTargetPassword, "--servers", serversFolder()});
    ASSERT_EQ(tree.exitCode, 0) << tree.errors;
    // The newlines on both sides make each path match a whole line: "Projects/Q1" alone would not
    // satisfy "Projects". The one put before the output lets its first line match as well.
    for (const char *path : {"Inbox\n", "Projects\n", "Projects/Q1\n"})
        EXPECT_NE(("\n" + tree.output).find(std::string("\n") + path), std::string::npos) << path << tree.output;
    for (const auto &[folder, items] : folders) {
        // The check script is given the last level only: "Projects/Q1" has its "/" at 8, so the
        // name starts at 9 and is "Q1"; "Inbox" has none and is kept whole. Last levels must
        // therefore be unique among the seed folders.
        const std::string leaf = folder.substr(folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/') + 1);
        const CommandResult check = runCommand(
            {python3(), sourceDir() + "/connectors/ews/tests/exchangelib_mime_check.py", "--url", target.url(), "--ca",
             testCa().caFile(), "--user", kTargetUser, "--password", kTargetPassword, "--servers", serversFolder(),
             "--folder", leaf, "--originals", dir.file("originals/" + flat(folder))});
        EXPECT_EQ(check.exitCode, 0) << folder << ": " << check.output << check.errors << log;
        EXPECT_NE(check.output.find("items: " + std::to_string(items.size())), std::string::npos) << check.output;
    }
    // Requests to both servers are checked, so a malformed one from the reader or the writer fails
    // the test even when the messages arrived.
    for (const FakeEwsServer *server : {&source, &target})
        for (const auto &request : server->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
} // namespace qp::test
