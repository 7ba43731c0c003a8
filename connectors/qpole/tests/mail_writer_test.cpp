// The Outlook Express mail writer on a store stand-in of the test's own,
// judged by the stand-in's call log: the group folder, folder levels, the
// re-filing step, unread messages and keep-alive items as one table; folder
// paths too long for the store; the failures of each step and which of
// them fail the item; the copy a stopped run left found under /DEDUP.
#include "connectors/qpole/mail_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/qpole/calendar_writer.h"
#include "connectors/qpole/switches.h"
#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

class QpoleMailWriter : public ::testing::Test {
protected:
    void SetUp() override {
        job = std::make_unique<test::EngineJob>();
        record.reset(new MessageRecord{});
        com_ResetObject(record.get());
    }
    void TearDown() override {
        com_Deallocate_All(record.get(), job->workDir().c_str());
        state.reset();
        job.reset();
    }

    // A fresh state on the store in `store/` with the switches and control
    // rules given ("log" is always added).
    void open(const std::vector<std::string> &switches, const std::string &rules = "") {
        state.reset();
        fs::create_directories(dir.file("store"));
        test::writeFile(dir.file("store/oestore.control"), "log\n" + rules);
        state = std::make_unique<OleState>(toolkit);
        state->UtcOffsetText = "+0000";
        ReadSwitches(*state, switches);
        applyToolkitSettings(*state, toolkit.settings);
        auto manager = oestore::FolderManager::open(dir.file("store/"));
        ASSERT_TRUE(manager.ok()) << manager.message();
        state->FolderManager = std::move(*manager);
        std::error_code ignored;
        fs::remove(dir.file("store/oestore.calls"), ignored);
    }
    void startFolder(const std::string &groupFolder, const std::string &folderName) {
        record::setText(record->Fields.GroupFolder, groupFolder);
        EXPECT_EQ(InitWrite(*state, record.get(), folderName, FolderMail), 0);
    }
    // Writes an item of `objectType` with a subject and a one-line body.
    int write(const std::string &subject, int objectType = ObjectMail, int unread = 0) {
        com_Deallocate_All(record.get(), job->workDir().c_str());
        com_ResetObject(record.get());
        record->Fields.ObjectType = objectType;
        record->Fields.MsgUnRead = unread;
        record::setText(record->Fields.Subject, subject);
        record::setText(record->Fields.SenderAddress, "ann@example.org");
        record::setText(record->Fields.MessageId, "<" + subject + "@example.org>");
        record->Fields.MessageDate = platform::fromTicks(platform::ticksFromUnixSeconds(1700000000));
        return WriteMsg(*state, *record, "", job->workDir());
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(
            fs::exists(dir.file("store/oestore.calls")) ? test::readFile(dir.file("store/oestore.calls")) : "");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The committed messages of a folder: their sources.
    std::vector<std::string> sources(int folderId) {
        std::vector<std::string> out;
        auto folder = state->FolderManager->folderById(folderId);
        EXPECT_TRUE(folder.ok());
        for (auto message = folder->firstMessage(); message.ok() && *message; message = folder->nextMessage()) {
            std::string bytes;
            for (auto chunk = (*message)->sourceChunk(); chunk.ok() && !chunk->empty();
                 chunk = (*message)->sourceChunk())
                for (char16_t unit : *chunk)
                    bytes += static_cast<char>(unit);
            out.push_back(bytes);
        }
        return out;
    }

    test::TempDir dir;
    std::unique_ptr<test::EngineJob> job;
    toolkit::ToolkitState toolkit;
    std::unique_ptr<OleState> state;
    std::unique_ptr<MessageRecord> record;
};

// The edge cases of the writer, each as the calls the store received.
TEST_F(QpoleMailWriter, EdgeCasesAsTheStoreSeesThem) {
    struct Case {
        const char *name;
        std::vector<std::string> switches;
        const char *groupFolder;
        const char *folderName;
        int objectType;
        int unread;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> refiled = {"folderById 1 = 1", "createMessage 1 unread=0 = 1",
                                              "commit 1 = 1",     "clone 1 1 = 2",
                                              "commit 2 = 1",     "delete 1 1 = 1"};
    auto with = [](std::vector<std::string> head, const std::vector<std::string> &tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const Case cases[] = {
        {"RootInCapitalsMakesNoGroupFolder",
         {},
         "ROOT",
         "Inbox",
         ObjectMail,
         0,
         with({"createFolder 0 Inbox = 1"}, refiled)},
        {"RootInMixedCase", {}, "rOoT", "Inbox", ObjectMail, 0, with({"createFolder 0 Inbox = 1"}, refiled)},
        {"GroupFolderThenThreeLevelsEachUnderThePrevious",
         {"/D133"},
         "Migrated",
         "A^B^^C",
         ObjectMail,
         0,
         {"createFolder 0 Migrated = 1", "createFolder 1 A = 2", "createFolder 2 B = 3", "createFolder 3 C = 4",
          "folderById 4 = 4", "createMessage 4 unread=0 = 1", "commit 1 = 1"}},
        {"D133KeepsTheCreatedMessage",
         {"/D133"},
         "root",
         "Inbox",
         ObjectMail,
         0,
         {"createFolder 0 Inbox = 1", "folderById 1 = 1", "createMessage 1 unread=0 = 1", "commit 1 = 1"}},
        {"UnreadRecordGivesAnUnreadMessage",
         {"/D133"},
         "root",
         "Inbox",
         ObjectMail,
         1,
         {"createFolder 0 Inbox = 1", "folderById 1 = 1", "createMessage 1 unread=1 = 1", "commit 1 = 1"}},
        {"KeepAliveWritesNothing", {}, "root", "Inbox", ObjectNoop, 0, {"createFolder 0 Inbox = 1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.file("store"));
        open(c.switches);
        startFolder(c.groupFolder, c.folderName);
        EXPECT_EQ(write("One", c.objectType, c.unread), WriteMsgWritten);
        EXPECT_EQ(CloseWrite(*state, FolderMail), 0);
        EXPECT_EQ(calls(), c.calls);
    }
}

// The group folder is made once per loaded connector; each folder path
// starts under it.
TEST_F(QpoleMailWriter, GroupFolderOnceForEveryFolder) {
    open({"/D133"});
    startFolder("Migrated", "Inbox");
    startFolder("Migrated", "Sent");
    EXPECT_EQ(calls(), (std::vector<std::string>{"createFolder 0 Migrated = 1", "createFolder 1 Inbox = 2",
                                                 "createFolder 1 Sent = 3"}));
    EXPECT_EQ(write("In Sent"), WriteMsgWritten);
    EXPECT_EQ(sources(3).size(), 1u);
}

// Paths the store cannot hold are refused whole, with a line naming them;
// their items fail, and the next folder is written.
TEST_F(QpoleMailWriter, PathsTooLongAreRefusedNotCut) {
    open({"/D133"});
    const std::string longPath = std::string(150, 'a') + "^" + std::string(149, 'b');
    const std::string longLevel = "Top^" + std::string(128, 'c');
    std::string accented;
    for (int i = 0; i < 127; ++i)
        accented += "\xC3\xA4";
    for (const std::string &path : {longPath, longLevel}) {
        startFolder("root", path);
        EXPECT_EQ(write("Lost"), WriteMsgItemFailed);
    }
    EXPECT_FALSE(job->logLineStarting("QP Warning: the folder path " + longPath + " is longer than 255 bytes").empty());
    EXPECT_FALSE(job->logLineStarting("QP Warning: the folder name " + std::string(128, 'c') + " in " + longLevel +
                                      " is longer than 127 characters")
                     .empty());
    EXPECT_FALSE(
        job->logLineStarting("QP Warning: the folder " + longPath + " could not be created; the message \"Lost\"")
            .empty());
    // 127 characters in 254 bytes are taken.
    startFolder("root", accented);
    EXPECT_EQ(write("Kept"), WriteMsgWritten);
    EXPECT_EQ(calls().front(), "createFolder 0 " + accented + " = 1");
    EXPECT_EQ(sources(1).size(), 1u);
}

// Each step that keeps the message out of the store fails the item (1234)
// with a line naming it, and the next item is written; a re-filing step
// that fails after the commit keeps the message and answers 0.
TEST_F(QpoleMailWriter, FailuresOfEachStep) {
    struct Case {
        const char *rules;
        int result;
        const char *line; // the start of the warning
        std::size_t held; // messages in the folder after "Item" and "Next"
    };
    const Case cases[] = {
        {"fail folderById on 1\n", WriteMsgItemFailed, "QP Warning: Error GetFolder: ", 1},
        {"fail createMessage on 1\n", WriteMsgItemFailed, "QP Warning: Error CreateMessage: ", 1},
        {"fail commit on 1\n", WriteMsgItemFailed, "QP Warning: Error Commit (1): ", 1},
        {"fail clone on 1\n", WriteMsgWritten, "QP Warning: Error Clone of \"Item\": ", 2},
        {"fail commit on 2\n", WriteMsgWritten, "QP Warning: Error Commit (2) of \"Item\": ", 2},
        {"fail delete on 1\n", WriteMsgWritten, "QP Warning: Error Delete of \"Item\": ", 3},
        {"fail createFolder on 2\n", WriteMsgItemFailed, "QP Warning: CreateFolder B in A^B: ", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rules);
        fs::remove_all(dir.file("store"));
        open({}, c.rules);
        startFolder("root", "A^B");
        EXPECT_EQ(write("Item"), c.result);
        EXPECT_EQ(write("Next"), c.result == WriteMsgItemFailed && c.held == 0 ? WriteMsgItemFailed : WriteMsgWritten);
        EXPECT_FALSE(job->logLineStarting(c.line).empty());
        std::size_t held = 0;
        if (c.held)
            held = sources(2).size();
        EXPECT_EQ(held, c.held);
    }
}

// A work file that cannot be made fails the item and names the file.
TEST_F(QpoleMailWriter, WorkFileThatCannotBeMadeFailsTheItem) {
    open({});
    startFolder("root", "Inbox");
    fs::create_directories(job->workDir() + kOeMessageWorkFile);
    EXPECT_EQ(write("Blocked"), WriteMsgItemFailed);
    EXPECT_FALSE(job->logLineStarting("QP Warning: unable to open " + job->workDir() + kOeMessageWorkFile).empty());
    fs::remove(job->workDir() + kOeMessageWorkFile);
    EXPECT_EQ(write("Free"), WriteMsgWritten);
    EXPECT_EQ(sources(1).size(), 1u);
}

// Under /DEDUP the first item of a folder that the folder holds already
// (the same Message-ID and size: a stopped run committed it) is answered
// as written without another copy; of two copies a stopped re-filing left,
// one is deleted. Later items are not looked for.
TEST_F(QpoleMailWriter, DedupFindsTheCopyAStoppedRunLeft) {
    open({"/DEDUP", "/D133"});
    startFolder("root", "Inbox");
    EXPECT_EQ(write("Kept"), WriteMsgWritten);
    EXPECT_EQ(write("Kept"), WriteMsgWritten);
    ASSERT_EQ(sources(1).size(), 2u);

    open({"/DEDUP"});
    startFolder("root", "Inbox");
    EXPECT_EQ(write("Kept"), WriteMsgWritten);
    EXPECT_EQ(sources(1).size(), 1u);
    EXPECT_TRUE(
        job->logHas("QP Info: the message \"Kept\" <Kept@example.org> is in Inbox from an earlier run already"));
    EXPECT_EQ(write("Other"), WriteMsgWritten);
    EXPECT_EQ(sources(1).size(), 2u);

    // Without /DEDUP nothing is looked for.
    open({"/D133"});
    startFolder("root", "Inbox");
    EXPECT_EQ(write("Kept"), WriteMsgWritten);
    EXPECT_EQ(sources(1).size(), 3u);
}

} // namespace
} // namespace qp::qpole
