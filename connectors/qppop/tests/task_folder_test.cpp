// The task folder reader on folders of Kerio task messages: which entries
// are tasks, the fields a task is completed with, the writer's answers and
// the item numbers, the task date range and bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "connectors/qppop/tests/calendar_folder_world.h"
#include "qp/codes.h"

namespace qp::qppop::test {
namespace {

// The text in more goes in directly before END:VTODO, so it must consist of whole lines, each with
// its own line end, or be empty.
std::string todo(const std::string &uid, const std::string &summary, const std::string &more = "") {
    return "BEGIN:VTODO\nUID:" + uid + "\nSUMMARY:" + summary + "\n" + more + "END:VTODO\n";
}

const std::string kEvent = "BEGIN:VEVENT\nUID:e1\nSUMMARY:Standup\nDTSTART:20240115T140000Z\n"
                           "DTEND:20240115T141500Z\nEND:VEVENT\n";

// Keeps the order of writing, so comparing the result checks the sequence of the tasks as well as
// their titles.
std::vector<std::string> titles(const std::vector<WrittenEntry> &entries) {
    std::vector<std::string> out;
    for (const WrittenEntry &e : entries)
        out.push_back(e.title);
    return out;
}

// Events, cancelled ones too, pass without a status call; cancelled tasks
// are tasks.
TEST_F(CalendarFolderTest, OnlyTheTasksOfAFileOfEventsAndTasksAreWritten) {
    // The two tasks stand between events, so the reader has to go on after each entry it passes
    // over. Of the five entries only t1 and t2 may reach the writer.
    addFile("00000001.eml",
            calendarMessage(icalendar(kEvent + todo("t1", "Pay invoices") +
                                      "BEGIN:VEVENT\nUID:e2\nSUMMARY:Called off\nDTSTART:20240116T140000Z\n"
                                      "STATUS:CANCELLED\nEND:VEVENT\n" +
                                      todo("t2", "Dropped", "STATUS:CANCELLED\n") + kEvent),
                            Wrapping::Base64Ics));
    const auto result = readTasks();
    EXPECT_EQ(titles(written()), (std::vector<std::string>{"Pay invoices", "Dropped"}));
    // Two status calls for five entries: an event is not reported as skipped, it is not reported
    // at all.
    EXPECT_EQ(reasons(), (std::vector<int>{StatusWritten, StatusWritten}));
    EXPECT_EQ(result.itemsOut, 2);
    for (const WrittenEntry &e : written()) {
        EXPECT_EQ(e.objectType, ObjectTask);
        EXPECT_EQ(e.apptType, 5);
    }
    EXPECT_TRUE(job_.logHas("Opened VCS task file " + folder_.path() + "00000001.eml"));
}

// Three events in two files, the second file in another wrapping. A calendar without tasks is
// silent, unlike a message without a calendar part, which is reported as not written further down.
TEST_F(CalendarFolderTest, FilesOfEventsAloneGiveNoTaskAndNoStatusCall) {
    addFile("00000001.eml", calendarMessage(icalendar(kEvent)));
    addFile("00000002.eml", calendarMessage(icalendar(kEvent + kEvent), Wrapping::QuotedPrintableVcs));
    const auto result = readTasks();
    EXPECT_EQ(result.itemsOut, 0);
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(reasons().empty());
}

// One calendar with a single task and the values the writer must receive. The reminder is in
// minutes before the start.
struct TaskCase {
    const char *name;
    std::string calendar; // the whole calendar text
    std::string start, end;
    int reminder, taskStatus, importance, percentComplete;
};
// GoogleTest finds this by the argument's type and prints the row's name on a failure instead of
// the bytes of the struct.
void PrintTo(const TaskCase &c, std::ostream *out) { *out << c.name; }

// CalendarFolderTest already is a test fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class Tasks : public CalendarFolderTest, public ::testing::WithParamInterface<TaskCase> {};

TEST_P(Tasks, AreCompletedBeforeTheWriter) {
    const TaskCase &c = GetParam();
    addFile("00000001.eml", calendarMessage(c.calendar));
    (void)readTasks();
    // Must stop the test here, since the next line takes the first element.
    ASSERT_EQ(written().size(), 1u);
    const WrittenEntry &e = written()[0];
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.end, c.end);
    EXPECT_EQ(e.apptType, 5);
    EXPECT_EQ(e.reminder, c.reminder);
    EXPECT_EQ(e.taskStatus, c.taskStatus);
    EXPECT_EQ(e.importance, c.importance);
    EXPECT_EQ(e.percentComplete, c.percentComplete);
    EXPECT_EQ(reasons(), std::vector<int>{StatusWritten});
}

// What a written entry holds for a time the task lacks; the undated row expects it for both start
// and end.
const std::string kNull = "16010101T0000Z";

// New York is five hours behind UTC in January and four in July, so the floating 09:00 becomes
// 14:00Z and 17:00 becomes 21:00Z. The MALARM at 13:30 for a 14:00 start gives 30 minutes, and the
// trigger -PT15M gives 15. Without a DUE the last row's end equals its start. GoogleTest builds
// test names from the row names, so these must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, Tasks,
    ::testing::Values(
        TaskCase{"StartDueStatusPriorityAndPercent",
                 icalendar(todo("a", "Report",
                                "DTSTART:20240110T090000Z\nDUE:20240115T170000Z\nSTATUS:IN-PROCESS\n"
                                "PRIORITY:1\nPERCENT-COMPLETE:40\n")),
                 "20240110T0900Z", "20240115T1700Z", 0, 2, 2, 40},
        // Floating times are the job's Eastern time, daylight time in summer.
        TaskCase{"FloatingDueIsEastern",
                 icalendar(todo("b", "Floating", "DTSTART:20240110T090000\nDUE:20240715T170000\n")), "20240110T1400Z",
                 "20240715T2100Z", 0, 0, 1, 0},
        TaskCase{"WithoutAStartTheCreationTimeIsTheStart",
                 icalendar(todo("c", "Created", "CREATED:20240105T080000Z\nDUE:20240115T170000Z\n")), "20240105T0800Z",
                 "20240115T1700Z", 0, 0, 1, 0},
        // Nothing to date it by: the task goes on without a start.
        TaskCase{"NeitherStartNorCreation", icalendar(todo("d", "Undated", "STATUS:COMPLETED\n")), kNull, kNull, 0, 3,
                 1, 0},
        TaskCase{"VTodoMalarmSetsTheReminder",
                 "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VTODO\r\nSUMMARY:Call\r\nDTSTART:20240115T140000Z\r\n"
                 "DUE:20240115T150000Z\r\nMALARM:20240115T133000Z;;0;call@example.org\r\nEND:VTODO\r\n"
                 "END:VCALENDAR\r\n",
                 "20240115T1400Z", "20240115T1500Z", 30, 0, 1, 0},
        TaskCase{"ValarmBeforeTheStart",
                 icalendar(todo("e", "Alarmed",
                                "DTSTART:20240115T140000Z\nBEGIN:VALARM\nACTION:DISPLAY\nTRIGGER:-PT15M\n"
                                "END:VALARM\n")),
                 "20240115T1400Z", "20240115T1400Z", 15, 0, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// A refused task is reported as not written and keeps its item number for
// the next one; the folder goes on. Only what the writer took is recorded
// as migrated: read again in the same job, it is a duplicate, and the
// refused task is offered again (1235 too: the reader goes on and does not
// count it as written).
// The duplicate store's folder, made before the job that names it.
struct DuplicateStoreFolder {
    qp::test::TempDir duplicates;
};

// Bases are built in the order listed, so the temporary folder exists when the constructor below
// puts its path into the job's switches. It is also destroyed after the job that uses it. Swapping
// the bases would read a member not yet built.
class TaskRerun : private DuplicateStoreFolder, public CalendarFolderTest {
protected:
    TaskRerun() : CalendarFolderTest("/DEDUP^" + duplicates.path() + "tasks.dup") {}
};

TEST_F(TaskRerun, ARefusedTaskIsNotRecordedAndKeepsTheItemNumber) {
    for (int answer : {WriteMsgItemFailed, WriteMsgStopFolder}) {
        SCOPED_TRACE(answer);
        // Clears what the last round recorded and the answer it set, so it has to come before
        // answerForTitle() below.
        SetUp();
        for (const auto &entry : std::filesystem::directory_iterator(folder_.path()))
            std::filesystem::remove(entry.path());
        // The duplicate store lasts through both rounds. With the answer in each uid and title,
        // the second round's tasks are not taken for duplicates of the first's.
        const std::string suffix = std::to_string(answer);
        addFile("00000001.eml", calendarMessage(icalendar(todo("f" + suffix, "Fails " + suffix))));
        addFile("00000002.eml", calendarMessage(icalendar(todo("g" + suffix, "Second " + suffix) +
                                                          todo("h" + suffix, "Third " + suffix))));
        answerForTitle() = {"Fails " + suffix, answer};
        const auto result = readTasks();
        EXPECT_EQ(reasons(), (std::vector<int>{StatusNotWritten, StatusWritten, StatusWritten}));
        EXPECT_EQ(result.itemsOut, 2);
        EXPECT_EQ(result.refused, 1);
        // written() holds what was offered to the writer, the refused task included: three
        // entries, though itemsOut is 2. The item numbers run 0, 0, 1 because the refusal used
        // none up.
        ASSERT_EQ(written().size(), 3u);
        EXPECT_EQ(written()[0].itemNumber, 0);
        EXPECT_EQ(written()[1].itemNumber, 0);
        EXPECT_EQ(written()[2].itemNumber, 1);

        SetUp(); // the writer takes every task now
        const auto again = readTasks();
        // Only the refused task is offered again. The other two are found in the duplicate store
        // and never reach the writer, so a single title is left.
        EXPECT_EQ(reasons(), (std::vector<int>{StatusWritten, StatusDuplicate, StatusDuplicate}));
        EXPECT_EQ(titles(written()), std::vector<std::string>{"Fails " + suffix});
        EXPECT_EQ(again.itemsOut, 1);
    }
}

// The range is a switch of the job, which the fixture's constructor takes, so it needs a fixture
// of its own.
class TaskDateRange : public CalendarFolderTest {
protected:
    TaskDateRange() : CalendarFolderTest("/TASKDATE^1/1/2024-12/31/2024") {}
};

TEST_F(TaskDateRange, ATaskOutsideTheRangeIsSkipped) {
    addFile("00000001.eml", calendarMessage(icalendar(todo("old", "Old", "DTSTART:20230110T090000Z\n") +
                                                      todo("new", "New", "DTSTART:20240110T090000Z\n"))));
    const auto result = readTasks();
    EXPECT_EQ(reasons(), (std::vector<int>{StatusOutOfDateRange, StatusWritten}));
    EXPECT_EQ(titles(written()), std::vector<std::string>{"New"});
    // The skipped task used up no item number, so the first one written still gets 0.
    EXPECT_EQ(written()[0].itemNumber, 0);
    EXPECT_EQ(result.itemsOut, 1);
    EXPECT_TRUE(job_.logHas("QP Warning: Task skipped - max date"));
}

TEST_F(CalendarFolderTest, ATaskFileThatCannotBeOpenedIsPassedOver) {
    addFile("00000001.eml", calendarMessage(icalendar(todo("a", "First"))));
    // A link to a missing target is listed in the folder but cannot be opened, even by a user whom
    // file permissions would not stop.
    ASSERT_EQ(::symlink((folder_.path() + "gone").c_str(), (folder_.path() + "00000002.eml").c_str()), 0);
    addFile("00000003.eml", calendarMessage(icalendar(todo("b", "Last"))));
    const auto result = readTasks();
    EXPECT_EQ(titles(written()), (std::vector<std::string>{"First", "Last"}));
    EXPECT_EQ(result.itemsOut, 2);
    EXPECT_NE(job_.logLineStarting("QP Warning: fopen on file " + folder_.path() + "00000002.eml, error "), "");
}

TEST_F(CalendarFolderTest, AnEmptyTaskFolderLogsThatNothingWasFound) {
    const auto result = readTasks();
    EXPECT_EQ(result.itemsOut, 0);
    EXPECT_TRUE(reasons().empty());
    EXPECT_TRUE(job_.logHas("QP Info: no files found for " + folder_.path() + "*.eml"));
}

TEST_F(CalendarFolderTest, AMessageWithoutACalendarPartIsReportedAsNotWritten) {
    // The body has the lines of a VTODO but is declared text/plain, so it must not be read as a
    // calendar.
    addFile("00000001.eml", "Subject: Hello\r\nContent-Type: text/plain\r\n\r\nBEGIN:VTODO\r\nEND:VTODO\r\n");
    const auto result = readTasks();
    EXPECT_EQ(reasons(), std::vector<int>{StatusNotWritten});
    EXPECT_EQ(result.itemsOut, 0);
    EXPECT_TRUE(job_.logHas("QP Info: skipping non-calendar .eml file"));
}

TEST_F(CalendarFolderTest, TheItemLimitEndsTheTaskFolder) {
    addFile("00000001.eml", calendarMessage(icalendar(todo("a", "One") + todo("b", "Two"))));
    addFile("00000002.eml", calendarMessage(icalendar(todo("c", "Three"))));
    // The limit counts tasks, not files: the first file alone reaches 2, and "Three" in the second
    // is not written.
    const auto result = readTasks(2);
    EXPECT_EQ(result.itemsOut, 2);
    EXPECT_EQ(titles(written()), (std::vector<std::string>{"One", "Two"}));
}

} // namespace
} // namespace qp::qppop::test
