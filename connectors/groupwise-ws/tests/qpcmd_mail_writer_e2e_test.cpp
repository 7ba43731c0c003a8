// Whole jobs through qpcmd from message files (EML, the qppop reader) into
// the fake GroupWise server (GWS) and back out of it into message files:
// the demo mailbox of scripts/make-demo-mailbox, messages of the shared
// MIME fixtures and one whose names and subject hold XML's special
// characters. Python's email finds every message's subject, addresses,
// date, importance, text and HTML bodies and attachment bytes equal
// (eml_round_trip_check.py); the folders are created level by level
// ("Inbox" is GroupWise's "Mailbox", "Sent" its "Sent Items"); no request
// is refused by the fake's schema. A job killed while the fake holds a
// createItemRequest answer and run again under /DEDUP leaves every message
// in GroupWise once.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/servers/fake_groupwise_server.h"
#include "tests/servers/fake_https_server.h"
#include "tests/servers/peer_process.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

// The name and password here must match the login lines that gws() puts into a job; they differ
// from those only in being JSON.
const std::string kUsers =
    R"({"users": [{"name": "ann", "password": "secret", "email": "ann@example.org", "displayName": "Ann Lee"}]})";

// Paths below the mime folder of the shared fixtures; only the last part of each becomes the
// message's file name.
const std::vector<std::string> kSharedMessages = {"comm-central/multipart-message-1.eml",
                                                  "comm-central/11-plaintext-greek.eml",
                                                  "comm-central/base64-with-whitespace.eml"};

// Holds all five characters XML needs escaped (& < > ' ") and no slash, so it stays one folder
// level on disk. The markup message carries the same text as its subject.
const std::string kMarkupFolder = "Q&A <one> 'two' \"three\"";

// Gives each test its own folder tree: src is what qpcmd reads, originals a flat copy to compare
// with, seed the fake server's data, data qpcmd's settings. Tests fill it through addMessage, then
// start a server on seed, then run jobs.
class EmlToGroupwise : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"src", "originals", "seed/mail", "work", "data", "output"})
            std::filesystem::create_directories(dir_.file(folder));
        writeFile(dir_.file("seed/users.json"), kUsers);
        // The settings name the test CA; qpcmd is led to this folder by QP_DATA_DIR, so a run
        // without env() or the same variables set by hand would not use them.
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
    }
    // File names must be unique across all folders: src keeps the folder path, but originals is
    // flat, so a second "a.eml" would overwrite the first there and the count of originals would
    // fall below the mails sent.
    void addMessage(const std::string &folder, const std::string &name, const std::string &text) {
        std::filesystem::create_directories(dir_.file("src/" + folder));
        writeFile(dir_.file("src/" + folder + "/" + name), text);
        writeFile(dir_.file("originals/" + name), text);
    }
    // The job name needs a three-letter prefix before its number: "job2" gives job2.qpd and /JOBNO
    // 2. Several switches are passed as one string with a newline between them.
    CommandResult runJob(const std::string &name, const std::string &from, const std::string &to,
                         const std::string &switches = "/LTEXT") {
        writeFile(dir_.file(name + ".qpd"), "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" +
                                                from + "\n0\n[EmailTo]\n" + to +
                                                "\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n"
                                                "[TranslationTable]\n");
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file(name + ".qpd"), "/JOBNO", name.substr(3), "/D", dir_.file("work/")},
            "", env());
    }
    // A fixed UTC zone keeps the dates of a run from depending on the machine's own zone.
    std::map<std::string, std::string> env() const {
        return {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"TZ", "UTC0"}};
    }
    // An end point has to fill the same number of lines whatever its kind. Here the password line
    // is empty: "EML, folder, ann, empty", where gws() has "GWS, address, ann, secret". The caller
    // adds an empty line and "0" to either.
    std::string emlSource() const { return "EML\n" + dir_.file("src/") + "\nann\n\n"; }
    std::string gws(const FakeGroupwiseServer &server) const { return "GWS\n" + server.base() + "\nann\nsecret\n"; }
    // The log is read from a folder named after the job beside its .qpd file, not from work:
    // "job1" leads to job1/qplog-1.txt.
    std::string log(const std::string &job) const {
        std::string text;
        for (const std::string &line : readLogLines(dir_.file(job + "/qplog-" + job.substr(3) + ".txt")))
            text += line + "\n";
        return text;
    }
    // Names come back as they stood in the request, still XML-escaped, so callers must compare
    // with the escaped form. A name made under two parents is listed twice.
    std::vector<std::string> createdFolderNames(const FakeGroupwiseServer &server) const {
        std::vector<std::string> names;
        for (const auto &request : server.requests()) {
            const std::size_t folder = request.body.find("<item type=\"Folder\">");
            if (request.operation != "createItemRequest" || folder == std::string::npos)
                continue;
            // The search starts at the folder item, so a name element earlier in the request is
            // not taken; 6 is the length of the opening tag.
            const std::size_t start = request.body.find("<name>", folder) + 6;
            names.push_back(request.body.substr(start, request.body.find("</name>", start) - start));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Counts requests the fake has received, not mails it stored. The kill test relies on that
    // difference: the held mail counts here but is missing from created.txt.
    std::size_t createdMails(const FakeGroupwiseServer &server) const {
        std::size_t count = 0;
        for (const auto &request : server.requests())
            count += request.operation == "createItemRequest" &&
                     request.body.find("<item type=\"Mail\">") != std::string::npos;
        return count;
    }

    TempDir dir_;
};

TEST_F(EmlToGroupwise, MessagesGoToGroupWiseAndComeBackEqual) {
    QP_REQUIRE_FIXTURES();
    const auto demo = runCommand({python3(), sourceDir() + "/scripts/make-demo-mailbox", dir_.file("demo")});
    ASSERT_EQ(demo.exitCode, 0) << demo.errors;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(dir_.file("demo"))) {
        if (!entry.is_regular_file())
            continue;
        // The path below demo becomes the folder below src, so the demo mailbox keeps its nesting.
        const std::string relative = std::filesystem::relative(entry.path().parent_path(), dir_.file("demo"));
        addMessage(relative, entry.path().filename().string(), readFile(entry.path().string()));
    }
    // Puts the markup name one level down, below Fixtures, while the next message uses it at the
    // top level, so escaping is exercised at both depths.
    for (const std::string &shared : kSharedMessages)
        addMessage("Fixtures/" + kMarkupFolder, std::filesystem::path(shared).filename().string(),
                   readFile(fixturesDir() + "/mime/" + shared));
    // Each part that ends up in XML has special characters of its own: sender, recipients,
    // subject, text body and attachment name. The quoted Cc name adds backslash escapes that
    // belong to the mail header and not to the name.
    addMessage(kMarkupFolder, "markup.eml",
               "From: \"Bob & Co\" <bob@example.org>\nTo: \"Ann 'A' Lee\" <ann@example.org>\n"
               "Cc: \"Cy \\\"C\\\"\" <cy@example.org>\nBcc: Eve <eve@example.org>\n"
               "Subject: Q&A <one> 'two' \"three\"\nDate: Tue, 05 Mar 2024 09:30:00 +0000\nImportance: low\n"
               "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"m\"\n\n--m\n"
               "Content-Type: multipart/alternative; boundary=\"a\"\n\n--a\nContent-Type: text/plain\n\n"
               "Fish & chips <now>\n--a\nContent-Type: text/html\n\n<p>Fish &amp; chips</p>\n--a--\n--m\n"
               "Content-Type: application/pdf; name=\"r&d <1>.pdf\"\nContent-Disposition: attachment; "
               "filename=\"r&d <1>.pdf\"\nContent-Transfer-Encoding: base64\n\nJVBERi0xLjQKAAEC/w==\n--m--\n");

    FakeGroupwiseServer server(dir_.file("seed"));
    QP_REQUIRE_PEER(server);
    const CommandResult in = runJob("job1", emlSource(), gws(server));
    const std::string inLog = log("job1");
    EXPECT_EQ(inLog.find("QP Error"), std::string::npos) << inLog << in.output << in.errors;
    EXPECT_EQ(inLog.find("QP Warning"), std::string::npos) << inLog;
    for (const auto &request : server.requests())
        EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body.substr(0, 2000);
    // "Inbox" and "Sent" are GroupWise's own folders; the rest are made
    // level by level, their names escaped.
    const std::vector<std::string> folders = createdFolderNames(server);
    EXPECT_EQ(std::count(folders.begin(), folders.end(), "Sent"), 0) << inLog;
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Q&amp;A &lt;one&gt; &apos;two&apos; &quot;three&quot;"),
              folders.end());
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Fixtures"), folders.end());

    // Set once a single request holds both the escaped names and the escaped attachment name;
    // finding them in two different requests is not enough. markupRequest only feeds the failure
    // message.
    bool escapedNames = false;
    std::string markupRequest;
    for (const auto &request : server.requests()) {
        if (request.body.find("<subject>Q&amp;A") != std::string::npos)
            markupRequest = request.body.substr(0, 1500);
        escapedNames |=
            request.body.find("<from><displayName>Bob &amp; Co</displayName><email>bob@example.org"
                              "</email></from>\n<to>Ann &apos;A&apos; Lee</to>") != std::string::npos &&
            request.body.find("<name>r&amp;d &lt;1&gt;.pdf</name><contentType>application/pdf") != std::string::npos;
    }
    EXPECT_TRUE(escapedNames) << markupRequest;
    // Counted from the folder and not from the calls to addMessage, since the checker reads this
    // same folder.
    std::size_t originals = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir_.file("originals")))
        originals += entry.is_regular_file();
    EXPECT_EQ(createdMails(server), originals);

    // The same server object is now the source, so this job reads back what the first one stored.
    const CommandResult out =
        runJob("job2", gws(server), "EML\n" + dir_.file("output/") + "\nann\n\n", "/LTEXT\n/D169");
    const std::string outLog = log("job2");
    const CommandResult check =
        runCommand({python3(), sourceDir() + "/connectors/groupwise-ws/tests/eml_round_trip_check.py",
                    dir_.file("originals"), dir_.file("output")});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors << outLog;
    // The exit code alone does not show how many messages were compared. The line break ends the
    // number, so 5 is not found in "items: 50".
    EXPECT_NE(check.output.find("items: " + std::to_string(originals) + "\n"), std::string::npos) << check.output;
}

// qpcmd killed (SIGKILL) while the fake holds the answer of a mail's
// createItemRequest, then the same job again under /DEDUP: every source
// message is in GroupWise once (the fake stores nothing whose answer it
// could not send, and the rerun skips what the first run recorded).
TEST_F(EmlToGroupwise, KilledJobRunAgainStoresEveryMessageOnce) {
    QP_REQUIRE_FIXTURES();
    std::vector<std::string> expected;
    for (int i = 1; i <= 40; ++i) {
        char name[32];
        // Zero padding makes name order equal number order, so the 20th mail is 020.eml with the
        // subject "bulk 20", which the check after the kill looks for.
        std::snprintf(name, sizeof name, "%03d.eml", i);
        const std::string subject = "bulk " + std::to_string(i);
        addMessage("Bulk", name,
                   "From: Bob <bob@example.org>\nTo: Ann <ann@example.org>\nSubject: " + subject +
                       "\nDate: Mon, 02 Mar 2020 10:00:00 +0000\n\nBody " + std::to_string(i) + "\n");
        expected.push_back("Bulk\t" + subject);
    }
    std::sort(expected.begin(), expected.end());
    // The 21st createItemRequest (the 20th mail after the folder) is held.
    FakeGroupwiseServer server(dir_.file("seed"),
                               R"({"answers": [{"action": "createItemRequest", "after": 20, "delay": 5}]})");
    QP_REQUIRE_PEER(server);
    // Both runs name the same record file; without it the second run would know nothing of the
    // mails already sent.
    const std::string switches = "/LTEXT\n/DEDUP " + dir_.file("dups.dat");
    const std::string job = "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n[EmailFrom]\n" + emlSource() +
                            "\n0\n[EmailTo]\n" + gws(server) +
                            "\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    writeFile(dir_.file("job1.qpd"), job);
    const std::vector<std::string> argv = {binDir() + "/qpcmd", "/F", dir_.file("job1.qpd"), "/JOBNO", "1", "/D",
                                           dir_.file("work/")};
    {
        // PeerProcess is given no environment here, so the child inherits the test's own. The old
        // values are read before the setenv calls and put back by the destructor, even when an
        // ASSERT leaves the test early. A variable that was unset or empty is unset again.
        struct Environment {
            std::string data = std::getenv("QP_DATA_DIR") ? std::getenv("QP_DATA_DIR") : "";
            std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
            ~Environment() {
                for (const auto &[name, value] : {std::pair{"QP_DATA_DIR", data}, std::pair{"HOME", home}})
                    value.empty() ? ::unsetenv(name) : ::setenv(name, value.c_str(), 1);
            }
        } saved;
        ::setenv("QP_DATA_DIR", dir_.file("data").c_str(), 1);
        ::setenv("HOME", dir_.file("home").c_str(), 1);
        PeerProcess first;
        ASSERT_TRUE(first.start(argv, dir_.file("first.out")));
        // Waits up to 60 seconds (600 times 100 ms) for the 20th mail request, and stops early if
        // qpcmd ends by itself.
        for (int wait = 0; wait < 600 && first.alive() && createdMails(server) < 20; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(first.alive()) << "the job ended before the kill";
        ::kill(first.pid(), SIGKILL);
        first.stop();
    }
    // Read before the rerun, which is expected to add the held mail.
    const std::string before = readFile(dir_.file("seed/created.txt"));
    EXPECT_EQ(before.find("bulk 20\n"), std::string::npos) << "the held mail is not stored";
    const CommandResult rerun = runCommand(argv, "", env());
    std::vector<std::string> stored;
    std::istringstream lines(readFile(dir_.file("seed/created.txt")));
    // Drops lines with nothing after the tab: "Bulk" and a tab has size 5 and find + 1 is 5, so it
    // is skipped. A line without a tab is kept, because npos + 1 wraps to 0, and would then fail
    // the comparison.
    for (std::string line; std::getline(lines, line);)
        if (line.find('\t') + 1 < line.size())
            stored.push_back(line);
    std::sort(stored.begin(), stored.end());
    // Both lists are sorted as text ("bulk 10" before "bulk 2"), so the order of storing does not
    // matter, while a lost or doubled mail makes them differ.
    EXPECT_EQ(stored, expected) << log("job1") << rerun.output;
}

} // namespace
} // namespace qp::test
