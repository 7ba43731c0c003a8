// The connector's writer entry points on a state of the test's own: the
// frames of calendar and task folders in one file, keep-alive items,
// outputs that cannot be opened or written, mail and stray contacts refused, the
// file a stopped run left behind, and the CSV task list.
#include "connectors/qpole/calendar_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/filetime.h"
#include "qp/codes.h"
#include "qp/com_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qpole {
namespace {

namespace fs = std::filesystem;

// Counts matches that do not overlap: after a hit the search resumes behind the matched text.
// `what` must not be empty, since an empty match would not move `at` forward and the loop would
// not end.
std::size_t countOf(const std::string &text, const std::string &what) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        ++count;
    return count;
}

// Drives the entry points as a job would: InitWrite opens a folder, write() hands over one item at
// a time, CloseWrite ends the folder. The output file is read back between these calls, so the
// tests also pin down what is on disk while a folder is still open.
class QpoleCalendarWriter : public ::testing::Test {
protected:
    // Fixes the process to UTC before the first test, so that a date such as 3/12/2024 does not
    // depend on the machine's zone. tzset makes the C library take up the changed variable.
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    // Makes the output folder but not the file, so a file found there later was made by the writer
    // or by the test itself.
    void SetUp() override {
        job = std::make_unique<test::EngineJob>();
        state = std::make_unique<OleState>(toolkit);
        state->OutputPath = dir.file("out/calendar.vcs");
        fs::create_directories(dir.file("out"));
        record.reset(new MessageRecord{});
    }
    // The record is released first because that call needs the job's work folder; the job goes
    // only after it.
    void TearDown() override {
        com_Deallocate_All(record.get(), job->workDir().c_str());
        job.reset();
    }
    // Refills the one shared record, so a reference from an earlier call shows the newer item.
    // What the previous item held is released before the reset. The times are fixed at 09:00 to
    // 10:00 UTC on 12 March 2024 (day 19794, start 1710234000 in Unix seconds), so two calls with
    // the same arguments describe the same item.
    MessageRecord &item(int objectType, const std::string &title, int entryType = 0) {
        com_Deallocate_All(record.get(), job->workDir().c_str());
        com_ResetObject(record.get());
        record->Fields.ObjectType = objectType;
        record->Fields.EntryType = entryType;
        record::setText(record->Fields.Title, title);
        const std::int64_t day = platform::daysFromCivil(2024, 3, 12);
        record->Fields.StartDate = platform::fromTicks(platform::ticksFromUnixSeconds(day * 86400 + 9 * 3600));
        record->Fields.EndDate = platform::fromTicks(platform::ticksFromUnixSeconds(day * 86400 + 10 * 3600));
        return *record;
    }
    int write(int objectType, const std::string &title, int entryType = 0) {
        return WriteMsg(*state, item(objectType, title, entryType), "", job->workDir());
    }
    // "absent" keeps a missing file apart from an empty one, which reads as "".
    std::string output() { return fs::exists(state->OutputPath) ? test::readFile(state->OutputPath) : "absent"; }

    test::TempDir dir;
    std::unique_ptr<test::EngineJob> job;
    toolkit::ToolkitState toolkit;
    std::unique_ptr<OleState> state;
    std::unique_ptr<MessageRecord> record;
};

TEST_F(QpoleCalendarWriter, TwoCalendarFoldersAndATaskFolderGiveThreeFrames) {
    for (const char *title : {"First", "Second"}) {
        EXPECT_EQ(InitWrite(*state, nullptr, "", FolderCalendar), 0);
        EXPECT_EQ(write(ObjectCalendar, title), WriteMsgWritten);
        EXPECT_EQ(CloseWrite(*state, FolderCalendar), 0);
    }
    EXPECT_EQ(InitWrite(*state, nullptr, "", FolderTasks), 0);
    EXPECT_EQ(write(ObjectTask, "Third"), WriteMsgWritten);
    EXPECT_EQ(CloseWrite(*state, FolderTasks), 0);
    const std::string text = output();
    // The searched text runs on into the next BEGIN:, so a frame counts only when an item follows
    // its head directly.
    EXPECT_EQ(countOf(text, "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:"), 3u) << text;
    EXPECT_EQ(countOf(text, "END:VCALENDAR\n"), 3u) << text;
    // The first frame is ended after its own item, not once at the end of the job.
    EXPECT_LT(text.find("SUMMARY;ENCODING=QUOTED-PRINTABLE:First\n"), text.find("END:VCALENDAR\n"));
    // The file ends with exactly these 24 bytes: 10 for the END:VTODO line and 14 for the
    // END:VCALENDAR line.
    EXPECT_EQ(text.rfind("END:VTODO\nEND:VCALENDAR\n"), text.size() - 24) << text;
}

TEST_F(QpoleCalendarWriter, KeepAliveWritesNothing) {
    EXPECT_EQ(InitWrite(*state, nullptr, "", FolderCalendar), 0);
    // Taken after InitWrite, so the frame's head is already in it and any later change would come
    // from the keep-alive item.
    const std::string before = output();
    EXPECT_EQ(write(ObjectNoop, ""), WriteMsgWritten);
    EXPECT_EQ(output(), before);
    EXPECT_EQ(CloseWrite(*state, FolderCalendar), 0);
}

TEST_F(QpoleCalendarWriter, OutputThatCannotBeOpenedRefusesEachItem) {
    // This path is the folder made in SetUp, and a folder cannot be opened as an output file.
    // InitWrite still answers 0; the failure reaches the caller through the items.
    state->OutputPath = dir.file("out");
    for (int folder : {FolderCalendar, FolderTasks}) {
        EXPECT_EQ(InitWrite(*state, nullptr, "", folder), 0);
        EXPECT_EQ(write(folder == FolderTasks ? ObjectTask : ObjectCalendar, "Lost"), WriteMsgItemFailed);
        EXPECT_EQ(CloseWrite(*state, folder), 0);
    }
    EXPECT_FALSE(job->logLineStarting("QP Error: Unable to open output file " + dir.file("out") + ": ").empty());
    EXPECT_TRUE(job->logHas("QP Warning: no task file is open; \"Lost\" is not written"));
    EXPECT_TRUE(job->logHas("QP Warning: no calendar file is open; \"Lost\" is not written"));
}

TEST_F(QpoleCalendarWriter, WriteThatFailsRefusesTheItem) {
    // Linux lets this device be opened but fails writes to it for lack of space, which separates a
    // failed write from a failed open. With d301 there is no folder frame, so the item's own block
    // is what meets the full device.
    state->OutputPath = "/dev/full";
    state->switches.d301 = true;
    EXPECT_EQ(InitWrite(*state, nullptr, "", FolderCalendar), 0);
    EXPECT_EQ(write(ObjectCalendar, "Full"), WriteMsgItemFailed);
    EXPECT_TRUE(job->logHas("QP Warning: the calendar file cannot be written; \"Full\" is not written"));
    EXPECT_EQ(CloseWrite(*state, FolderCalendar), 0);
}

// Without a store, mail is refused item by item; a contact without a
// contact folder's file too.
TEST_F(QpoleCalendarWriter, MailWithoutAStoreAndContactsAreRefused) {
    EXPECT_EQ(InitWrite(*state, nullptr, "Inbox", FolderMail), 0);
    EXPECT_EQ(write(ObjectMail, "Mail"), WriteMsgItemFailed);
    EXPECT_EQ(write(ObjectContact, "Card"), WriteMsgItemFailed);
    EXPECT_EQ(CloseWrite(*state, FolderMail), 0);
    EXPECT_FALSE(job->logLineStarting("QP Warning: the folder Inbox could not be created; the message").empty());
    // The quoted name is empty although the title is "Card": the warning for a contact does not
    // take its name from Title, the only text item() sets.
    EXPECT_TRUE(job->logHas("QP Warning: no contact file is open; \"\" is not written"));
    EXPECT_EQ(output(), "absent");
}

// What a stopped run left: the file is ended where it is whole before the
// next frame begins.
TEST_F(QpoleCalendarWriter, KeptFileIsFinishedBeforeTheNextFrame) {
    const std::string whole = "BEGIN:VCALENDAR\nVERSION:1.0\nBEGIN:VEVENT\nUID:1\nEND:VEVENT\n";
    // In order: only the frame's end is missing; an event cut off in the middle is dropped and the
    // frame ended; a complete file stays as it is; a second frame with no items gets its end; an
    // empty file gains nothing.
    const struct {
        std::string left, finished;
    } cases[] = {
        {whole, whole + "END:VCALENDAR\n"},
        {whole + "BEGIN:VEVENT\nUID:2\nSUMMARY:Cut", whole + "END:VCALENDAR\n"},
        {whole + "END:VCALENDAR\n", whole + "END:VCALENDAR\n"},
        {whole + "END:VCALENDAR\nBEGIN:VCALENDAR\nVERSION:1.0\n",
         whole + "END:VCALENDAR\nBEGIN:VCALENDAR\nVERSION:1.0\nEND:VCALENDAR\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.left);
        test::writeFile(state->OutputPath, c.left);
        // Makes the writer look at the file again, as a new job would. Without it only the first
        // case would be checked.
        state->Calendar.KeptFileChecked = false;
        EXPECT_EQ(InitWrite(*state, nullptr, "", FolderCalendar), 0);
        EXPECT_EQ(output(), c.finished + "BEGIN:VCALENDAR\nVERSION:1.0\n");
        EXPECT_EQ(CloseWrite(*state, FolderCalendar), 0);
    }
    // Checked once a job: the job's own frames are ended by CloseWrite.
    EXPECT_EQ(InitWrite(*state, nullptr, "", FolderTasks), 0);
    // The last case began with an empty file, so this is that case's frame, ended once, followed
    // by the head of the task frame.
    EXPECT_EQ(output(), "BEGIN:VCALENDAR\nVERSION:1.0\nEND:VCALENDAR\nBEGIN:VCALENDAR\nVERSION:1.0\n");
    EXPECT_EQ(CloseWrite(*state, FolderTasks), 0);
}

// A run stopped after it wrote an item but before the item was recorded
// as migrated: the rerun finds the item's UID in the file and does not
// write it again; an item whose block was cut off is written.
TEST_F(QpoleCalendarWriter, ItemInTheKeptFileIsNotWrittenAgain) {
    for (int object : {ObjectCalendar, ObjectTask}) {
        SCOPED_TRACE(object);
        const int folder = object == ObjectTask ? FolderTasks : FolderCalendar;
        // Both rounds use one path, so the calendar round's file must go before the task round
        // counts its lines.
        fs::remove(state->OutputPath);
        state->Calendar.KeptFileChecked = false;
        EXPECT_EQ(InitWrite(*state, nullptr, "", folder), 0);
        EXPECT_EQ(write(object, "Written"), WriteMsgWritten);
        // Read before CloseWrite, so the frame is still open, as a stopped run would leave it.
        std::string left = output();
        EXPECT_EQ(CloseWrite(*state, folder), 0);
        // What a stop inside the next item's block would have left.
        test::writeFile(state->OutputPath, left + "BEGIN:VEVENT\nUID:0123456789abcdef0123456789abcdef\n");

        state->Calendar.KeptFileChecked = false;
        EXPECT_EQ(InitWrite(*state, nullptr, "", folder), 0);
        // The repeated item is answered as written, so the caller can record it as migrated,
        // though the file keeps its single copy.
        EXPECT_EQ(write(object, "Written"), WriteMsgWritten);
        EXPECT_EQ(write(object, "New"), WriteMsgWritten);
        EXPECT_EQ(CloseWrite(*state, folder), 0);
        const std::string text = output();
        EXPECT_EQ(countOf(text, "SUMMARY;ENCODING=QUOTED-PRINTABLE:Written\n"), 1u) << text;
        EXPECT_EQ(countOf(text, "SUMMARY;ENCODING=QUOTED-PRINTABLE:New\n"), 1u) << text;
        EXPECT_EQ(countOf(text, "0123456789abcdef"), 0u) << text;
        EXPECT_TRUE(job->logHas("QP Info: \"Written\" is in " + state->OutputPath + " from an earlier run already"));
    }
}

TEST_F(QpoleCalendarWriter, OneCalendarPerEventHasNoFolderFrame) {
    state->switches.d301 = true;
    EXPECT_EQ(InitWrite(*state, nullptr, "", FolderCalendar), 0);
    EXPECT_EQ(write(ObjectCalendar, "Alone"), WriteMsgWritten);
    EXPECT_EQ(CloseWrite(*state, FolderCalendar), 0);
    const std::string text = output();
    EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Quorvane Porter\nBEGIN:VEVENT\n", 0), 0u) << text;
    // These 26 bytes are 11, 14 and 1: a blank line follows the calendar of the event.
    EXPECT_EQ(text.substr(text.size() - 26), "END:VEVENT\nEND:VCALENDAR\n\n");
    // With the Evolution frame the folder's frame is ended too.
    state->switches.ximian = true;
    fs::remove(state->OutputPath);
    EXPECT_EQ(InitWrite(*state, nullptr, "", FolderCalendar), 0);
    EXPECT_EQ(write(ObjectCalendar, "Framed"), WriteMsgWritten);
    EXPECT_EQ(CloseWrite(*state, FolderCalendar), 0);
    // Compares the two counts only, so it holds however many frames the file has.
    EXPECT_EQ(countOf(output(), "BEGIN:VCALENDAR\n"), countOf(output(), "END:VCALENDAR\n"));
}

TEST_F(QpoleCalendarWriter, CsvTaskListBesideTheFile) {
    state->switches.csvTask = true;
    state->OutputPath = dir.file("out/My.Vcs.files/calendar.vcs");
    fs::create_directories(dir.file("out/My.Vcs.files"));
    // The list is placed beside the ".Vcs.files" folder and takes its name from it, not from the
    // file inside: out/My.Vcs.files/calendar.vcs gives out/My.CSV. A plain out/calendar.vcs gives
    // out/calendar.CSV, used below.
    EXPECT_EQ(csvTaskPath(state->OutputPath), dir.file("out/My.CSV"));
    state->OutputPath = dir.file("out/calendar.vcs");
    for (int folder = 0; folder < 2; ++folder) {
        EXPECT_EQ(InitWrite(*state, nullptr, "", FolderCalendar), 0);
        EXPECT_EQ(write(ObjectCalendar, "Entry \"" + std::to_string(folder) + "\""), WriteMsgWritten);
        // Entry type 1 goes to the task list alone, while the type 0 entry above goes to both the
        // list and the calendar.
        EXPECT_EQ(write(ObjectCalendar, "Task only", 1), WriteMsgWritten);
        EXPECT_EQ(CloseWrite(*state, FolderCalendar), 0);
    }
    // The second folder adds to the first one's list: one header, then four rows. Quotes inside a
    // title are doubled, so Entry "0" becomes "Entry ""0""".
    EXPECT_EQ(test::readFile(dir.file("out/calendar.CSV")),
              std::string(toolkit::kCsvTaskHeader) +
                  "\"Entry \"\"0\"\"\",\"3/12/2024\",\"3/12/2024\",\"\",\"\",\"\"\n" +
                  "\"Task only\",\"3/12/2024\",\"3/12/2024\",\"\",\"\",\"\"\n" +
                  "\"Entry \"\"1\"\"\",\"3/12/2024\",\"3/12/2024\",\"\",\"\",\"\"\n" +
                  "\"Task only\",\"3/12/2024\",\"3/12/2024\",\"\",\"\",\"\"\n");
    EXPECT_EQ(countOf(output(), "BEGIN:VEVENT\n"), 2u);
    EXPECT_EQ(countOf(output(), "Task only"), 0u);
    // A list that cannot be made refuses the folder's entries.
    fs::remove(dir.file("out/calendar.CSV"));
    // A folder under the list's name makes creating the list fail while the calendar file itself
    // can still be written.
    fs::create_directories(dir.file("out/calendar.CSV"));
    EXPECT_EQ(InitWrite(*state, nullptr, "", FolderCalendar), 0);
    EXPECT_EQ(write(ObjectCalendar, "Refused"), WriteMsgItemFailed);
    EXPECT_EQ(CloseWrite(*state, FolderCalendar), 0);
    EXPECT_FALSE(job->logLineStarting("QP Error: cannot create the task list " + dir.file("out/calendar.CSV")).empty());
}

} // namespace
} // namespace qp::qpole
