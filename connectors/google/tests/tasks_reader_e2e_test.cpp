// The task reader against the fake Google service in the process: the real
// logon of a tasks job, then ConvertFolder of one task list with a
// recording writer and StatusCallback: the writer's 1234 and 1235, a stop
// asked through the StatusCallback, the /TASKDATE test by due date, else
// completion date, and a task without a title.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "connectors/google/gmail_reader.h"
#include "connectors/google/tasks_reader.h"
#include "connectors/google/tests/logon_fixture.h"

namespace qp::google {
namespace {

using namespace logon_test;

// Seeds a task list as a calendar file, logs on to the fake service and converts the list, then
// compares what the two callbacks saw. ConvertFolder hands each task to recordWrite and reports
// its fate to recordStatus. Both are plain functions without a context argument, so they reach the
// running test's Recording through one file-wide pointer, which SetUp sets and TearDown clears.
// The tests seed first, then start the fake, log on and convert. Those that convert twice put a
// fresh Recording into the same object, which keeps the pointer valid and drops the planned
// refusal.
struct Recording {
    std::vector<std::string> written; // titles
    std::vector<int> numbers;         // the item numbers WriteMsgProc got
    std::vector<int> reasons;
    std::string refuseTitle; // answered with `answer`; every other task with 1
    int answer = 1;
    bool stopAfterFirst = false;
};
Recording *recording = nullptr;

// A title is noted before the answer is chosen, so `written` lists every task handed over, the
// refused ones included.
int recordWrite(MessageRecord *record, char *, char *, int itemNumber) {
    // A noop record carries no task; it is answered with 0 and left out of the recording, so the
    // expected titles and numbers hold real tasks only.
    if (record->Fields.ObjectType == ObjectNoop)
        return 0;
    EXPECT_EQ(record::get(record->Fields.ObjectType), ObjectTask);
    const std::string title = record->Fields.Title;
    recording->written.push_back(title);
    recording->numbers.push_back(itemNumber);
    return title == recording->refuseTitle ? recording->answer : 1;
}

int recordStatus(MessageRecord *, char *text, int reason, int *, int *, int *stop) {
    // Keepalive calls are not about a task. Returning here keeps them out of `reasons` and also
    // ensures that a stop is asked only with a real status.
    if (std::string(text) == "keepalive")
        return 0;
    recording->reasons.push_back(reason);
    if (recording->stopAfterFirst)
        *stop = 1;
    return 0;
}

// The UID is built from the summary, so tasks with different titles get different UIDs; the added
// x keeps its first part filled even for a task without a title. `extra` goes in as it is before
// END:VTODO, so it must consist of whole lines, each ending in CRLF.
std::string todo(const std::string &summary, const std::string &extra = "") {
    return "BEGIN:VTODO\r\nUID:" + summary + "x@example.org\r\nDTSTAMP:20240101T000000Z\r\nSUMMARY:" + summary +
           "\r\n" + extra + "END:VTODO\r\n";
}

class TasksReader : public GoogleLogon {
protected:
    void SetUp() override {
        GoogleLogon::SetUp();
        installTasksReaderHooks(state_);
        recording = &recording_;
        // Zeroed C memory owned by the fixture; TearDown must release it with free, not delete.
        record_ = static_cast<MessageRecord *>(std::calloc(1, sizeof(MessageRecord)));
    }
    void TearDown() override {
        GoogleLogon::TearDown();
        std::free(record_);
        recording = nullptr;
    }
    // The title becomes the file name under Ann's tasks directory, and convert later looks the
    // list up by that same title.
    void seedList(const std::string &title, const std::string &todos) {
        std::filesystem::create_directories(seed_.file(kAnn) + "/tasks");
        qp::test::writeFile(seed_.file(kAnn) + "/tasks/" + title + ".ics",
                            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//tasks//EN\r\n" + todos +
                                "END:VCALENDAR\r\n");
    }
    int logonForTasks(const std::string &parameters) {
        LogonArguments arguments;
        arguments.adrType = 100;
        return logon(parameters, arguments);
    }
    // Finds the folder by its display path among those in the state, so the logon must have come
    // first. A path that is not there leaves -1, which fails the check before the conversion.
    ConvertOutcome convert(const std::string &path) {
        ConvertRequest request;
        request.record = record_;
        request.writeMsg = recordWrite;
        request.folderNumber = -1;
        for (std::size_t i = 0; i < state_.folders.gFolders.size(); ++i)
            if (state_.folders.gFolders[i].DisplayPath == path)
                request.folderNumber = static_cast<int>(i);
        EXPECT_GE(request.folderNumber, 0);
        request.writeText = writeText_;
        request.filterText = filterText_;
        request.workDir = job_->workDir();
        request.statusCallback = recordStatus;
        return ConvertFolder(state_, request);
    }

    Recording recording_;
    MessageRecord *record_ = nullptr;
    char writeText_[256] = "";
    char filterText_[256] = "";
};

// With /DEDUP the first run must remember One and Three but not the refused Two. The second run
// therefore reports duplicate, written, duplicate, and hands only Two to the writer.
TEST_F(TasksReader, RefusedTaskIsNotRecordedAndComesAgainInTheNextRun) {
    seedList("Errands", todo("One") + todo("Two") + todo("Three"));
    ASSERT_TRUE(startFake());
    ASSERT_EQ(logonForTasks("/DEDUP"), 0);
    const std::vector<std::string> folders = folderTexts(); // the labels too
    EXPECT_NE(std::find(folders.begin(), folders.end(), "Errands {QP:3:FCLASS:3}"), folders.end());
    recording_.refuseTitle = "Two";
    recording_.answer = WriteMsgItemFailed;
    ConvertOutcome outcome = convert("Errands");
    EXPECT_EQ(outcome.result, 1);
    // The refused task counts too: itemsOut is 3 although only two were accepted.
    EXPECT_EQ(outcome.itemsOut, 3);
    EXPECT_EQ(recording_.written, (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(recording_.numbers, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(recording_.reasons, (std::vector<int>{StatusWritten, StatusNotWritten, StatusWritten}));

    // The reset also clears refuseTitle, so Two is accepted this time.
    recording_ = Recording();
    outcome = convert("Errands");
    EXPECT_EQ(recording_.written, std::vector<std::string>{"Two"});
    EXPECT_EQ(recording_.reasons, (std::vector<int>{StatusDuplicate, StatusWritten, StatusDuplicate}));
    expectNoRefusal();
}

// A 1235 is reported as not written, recorded nowhere, and ends the list.
TEST_F(TasksReader, FatalWriterAnswerEndsTheListAfterTheTask) {
    seedList("Errands", todo("One") + todo("Two") + todo("Three"));
    ASSERT_TRUE(startFake());
    ASSERT_EQ(logonForTasks("/DEDUP"), 0);
    recording_.refuseTitle = "Two";
    recording_.answer = WriteMsgStopFolder;
    ConvertOutcome outcome = convert("Errands");
    // The abort shows in the result, while the refusal of a single item in the test above still
    // gives 1.
    EXPECT_EQ(outcome.result, ConvertFolderAborted);
    EXPECT_EQ(recording_.written, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(recording_.reasons, (std::vector<int>{StatusWritten, StatusNotWritten}));
    EXPECT_TRUE(logHas("QP Info: folder aborted due to fatal error on target system"));

    recording_ = Recording();
    (void)convert("Errands");
    // One was recorded before the abort and is now a duplicate. Two was refused and Three never
    // reached, so both are handed over.
    EXPECT_EQ(recording_.written, (std::vector<std::string>{"Two", "Three"}));
}

TEST_F(TasksReader, StopAskedAfterTheFirstTaskHandsNothingMoreOn) {
    seedList("Errands", todo("One") + todo("Two") + todo("Three"));
    ASSERT_TRUE(startFake());
    ASSERT_EQ(logonForTasks(""), 0);
    // The stop is set in the status call that follows the writing of One, so One still counts and
    // Two never reaches the writer.
    recording_.stopAfterFirst = true;
    const ConvertOutcome outcome = convert("Errands");
    EXPECT_EQ(recording_.written, std::vector<std::string>{"One"});
    EXPECT_EQ(outcome.itemsOut, 1);
}

// /TASKDATE: a task is tested with its due date, else its completion date;
// one with neither passes. A task without a title is skipped.
TEST_F(TasksReader, TaskDateRangeTakesTheDueDateElseTheCompletionDate) {
    // Each of the seven tasks settles one case. The fifth has a due date of 1 June 2024 inside the
    // range and a completion in 2020 outside it; it is written, which shows that the due date wins
    // when both are there.
    seedList("Errands", todo("Due inside", "DUE;VALUE=DATE:20240601\r\n") +
                            todo("Due outside", "DUE;VALUE=DATE:20230101\r\n") +
                            todo("Done outside", "STATUS:COMPLETED\r\nCOMPLETED:20220101T100000Z\r\n") +
                            todo("Done inside", "STATUS:COMPLETED\r\nCOMPLETED:20240301T100000Z\r\n") +
                            todo("Due inside, done outside",
                                 "DUE;VALUE=DATE:20240601\r\nSTATUS:COMPLETED\r\nCOMPLETED:20200101T100000Z\r\n") +
                            todo("Undated") + todo(""));
    ASSERT_TRUE(startFake());
    ASSERT_EQ(logonForTasks("/TASKDATE^1/1/2024-12/31/2024"), 0);
    const ConvertOutcome outcome = convert("Errands");
    EXPECT_EQ(recording_.written,
              (std::vector<std::string>{"Due inside", "Done inside", "Due inside, done outside", "Undated"}));
    // One reason for each task in list order: skipped tasks are reported as well, the one without
    // a title as not written.
    EXPECT_EQ(recording_.reasons, (std::vector<int>{StatusWritten, StatusOutOfDateRange, StatusOutOfDateRange,
                                                    StatusWritten, StatusWritten, StatusWritten, StatusNotWritten}));
    // Of the seven, the two out of range and the one without a title do not count here, unlike a
    // task the writer refuses.
    EXPECT_EQ(outcome.itemsOut, 4);
    EXPECT_TRUE(logHas("QP Info: Task skipped - max date"));
    EXPECT_TRUE(logHas("QP Info: Empty task skipped"));
}

} // namespace
} // namespace qp::google
