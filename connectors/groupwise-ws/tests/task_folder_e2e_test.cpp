// ConvertFolder on the Checklist against the fake GroupWise server, whose
// tasks come from tasks/*.ics seeds read with python3-icalendar
// (tests/servers/gws_task_model.py), with a writer and a status callback
// of the test's own: the tasks as the writer sees them, the task date
// range, duplicates under "Tasks", tasks that cannot be fetched. Every
// request the connector sends is checked by the fake's schema.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/convert_folder.h"
#include "connectors/groupwise-ws/reader_folders.h"
#include "connectors/groupwise-ws/tests/logon_fixture.h"
#include "platform/filetime.h"
#include "qp/com_job.h"
#include "qp/com_record.h"

namespace qp::gws::test {
namespace {

using qp::test::FakeGroupwiseServer;

// Holds plain copies of one task's fields, taken while the write callback runs. Dates are kept as
// text so a test can compare them with a literal. The -1 defaults stay apart from real values such
// as priority 0 or item number 0.
struct WrittenTask {
    std::string title, start, due, organizer;
    int objectType = -1, percent = -1, priority = -1, itemNumber = -1;
    std::vector<std::string> parts;
};

// The two lists grow independently: `written` gains an entry when the write callback runs,
// `reasons` when the status callback runs. A skipped task therefore shows up in `reasons` alone,
// which is why the tests compare both.
struct Recorder {
    std::vector<WrittenTask> written;
    std::vector<int> reasons;
};
// The callbacks are plain function pointers without a parameter for the fixture, so they reach its
// recorder through this pointer. It is set in SetUp and null again after TearDown; the callbacks
// dereference it unchecked and must run in between.
Recorder *gRecorder = nullptr;

// Turns a file time into a day that can be compared as text. A zero time gives "null" and a failed
// conversion gives "?", so an unset date cannot pass for a bad one.
std::string dayText(FILETIME time) {
    if (record::ticks(time) == 0)
        return "null";
    SYSTEMTIME t{};
    if (!platform::fileTimeToSystemTime(time, &t))
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.wYear, t.wMonth, t.wDay);
    return text;
}

// Takes the place of the real writer and copies what the record holds at the moment of the call,
// then returns 0.
int recordingWriteMsg(MessageRecord *record, char *, char *workDir, int itemNumber) {
    const ItemFields &f = record->Fields;
    WrittenTask task;
    task.title = record::text(f.Title);
    task.start = dayText(f.StartDate);
    task.due = dayText(f.EndDate);
    task.organizer =
        std::string(record::text(f.OrganizerName)) + " <" + std::string(record::text(f.OrganizerAddress)) + ">";
    task.objectType = record::get(f.ObjectType);
    task.percent = record::get(f.PercentComplete);
    task.priority = record::get(f.Priority);
    task.itemNumber = itemNumber;
    // The record carries part names, while the contents lie in files named by message number and
    // part index. They are read here, during the callback, and joined as "name: content".
    for (int i = 0; i < record::get(f.PartCount); ++i)
        task.parts.push_back(std::string(record::text(record->Parts[i]->Name)) + ": " +
                             qp::test::readFile(record::partFileName(workDir, record::get(f.MessageNumber), i)));
    gRecorder->written.push_back(task);
    return 0;
}

// Keeps the reason code and leaves the counters behind the pointers alone. In the tests below 0
// goes with a written task, 1 with a duplicate, 2 with one outside the date range and 6 with one
// that could not be fetched.
int recordingStatus(MessageRecord *, char *, int reason, int *, int *, int *) {
    gRecorder->reasons.push_back(reason);
    return 0;
}

// `extra` goes in right before END:VTODO, so it has to be made of whole lines, each with its own
// CRLF.
std::string todo(const std::string &uid, const std::string &summary, const std::string &extra = "") {
    return "BEGIN:VTODO\r\nUID:" + uid + "\r\nDTSTAMP:20200301T090000Z\r\nSUMMARY:" + summary + "\r\n" + extra +
           "END:VTODO\r\n";
}

std::string calendar(const std::string &todos) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp tests//EN\r\n" + todos + "END:VCALENDAR\r\n";
}

// This seed sets every field the first test checks. It has no percentage of its own: the expected
// 100 comes from STATUS:COMPLETED.
const std::string kReport = todo("t1@example.org", "File the report",
                                 "DTSTART;VALUE=DATE:20200302\r\nDUE;VALUE=DATE:20200310\r\nPRIORITY:1\r\n"
                                 "STATUS:COMPLETED\r\nORGANIZER;CN=Bob Ray:mailto:bob@example.org\r\n"
                                 "DESCRIPTION:Quarterly figures\r\n");
// Leaves out the due date, organizer, status and description, to show what a sparse task turns
// into.
const std::string kCall = todo("t2@example.org", "Call back", "DTSTART;VALUE=DATE:20200601\r\nPRIORITY:5\r\n");

// A test seeds the tasks, starts the fake server on that directory, logs on and then converts.
// `convert` depends on the state, folder list and record that `logOn` prepares, and can be called
// repeatedly on the same session.
class GwsTaskFolder : public LogonTest {
protected:
    void SetUp() override {
        LogonTest::SetUp();
        gRecorder = &recorder_;
    }
    void TearDown() override {
        // A test that stops before logging on may leave no state, hence the check. The session
        // ends before the base fixture is torn down.
        if (state_)
            (void)Logoff(*state_);
        gRecorder = nullptr;
        LogonTest::TearDown();
    }
    void seed(const std::string &text) {
        std::filesystem::create_directories(seed_.path() + "/tasks");
        qp::test::writeFile(seed_.path() + "/tasks/todo.ics", text);
    }
    void logOn(const FakeGroupwiseServer &server, const std::string &switches = "") {
        newJob(switches);
        std::string user = "ann";
        ASSERT_EQ(logon(server, user, "secret"), LogonOk) << logText();
        // `convert` looks for the Checklist in the folder list of the state, so the folders must
        // be read before it runs.
        ASSERT_EQ(GetFolderNames(*state_, nullptr), 0);
        record_ = std::make_unique<MessageRecord>();
        // The record is zeroed before com_ResetObject works on it, so no stale pointer or count is
        // there to be followed.
        std::memset(record_.get(), 0, sizeof(MessageRecord));
        (void)com_ResetObject(record_.get());
        ASSERT_EQ(InitRead(*state_, record_.get(), ItemLimit), 0);
    }
    ConvertFolderOutcome convert() {
        // Each run starts with empty lists, so a second conversion is judged by itself. The
        // assignment happens in place, so `gRecorder` still points at the right object.
        recorder_ = Recorder{};
        ConvertFolderCall call;
        call.record = record_.get();
        call.writeMsg = recordingWriteMsg;
        call.writeText = writeText_;
        call.filterText = filterText_;
        call.statusCallback = recordingStatus;
        // -1 means no task folder was found, which the check after the loop reports. The loop does
        // not stop at a match, so with several task folders the last one would be used.
        call.folderNumber = -1;
        const auto &entries = state_->folders.entries;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].FolderClass == TaskFolder)
                call.folderNumber = static_cast<int>(i);
        EXPECT_GE(call.folderNumber, 0);
        return ConvertFolder(*state_, call);
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto &task : recorder_.written)
            out.push_back(task.title);
        return out;
    }
    // Prints the operation and the whole request body on a failure, so the rejected element can be
    // found from the test output.
    static void expectAllAccepted(const FakeGroupwiseServer &server) {
        for (const auto &request : server.requests())
            EXPECT_EQ(request.schemaError, "") << request.operation << "\n" << request.body;
    }

    Recorder recorder_;
    std::unique_ptr<MessageRecord> record_;
    char writeText_[8] = "";
    char filterText_[8] = "";
};

TEST_F(GwsTaskFolder, TasksAsTheWriterSeesThem) {
    QP_REQUIRE_FIXTURES();
    seed(calendar(kReport + kCall));
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/LSUB");
    const ConvertFolderOutcome outcome = convert();
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.itemsOut, 2);
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 0}));
    ASSERT_EQ(recorder_.written.size(), 2u) << logText();
    const WrittenTask &report = recorder_.written[0];
    EXPECT_EQ(report.title, "File the report");
    EXPECT_EQ(report.objectType, ObjectTask);
    // The assigned date (the day it was created) comes after the start.
    EXPECT_EQ(report.start, "2020-03-01");
    EXPECT_EQ(report.due, "2020-03-10");
    // The seed gives no percentage; a completed task counts as 100.
    EXPECT_EQ(report.percent, 100);
    // PRIORITY:1 in the seed arrives as 2, and the PRIORITY:5 of the second task arrives as 1.
    EXPECT_EQ(report.priority, 2);
    EXPECT_EQ(report.organizer, "Bob Ray <bob@example.org>");
    // The line feed is not in the seed's description. ReadMessageTextPart adds it after the
    // decoded body.
    EXPECT_EQ(report.parts, (std::vector<std::string>{"Message Text: Quarterly figures\n"}));
    EXPECT_EQ(report.itemNumber, 0);
    const WrittenTask &call = recorder_.written[1];
    EXPECT_EQ(call.title, "Call back");
    EXPECT_EQ(call.percent, 0);
    EXPECT_EQ(call.priority, 1);
    EXPECT_EQ(call.due, "null");
    EXPECT_EQ(call.itemNumber, 1);
    EXPECT_NE(logText().find("GroupWise task: Call back, start="), std::string::npos) << logText();
    // The view is compared as one string, so a change in its words or their order fails here. The
    // loop would also pass without any such request; the two written tasks checked above cover
    // that case.
    for (const auto &request : server.requests()) {
        if (request.operation == "getItemRequest") {
            EXPECT_NE(request.body.find("<view>all default checklist attachment message peek</view>"),
                      std::string::npos);
        }
    }
    expectAllAccepted(server);
}

// A task outside the task range is reported with reason 2 and the folder
// goes on; a second run finds the written tasks duplicates.
TEST_F(GwsTaskFolder, TaskRangeAndDuplicates) {
    QP_REQUIRE_FIXTURES();
    // "Old" has both its creation and its start in January 2019, so neither date could bring it
    // into the 2020 range. It comes first in the seed to show that the folder goes on after a
    // skipped task.
    seed(calendar(todo("t0@example.org", "Old", "CREATED:20190101T090000Z\r\nDTSTART;VALUE=DATE:20190105\r\n") + kCall +
                  kReport));
    FakeGroupwiseServer server(seed_.path());
    QP_REQUIRE_PEER(server);
    logOn(server, "/DEDUP^/TASKDATE^1/1/2020-12/31/2020");
    EXPECT_EQ(convert().itemsOut, 2);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Call back", "File the report"})) << logText();
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{2, 0, 0}));
    // The second run uses the same state. "Old" gets reason 2 again, because it was not written
    // the first time and so is no duplicate, while the other two change from 0 to 1.
    EXPECT_EQ(convert().itemsOut, 0);
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{2, 1, 1}));
    expectAllAccepted(server);
}

// Tasks that cannot be fetched: a dropped connection is tried again and
// the task arrives whole; a 503 twice or a connection dropped on every try
// is reported as not written with a warning naming it, and the folder goes
// on.
TEST_F(GwsTaskFolder, TasksThatCannotBeFetched) {
    QP_REQUIRE_FIXTURES();
    std::string todos;
    for (int i = 1; i <= 4; ++i)
        todos += todo("t" + std::to_string(i) + "@example.org", "Task " + std::to_string(i));
    seed(calendar(todos));
    // Counted by getItemRequest: the first is cut off and the second brings Task 1. The third and
    // fourth get 503, which uses up Task 2. The fifth brings Task 3, and from the sixth on the
    // connection is dropped, so Task 4 fails on every try. A change in the number of retries
    // shifts this whole plan.
    FakeGroupwiseServer server(seed_.path(), R"({"answers": [
        {"action": "getItemRequest", "drop_after": 200},
        {"action": "getItemRequest", "after": 2, "status": 503, "times": 2},
        {"action": "getItemRequest", "after": 5, "drop": true, "times": 100}]})");
    QP_REQUIRE_PEER(server);
    logOn(server);
    convert();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Task 1", "Task 3"})) << logText();
    EXPECT_EQ(recorder_.reasons, (std::vector<int>{0, 6, 0, 6}));
    // The log counts tasks from 0, so "task 1" is the one titled "Task 2" and "task 3" is "Task
    // 4". A dropped connection yields no HTTP status, hence httpResponse=0.
    EXPECT_TRUE(logHas("QP Warning: failed to retrieve task 1, httpResponse=503"));
    EXPECT_TRUE(logHas("QP Warning: failed to retrieve task 3, httpResponse=0"));
    // Only the start of this warning is compared, up to where the item's identifier begins.
    EXPECT_NE(logText().find("QP Warning: task 3 (item "), std::string::npos);
    expectAllAccepted(server);
}

} // namespace
} // namespace qp::gws::test
