// The runner's callbacks inside a real data type: the shared engine loads
// the file reader and the recording writer, the reader lists a mailbox's
// folders through the FolderNameCallback (which selects them by the job
// control file's folder sections) and reports each item through the
// StatusCallback, and the status file the steps leave is read back by the
// console-side reader (status_file.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/process_id.h"
#include "qp/com_flow.h"
#include "qp/com_loader.h"
#include "runner/folder_list.h"
#include "runner/folder_selection.h"
#include "runner/status_records.h"
#include "runner/status_reporting.h"
#include "tests/support/engine_job.h"

namespace qp::runner {
namespace {

using qp::test::writeFile;

// Row numbers that com_LoadLibraries takes, reader first and writer second.
constexpr int kFileReaderRow = 47;
constexpr int kRecordingWriterRow = 48;

// Logs on in two passes of com_Logon: param 0 goes with blank user, password and database, param 1
// with the real ones. The loop stops at the first result that is not positive, so the caller sees
// either that result or the one from the second pass. A readflag of 1 goes with the store that is
// read, 0 with the target.
int logOn(int readflag, const std::string &database) {
    int result = 1;
    for (int param = 0; param < 2 && result > 0; ++param) {
        // The buffers are declared inside the loop, so each pass starts with fresh ones and
        // nothing com_Logon writes in the first pass reaches the second.
        char user[64] = "ann", password[64] = "secret", misc[64] = "", tag[16] = "TEST", info[16] = "1";
        char r1[256] = "", r2[256] = "", r3[256] = "", r4[256] = "", r6[256] = "";
        int r5 = 0;
        std::string db = param ? database : "";
        // The resize pads the path with null characters to 512, which gives com_Logon a
        // terminated, writable buffer of fixed size.
        db.resize(512);
        if (!param)
            user[0] = password[0] = '\0';
        result = com_Logon(readflag, user, password, db.data(), misc, r1, r2, r3, r4, &r5, r6, info, 0, param, 0, tag,
                           StatusCallback);
    }
    return result;
}

class ProgressE2eTest : public ::testing::Test {
protected:
    // runnerState() is shared by the tests of this program, so it is reset on both sides: a test
    // neither inherits settings nor leaves any behind.
    void SetUp() override { runnerState().reset(); }
    void TearDown() override { runnerState().reset(); }

    // Writes one item as <store>/<folder>/<name>.item and creates the folder first when it is not
    // there yet.
    void item(const std::string &folder, const std::string &name, const std::string &text) {
        std::filesystem::create_directories(store_ + folder);
        writeFile(store_ + folder + "/" + name + ".item", text);
    }

    // Must stay declared before store_ and target_: their initializers call dir_.path(), and
    // members are initialized in the order of declaration.
    qp::test::TempDir dir_;
    std::string store_ = dir_.path() + "store/";
    std::string target_ = dir_.path() + "target/";
};

TEST_F(ProgressE2eTest, EmailDataTypeLeavesItsStatusRecords) {
    // A mailbox: Inbox with an item written (one attachment of 4 KB), one
    // out of the date range and one on the skip list; Sent Items with one;
    // Junk E-mail, which the job excludes; a calendar folder.
    writeFile(dir_.path() + "plan.bin", std::string(4096, 'p'));
    // The attachment path is relative to the item's folder: from store/Inbox, two steps up lead to
    // the test folder, where plan.bin was written.
    item("Inbox", "1",
         "Subject: Plan\nMessageDate: 2024-05-02 10:00:00\n"
         "Part: kind=Attachment; name=plan.pdf; file=../../plan.bin\n");
    item("Inbox", "2", "Subject: Old news\nMessageDate: 2023-06-01 10:00:00\n");
    item("Inbox", "3", "Subject: Skip me please\nMessageDate: 2024-05-03 10:00:00\n");
    item("Sent Items", "1", "Subject: Answer\nMessageDate: 2024-05-04 10:00:00\n");
    item("Junk E-mail", "1", "Subject: Offer\nMessageDate: 2024-05-05 10:00:00\n");
    item("Calendar", "1", "ObjectType: calendar\nSubject: Meeting\nStartDate: 2024-05-06 10:00:00\n");
    // Marks the folder as a calendar, so a listing for the mail class has a folder to leave out.
    writeFile(store_ + "Calendar/folder.txt", "Class: calendar\n");
    std::filesystem::create_directories(target_);
    writeFile(dir_.path() + "skipsubs.txt", "Skip me\n");

    // The date range takes in 2024 only, which puts item 2 (2023-06-01) outside it. The skip
    // list's "Skip me" matches the start of item 3's subject.
    qp::test::EngineJob job("/JOBNO^7^/SKIPSUBS^" + dir_.path() + "skipsubs.txt^/MSGDATE^1/1/2024-12/31/2024");
    RunnerState &state = runnerState();
    state.engineLoggingOn = true;
    state.settings.jobNumber = 7;
    state.settings.hostText = "agent-7";
    state.settings.jobFilePath = dir_.path() + "job7.qpd";
    state.statusPath = dir_.path() + "7.status";
    state.startTime = platform::unixSecondsFromTicks(platform::clock().nowTicks());
    state.processId = platform::processId();
    // Has to be on disk before ReadFolderLists, which is given only the state and finds the file
    // through jobFilePath.
    writeFile(state.settings.jobFilePath, "[FolderConvert]\n**\n[FolderExclude]\nJunk E-mail\n[FolderMap]\n");
    ReadFolderLists(state);
    resetStatus(state);
    // A reference into the state, so each change to r is what the next WriteSlot(state) writes.
    JobStatusRecord &r = state.status.record;

    // The steps of one data type, as the email driver takes them.
    ASSERT_EQ(com_LoadLibraries(kFileReaderRow, kRecordingWriterRow), 0);
    r.ActionCode = StatusActionEmailSourceLogon;
    ASSERT_EQ(WriteSlot(state), 1);
    ASSERT_EQ(logOn(1, store_), LogonOk);
    r.ActionCode = StatusActionEmailTargetLogon;
    ASSERT_EQ(WriteSlot(state), 1);
    ASSERT_EQ(logOn(0, target_), LogonOk);
    r.ActionCode = StatusActionListFolders;
    ASSERT_EQ(WriteSlot(state), 1);
    // The class and the call count are set before the listing because the callback works on this
    // state. The four folders then make four calls, and the fourth is the one that leaves a
    // record.
    state.folderSelection.CurrentFolderClass = FolderClassMail;
    state.folderSelection.folderCalls = 0;
    // A copy goes to the engine as writable memory, so store_ stays as it is for the SourceText
    // check at the end.
    std::string database = store_;
    com_GetFolderNames(database.data(), FolderNameCallback);
    const std::vector<SelectedFolder> &selected = state.folderSelection.SelectedFolderList;
    // Inbox and Sent Items remain; Junk E-mail is excluded and Calendar has another class. The
    // check has to stop the test here, since elements 0 and 1 are read next.
    ASSERT_EQ(selected.size(), 2u);

    r.TotalFolders += 2;
    // Three items in Inbox and one in Sent Items give the 4 expected below: items that are later
    // skipped or out of range count too.
    r.MailboxMessageCount = selected[0].ItemCount + selected[1].ItemCount;
    r.ActionCode = StatusActionConvertEmail;
    (void)SetStatusSourceText(state, store_, "ann");
    char reserved[3][8] = {"", "", ""};
    com_InitRead(reserved[0], reserved[1], reserved[2], 0);
    int written = 0, attachments = 0;
    for (const SelectedFolder &folder : selected) {
        char path[FlowFolderPathSize] = "";
        com_GetTrueFolder(folder.FolderNumber, path);
        ASSERT_EQ(com_InitWrite(path, 1, 0), 0);
        setStatusText(r.FolderText, folder.Path);
        // Text and count are set before the event is counted, so a record written from here on
        // names the new folder. This event and the three Inbox items make four, which fits the
        // record expected at the third item.
        ++r.FolderCount;
        countStatusEvent(state);
        char empty[2][8] = {"", ""};
        std::string work = job.workDir();
        int items = 0, atts = 0;
        // The engine gets the address of SkippedCount itself and writes it at the folder's end.
        // That is why the expected value goes from 1 at the third Inbox item back to 0 in the next
        // record.
        EXPECT_EQ(com_ConvertFolder(folder.FolderNumber, empty[0], empty[1], 0, 0, 9999999, 5000, 65872, work.data(),
                                    &items, &atts, StatusCallback, &r.SkippedCount),
                  0);
        com_CloseWrite(0);
        written += items;
        attachments += atts;
        ASSERT_EQ(WriteSlot(state), 1);
    }
    com_CloseRead(0);
    int fatal = com_Logoff(0);
    com_Terminate();
    // Set only after the engine has logged off and terminated, so the last record alone carries a
    // completion code.
    r.CompletionCode = StatusDataTypeDone;
    r.FatalFlags = fatal;
    ASSERT_EQ(WriteSlot(state), 1);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(attachments, 1);

    // Logons and listing (3), the fourth folder call, the third Inbox item,
    // the end of each folder (2) and of the data type.
    auto records = qp::test::readStatusRecords(state.statusPath);
    ASSERT_EQ(records.size(), 8u);
    struct Expected {
        const char *action, *folderText, *folderCount, *messages, *outOfRange, *skipped, *attachments, *completion;
    };
    // One row for each record, in the order written. The values are text because the reader
    // returns the fields as text.
    const Expected expected[] = {
        {"7", "", "0", "0", "0", "0", "0", "0"},           {"8", "", "0", "0", "0", "0", "0", "0"},
        {"6", "", "0", "0", "0", "0", "0", "0"},           {"6", "", "0", "0", "0", "0", "0", "0"},
        {"0", "Inbox", "1", "1", "1", "1", "1", "0"},      {"0", "Inbox", "1", "1", "1", "0", "1", "0"},
        {"0", "Sent Items", "2", "2", "1", "0", "1", "0"}, {"0", "Sent Items", "2", "2", "1", "0", "1", "6"},
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto &f = records[i];
        const Expected &e = expected[i];
        SCOPED_TRACE("record " + std::to_string(i + 1));
        EXPECT_EQ(f["ActionCode"], e.action);
        EXPECT_EQ(f["FolderText"], e.folderText);
        EXPECT_EQ(f["FolderCount"], e.folderCount);
        EXPECT_EQ(f["MessageCount"], e.messages);
        EXPECT_EQ(f["OutOfRangeCount"], e.outOfRange);
        EXPECT_EQ(f["SkippedCount"], e.skipped) << "the engine takes the skipped count at each folder's end";
        EXPECT_EQ(f["AttachmentCount"], e.attachments);
        EXPECT_EQ(f["CompletionCode"], e.completion);
        EXPECT_EQ(f["DuplicateCount"], "0");
        EXPECT_EQ(f["JobNumber"], "7");
        EXPECT_EQ(f["HostText"], "agent-7");
        EXPECT_EQ(f["ProcessId"], std::to_string(platform::processId()));
        // The first four records were written before the folder totals and the source text were
        // set, so those fields are still zero or blank there.
        EXPECT_EQ(f["TotalFolders"], i < 4 ? "0" : "2");
        EXPECT_EQ(f["MailboxMessageCount"], i < 4 ? "0" : "4");
        // store_ already ends in a slash, so the expected text has two of them before the user
        // name.
        EXPECT_EQ(f["SourceText"], i < 4 ? "" : store_ + "/ann");
        EXPECT_EQ(f["Reserved312"], "0");
        EXPECT_EQ(f["Reserved400"], "00000000");
        EXPECT_EQ(f["WriteTime"].substr(0, 2), "20");
    }
    // The item sizes the engine measured: the 4 KB attachment and the texts.
    EXPECT_EQ(records.back()["TotalKB"], "4");
    // No fixed value is expected: the record must hold whatever com_Logoff returned.
    EXPECT_EQ(records.back()["FatalFlags"], std::to_string(fatal));
    EXPECT_NE(records.back()["DataRate"], "0.000");
}

} // namespace
} // namespace qp::runner
