// EWS to Transport File through qpcmd: a mailbox of three folders in the
// fake EWS server (messages built by Python's email, one folder of 1,234
// generated ones) is archived in GetItem batches of 50; check_trf.py
// reads the file back and every folder holds its messages in order with
// their subjects, senders, read state, follow-up flag, categories and
// conversation index (the 27 bytes the server gave cut to the 22 of the
// header). A folder of the shared MIME fixtures' messages is archived too,
// and every archived message's subject, addresses, date and decoded parts
// are what Python's email reads from its file. Every request passes the
// fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/ews/tests/trf_archive.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;
using namespace trf_archive;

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
      "conversation_index": "AdqKHxE1zQq5H9cQTQuqIZNHXtdPAAACDDAA"})
write("Inbox", "2", "Unread", 2)
write("Projects", "1", "Plan", 3, {"is_read": True})
for i in range(1234):
    write("Generated", "%04d" % i, "Generated %04d" % i, 10 + i)
)";
    CommandResult made = runCommand({python3(), "-c", script, seed});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
}

// An EWSS to TF job through qpcmd against the fake EWS server seeded from
// `seed`; the archive as check_trf.py reads it.
struct ArchiveJob {
    TempDir dir;
    std::string logText;
    std::map<std::string, std::vector<ArchivedItem>> folders;
    std::vector<RecordedRequest> requests;

    // False (with a failure) when the job or the check failed; skips the
    // test when the fake cannot start.
    void run(const std::string &seed) {
        FakeEwsServer server(seed, kUser, kPassword);
        if (!server.running())
            GTEST_SKIP() << server.why();
        fs::create_directories(dir.file("work"));
        fs::create_directories(dir.file("data"));
        writeFile(dir.file("data/settings.conf"), "QP_CA_FILE = " + testCa().caFile() + "\n");
        const std::string trf = dir.file("box.trf");
        const std::string job = "[SwitchData]\n/LTEXT /D252 50\n[Migrating]\n1 0 0 0\n[EmailFrom]\nEWSS\n127.0.0.1:" +
                                std::to_string(server.port()) + "\n" + kUser + "\n" + kPassword +
                                "\n\n0\n[EmailTo]\nTF\n" + trf + "\nann\n" + kTrfPassword +
                                "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        writeFile(dir.file("job5.qpd"), job);
        CommandResult result = runCommand({binDir() + "/qpcmd", "/F", dir.file("job5.qpd"), "/JOBNO", "5", "/D",
                                           dir.file("work/"), "/ERRSW", "1", "/USER", "ann"},
                                          "", {{"QP_DATA_DIR", dir.file("data")}, {"HOME", dir.file("home")}});
        for (const std::string &line : readLogLines(dir.file("job5/qplog-5.txt")))
            logText += line + "\n";
        requests = server.requests();
        ASSERT_TRUE(fs::exists(trf)) << result.output << result.errors << logText;
        CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
        ASSERT_EQ(checked.exitCode, 0) << checked.errors;
        folders = readArchive(checked.output);
        for (const auto &request : requests)
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }
};

TEST(EwsToTransportFile, ThreeFoldersArchivedWithTheirProperties) {
    QP_REQUIRE_FIXTURES();
    TempDir seed;
    seedMailbox(seed.path());
    ArchiveJob job;
    job.run(seed.path());
    if (HasFatalFailure() || IsSkipped())
        return;
    // Each folder's items, by subject, with their sender.
    std::map<std::string, std::vector<std::string>> folders;
    for (const auto &[name, items] : job.folders)
        for (const ArchivedItem &item : items)
            folders[name].push_back(item.fields.at("subject") + " <" + item.fields.at("senderAddress") + ">");
    EXPECT_EQ(folders["Inbox"],
              (std::vector<std::string>{"Read and flagged <bob@contoso.example>", "Unread <bob@contoso.example>"}))
        << job.logText;
    EXPECT_EQ(folders["Projects"], (std::vector<std::string>{"Plan <bob@contoso.example>"}));
    ASSERT_EQ(folders["Generated"].size(), 1234u);
    EXPECT_EQ(folders["Generated"].back(), "Generated 1233 <bob@contoso.example>");
    // The properties the server gave beside the MIME content.
    auto properties = [&](const std::string &folder, std::size_t i) {
        const auto &f = job.folders[folder].at(i).fields;
        return f.at("msgUnRead") + " " + f.at("flagStatus") + " [" + f.at("categories") + "] [" +
               f.at("conversationIndex") + "]";
    };
    EXPECT_EQ(properties("Inbox", 0), "0 1 [Red;Blue] [AdqKHxE1zQq5H9cQTQuqIZNHXtdPAA==]");
    EXPECT_EQ(properties("Inbox", 1), "1 0 [] []");
    EXPECT_EQ(properties("Projects", 0), "0 0 [] []");
    EXPECT_EQ(properties("Generated", 1233), "1 0 [] []");
    // The recipients the MIME content names.
    for (const std::string folder : {"Inbox", "Projects", "Generated"}) {
        const ArchivedItem &item = job.folders[folder].front();
        ASSERT_EQ(item.recipients.size(), 1u) << folder;
        EXPECT_EQ(item.recipients[0].at("name") + " <" + item.recipients[0].at("address") + ">",
                  "Ann <ann@contoso.example>");
    }
    // Three FindItem pages for the generated folder, GetItem in batches of 50.
    int pages = 0, batches = 0;
    for (const auto &request : job.requests) {
        pages += request.operation == "FindItem" && request.body.find("Offset=\"1000\"") != std::string::npos;
        batches += request.operation == "GetItem";
    }
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(batches, 25 + 1 + 1);
}

TEST(EwsToTransportFile, FixtureMessagesArchivedAsPythonsEmailReadsThem) {
    QP_REQUIRE_FIXTURES();
    TempDir seed, split;
    const std::vector<std::string> files = toolkit::test::singleMessages(split.path());
    ASSERT_GT(files.size(), 40u);
    fs::create_directories(seed.file("Fixtures"));
    for (std::size_t i = 0; i < files.size(); ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Fixtures/%04zu.eml", i);
        fs::copy_file(files[i], seed.file(name));
    }
    std::map<std::string, toolkit::test::OracleMessage> oracle = toolkit::test::runOracle("message", files);
    ArchiveJob job;
    job.run(seed.path());
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::vector<ArchivedItem> &items = job.folders["Fixtures"];
    ASSERT_EQ(items.size(), files.size()) << job.logText;

    InProcessParser parser;
    parser.start();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string &file = files[i];
        SCOPED_TRACE(file);
        const ArchivedItem &item = items[i];
        toolkit::test::ParsedMessage ours = parser.parsePath(file);
        EXPECT_EQ(partDigests(item), partDigests(ours, split.path()));
        // The header values as the archive holds them; the part data as the
        // parser gave it (the archive holds the same, by the digests).
        ours.subject = item.fields.at("subject");
        ours.senderAddress = item.fields.at("senderAddress");
        ours.recipients.clear();
        for (const auto &recipient : item.recipients)
            ours.recipients.push_back({0, "", recipient.at("address")});
        ours.date = std::stoull(item.fields.at("messageDate"));
        EXPECT_EQ(toolkit::test::messageDifferences(oracle[file], ours), toolkit::test::knownDifferences(file));
    }
    parser.stop();
}

} // namespace
} // namespace qp::test
