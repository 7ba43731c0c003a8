// Mail jobs from the test file reader into the Outlook Express store
// stand-in through the engine: how the toolkit's builder in this connector
// shapes bodies (HTML without its text part, "From -" lines escaped,
// /D74), unread states read back by this connector's reader, failures
// the stand-in injects (the items concerned fail, nothing of them is
// recorded as migrated, and a /DEDUP rerun writes exactly them), and jobs
// killed right after a commit and run again under /DEDUP.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "connectors/qpole/tests/mail_job.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "toolkit/tests/email_oracle.h"

namespace qp::qpole::test {
namespace {

namespace fs = std::filesystem;

struct Item {
    std::string subject;
    std::string extra; // more lines of the item file
};

class MailWriterJob : public ::testing::Test {
protected:
    std::string store() const { return dir.file("source/"); }
    std::string data() const { return dir.file("data/"); }
    std::string tree() const { return dir.file("tree/"); }

    // Item files of the file reader in folder `folder` ("A^B" is A/B).
    void addItems(const std::string &folder, const std::vector<Item> &items) {
        std::string path = store();
        for (char c : folder)
            path += c == '^' ? '/' : c;
        path += "/";
        fs::create_directories(path);
        for (std::size_t i = 0; i < items.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%03zu.item", i);
            qp::test::writeFile(path + name,
                                "Subject: " + items[i].subject + "\nSenderAddress: ann@example.org\nMessageId: <" +
                                    std::to_string(i) + "." + folder + "@example.org>\n" +
                                    "MessageDate: 2024-03-12 09:00:00\n" +
                                    "Recipient: type=To; name=Bob; address=bob@example.org\n" + items[i].extra);
        }
    }
    // Items "<prefix> 0", "<prefix> 1"... each with a body (the engine
    // knows items apart by their fields, so each folder has its own prefix).
    static std::vector<Item> numbered(int count, const std::string &prefix = "Item") {
        std::vector<Item> items;
        for (int i = 0; i < count; ++i)
            items.push_back(
                {prefix + " " + std::to_string(i), "Part: kind=Text; name=Body\nBody " + std::to_string(i) + "\n.\n"});
        return items;
    }
    void storeRules(const std::string &rules) {
        fs::create_directories(data() + "oestore");
        qp::test::writeFile(data() + "oestore/oestore.control", rules);
    }
    MailJobResult write(const std::string &parameters = "") {
        return runMailJob(data(), parameters, kFileReaderRow, {"", "", store(), "", "TEST", 0}, kOleRow, storeLogon());
    }
    std::string dedup() const { return "/DEDUP^" + dir.file("md5.dat"); }
    // The exported store: each folder's messages as their subjects.
    std::map<std::string, std::vector<std::string>> exported() {
        fs::remove_all(tree());
        exportStore(data(), tree());
        std::map<std::string, std::vector<std::string>> folders;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tree())) {
            if (entry.path().extension() != ".eml")
                continue;
            const std::string text = qp::test::readFile(entry.path().string());
            const std::size_t at = text.find("\r\nSubject: ");
            const std::string subject =
                at == std::string::npos ? "?" : text.substr(at + 11, text.find("\r\n", at + 11) - at - 11);
            folders[fs::relative(entry.path().parent_path(), tree()).string()].push_back(subject);
        }
        for (auto &[folder, subjects] : folders)
            std::sort(subjects.begin(), subjects.end());
        return folders;
    }
    std::string exportedFile(const std::string &path) { return qp::test::readFile(tree() + path); }

    qp::test::TempDir dir;
};

// The builder with this connector's settings, as the written messages show.
TEST_F(MailWriterJob, BodiesAsThisConnectorBuildsThem) {
    addItems("Inbox", {{"Both", "Part: kind=Text; name=Body\nplain words\n.\nPart: kind=Html; name=Page\n"
                                "<p>html words</p>\n.\n"},
                       {"Lines", "Part: kind=Text; name=Body\nFrom - Tue Jan  2 10:00:00 2024\nFrom: x\n"
                                 "From Ann\nlast\n.\n"}});
    const MailJobResult job = write();
    ASSERT_EQ(job.outcome.targetLogon, LogonOk) << logText(job);
    ASSERT_EQ(conformance::reasonsOf(job.outcome.folders.at(0)), (std::vector<int>{0, 0})) << logText(job);
    exportStore(data(), tree());
    const auto read = toolkit::test::runOracle("message", {tree() + "Inbox/000001.eml", tree() + "Inbox/000002.eml"});
    std::vector<std::string> types;
    for (const toolkit::test::OracleLeaf &leaf : read.at(tree() + "Inbox/000001.eml").leaves)
        types.push_back(leaf.type + " " + toolkit::test::normalizedText(leaf.text.value_or("")));
    EXPECT_EQ(types, std::vector<std::string>{"text/html <p>html words</p>"});
    const std::string lines = exportedFile("Inbox/000002.eml");
    EXPECT_NE(lines.find("\r\n>From - Tue Jan  2 10:00:00 2024\r\nFrom: x\r\nFrom Ann\r\nlast"), std::string::npos)
        << lines;
    EXPECT_EQ(read.at(tree() + "Inbox/000002.eml").subject, "Lines");

    // /D74: header lines only.
    fs::remove_all(data());
    const MailJobResult headers = write("/D74");
    ASSERT_EQ(conformance::reasonsOf(headers.outcome.folders.at(0)), (std::vector<int>{0, 0})) << logText(headers);
    fs::remove_all(tree());
    exportStore(data(), tree());
    for (const char *file : {"Inbox/000001.eml", "Inbox/000002.eml"}) {
        const std::string text = exportedFile(file);
        EXPECT_NE(text.find("Subject: "), std::string::npos);
        for (const char *body : {"plain words", "html words", "From Ann", "last"})
            EXPECT_EQ(text.find(body), std::string::npos) << file << ": " << text;
    }
}

// Unread and read messages keep their states through the store and back.
TEST_F(MailWriterJob, UnreadStatesReadBackByThisConnector) {
    addItems("Inbox", {{"Unread", "MsgUnRead: 1\n"}, {"Read", "MsgUnRead: 0\n"}, {"Unread too", "MsgUnRead: 1\n"}});
    const MailJobResult job = write();
    ASSERT_EQ(conformance::reasonsOf(job.outcome.folders.at(0)), (std::vector<int>{0, 0, 0})) << logText(job);
    conformance::RecordingTarget back(dir.file("back/"));
    const MailJobResult read = runMailJob(data(), "", kOleRow, storeLogon(), kRecordingWriterRow, back.prepare());
    ASSERT_EQ(read.outcome.sourceLogon, LogonOk) << logText(read);
    std::vector<std::string> heard;
    for (const auto &item : testconnector::readRecording(back.folder() + "recording.txt").items)
        heard.push_back(item.field("Subject") + " " + item.field("MsgUnRead"));
    EXPECT_EQ(heard, (std::vector<std::string>{"Unread 1", "Read ", "Unread too 1"}));
}

// Injected failures of a create, a commit and one level of a folder path
// fail exactly the items concerned (reason 6), record none of them as
// migrated, and a rerun under /DEDUP writes exactly those.
TEST_F(MailWriterJob, InjectedFailuresAndTheRerunThatWritesThem) {
    addItems("Inbox", numbered(5));
    addItems("Deep^Er", numbered(2, "Deep"));
    // Calls: createFolder Inbox (1), Deep (2), Er (3); each item one
    // createMessage, a commit of its own and one of its clone.
    storeRules("fail createMessage on 2\nfail commit on 5\nfail createFolder on 3\n");
    const MailJobResult first = write(dedup());
    ASSERT_EQ(first.outcome.targetLogon, LogonOk) << logText(first);
    std::map<std::string, std::vector<int>> reasons;
    for (const conformance::FolderOutcome &folder : first.outcome.folders)
        reasons[folder.path] = conformance::reasonsOf(folder);
    EXPECT_EQ(reasons,
              (std::map<std::string, std::vector<int>>{{"Deep", {}},
                                                       {"Deep^Er", {StatusNotWritten, StatusNotWritten}},
                                                       {"Inbox", {0, StatusNotWritten, 0, StatusNotWritten, 0}}}))
        << logText(first);
    const std::string log = logText(first);
    EXPECT_NE(log.find("QP Warning: Error CreateMessage: injected failure of createMessage call 2; the message \"Item "
                       "1\" is not written"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("QP Warning: Error Commit (1): injected failure of commit call 5; the message \"Item 3\""),
              std::string::npos);
    EXPECT_NE(log.find("QP Warning: the folder Deep^Er could not be created; the message \"Deep 0\""),
              std::string::npos);
    EXPECT_NE(log.find("QP Info: Entries added to Dup File: 3"), std::string::npos) << log;
    EXPECT_EQ(exported(), (std::map<std::string, std::vector<std::string>>{{"Inbox", {"Item 0", "Item 2", "Item 4"}}}));

    storeRules("");
    const MailJobResult again = write(dedup());
    for (const conformance::FolderOutcome &folder : again.outcome.folders)
        reasons[folder.path] = conformance::reasonsOf(folder);
    EXPECT_EQ(
        reasons,
        (std::map<std::string, std::vector<int>>{
            {"Deep", {}}, {"Deep^Er", {0, 0}}, {"Inbox", {StatusDuplicate, 0, StatusDuplicate, 0, StatusDuplicate}}}))
        << logText(again);
    EXPECT_EQ(exported(),
              (std::map<std::string, std::vector<std::string>>{
                  {"Deep/Er", {"Deep 0", "Deep 1"}}, {"Inbox", {"Item 0", "Item 1", "Item 2", "Item 3", "Item 4"}}}));
}

// A job killed right after a commit (the stand-in's kill rule) before the
// engine recorded the item, then run again under /DEDUP: every message once.
TEST_F(MailWriterJob, KilledAfterACommitAndRunAgainLeavesEachMessageOnce) {
    addItems("Inbox", numbered(4));
    // Commit 3 is Item 1's own, commit 4 its clone's (before the first
    // copy is deleted).
    for (const char *rule : {"kill commit on 3\n", "kill commit on 4\n"}) {
        SCOPED_TRACE(rule);
        fs::remove_all(data());
        fs::remove(dir.file("md5.dat"));
        storeRules(rule);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)write(dedup());
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill point was never reached";
        storeRules("");
        const MailJobResult again = write(dedup());
        ASSERT_EQ(again.outcome.folders.size(), 1u) << logText(again);
        EXPECT_EQ(conformance::reasonsOf(again.outcome.folders[0]), (std::vector<int>{StatusDuplicate, 0, 0, 0}))
            << logText(again);
        EXPECT_NE(logText(again).find("QP Info: the message \"Item 1\" <1.Inbox@example.org> is in Inbox from an "
                                      "earlier run already"),
                  std::string::npos)
            << logText(again);
        EXPECT_EQ(exported(), (std::map<std::string, std::vector<std::string>>{
                                  {"Inbox", {"Item 0", "Item 1", "Item 2", "Item 3"}}}));
    }
}

} // namespace
} // namespace qp::qpole::test
