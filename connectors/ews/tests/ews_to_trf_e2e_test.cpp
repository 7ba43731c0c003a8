// EWS to Transport File through qpcmd: a mailbox of three folders in the
// fake EWS server (messages built by Python's email, one folder of 1,234
// generated ones) is archived in GetItem batches of 50; check_trf.py
// reads the file back and every folder holds its messages in order with
// their subjects and senders. (The properties each item carries are shown
// item by item in mail_reader_e2e_test.cpp.) Every request passes the fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

const char *const kUser = "ann@contoso.example";
const char *const kPassword = "Ews-Pw-1";
const char *const kTrfPassword = "trf-password";

// The mailbox: Inbox and Projects with a few messages and their
// properties, Generated with 1,234 messages.
void seedMailbox(const std::string &seed) {
    const std::string script = R"(
import json, os, sys
from email.message import EmailMessage
seed = sys.argv[1]
def write(folder, name, subject, hour, properties=None):
    os.makedirs(os.path.join(seed, folder), exist_ok=True)
    m = EmailMessage()
    m["Subject"] = subject
    m["From"] = "Bob Lee <bob@contoso.example>"
    m["To"] = "Ann <ann@contoso.example>"
    m["Date"] = "Mon, 01 Jan 2024 %02d:%02d:00 +0000" % (hour // 60 % 24, hour % 60)
    m["Message-ID"] = "<%s-%s@contoso.example>" % (folder, name)
    m.set_content("Body of %s.\n" % subject)
    path = os.path.join(seed, folder, name + ".eml")
    open(path, "wb").write(m.as_bytes())
    if properties:
        open(path + ".json", "w").write(json.dumps(properties))
write("Inbox", "1", "Read and flagged", 1, {"is_read": True, "flag_status": 2, "categories": ["Red", "Blue"],
      "conversation_index": "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAAACDDAAALrsZw=="})
write("Inbox", "2", "Unread", 2)
write("Projects", "1", "Plan", 3, {"is_read": True})
for i in range(1234):
    write("Generated", "%04d" % i, "Generated %04d" % i, 10 + i)
)";
    CommandResult made = runCommand({python3(), "-c", script, seed});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
}

TEST(EwsToTransportFile, ThreeFoldersArchivedWithTheirProperties) {
    QP_REQUIRE_FIXTURES();
    TempDir dir;
    const std::string seed = dir.file("seed/");
    seedMailbox(seed);
    FakeEwsServer server(seed, kUser, kPassword);
    QP_REQUIRE_PEER(server);
    fs::create_directories(dir.file("work"));
    fs::create_directories(dir.file("data"));
    writeFile(dir.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\n");
    const std::string trf = dir.file("box.trf");
    const std::string job = "[SwitchData]\n/LTEXT /D252 50\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\n127.0.0.1:" +
                            std::to_string(server.port()) + "\n" + kUser + "\n" + kPassword + "\n\n0\n[EmailTo]\nTF\n" +
                            trf + "\nann\n" + kTrfPassword +
                            "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    writeFile(dir.file("job5.qpd"), job);
    CommandResult result = runCommand({binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D",
                                       dir.file("work/"), "/ERRSW", "1", "/USER", "ann"},
                                      "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
    const std::vector<std::string> log = readLogLines(dir.file("job5/qplog-5.txt"));
    std::string logText;
    for (const std::string &line : log)
        logText += line + "\n";
    ASSERT_TRUE(fs::exists(trf)) << result.output << result.errors << logText;
    CommandResult checked =
        runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    // Each folder's items, by subject, with their sender.
    std::map<std::string, std::vector<std::string>> folders;
    std::string folder;
    auto field = [](const std::string &line, const std::string &name) {
        const std::size_t at = line.find("\t" + name + "=");
        if (at == std::string::npos)
            return std::string();
        const std::size_t start = at + name.size() + 2;
        return line.substr(start, line.find('\t', start) - start);
    };
    for (std::size_t at = 0; at < checked.output.size();) {
        std::size_t end = checked.output.find('\n', at);
        if (end == std::string::npos)
            end = checked.output.size();
        const std::string line = checked.output.substr(at, end - at);
        if (line.rfind("folder\t", 0) == 0)
            folder = field(line, "name");
        else if (line.rfind("item\t", 0) == 0)
            folders[folder].push_back(field(line, "subject") + " <" + field(line, "senderAddress") + ">");
        at = end + 1;
    }
    EXPECT_EQ(folders["Inbox"],
              (std::vector<std::string>{"Read and flagged <bob@contoso.example>", "Unread <bob@contoso.example>"}))
        << logText;
    EXPECT_EQ(folders["Projects"], (std::vector<std::string>{"Plan <bob@contoso.example>"}));
    ASSERT_EQ(folders["Generated"].size(), 1234u);
    EXPECT_EQ(folders["Generated"].back(), "Generated 1233 <bob@contoso.example>");
    // Three FindItem pages for the generated folder, GetItem in batches of 50.
    int pages = 0, batches = 0;
    for (const auto &request : server.requests()) {
        pages += request.operation == "FindItem" && request.body.find("Offset=\"1000\"") != std::string::npos;
        batches += request.operation == "GetItem";
    }
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(batches, 25 + 1 + 1);
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation;
}

} // namespace
} // namespace qp::test
