// EWS tasks folders through the engine: into the recording writer (the
// status words, a weekly task written once with its note, the task range,
// a task that cannot be fetched, the delete mode), and with qpcmd from one
// fake EWS mailbox into a second, read back by python3-exchangelib (every
// field the reader and the writer carry, the schema refusal answered by a
// text body, a refused task counted failed, attachments added after the
// create, an answer lost after the task was stored).
#include <algorithm>
#include <map>

#include "connectors/ews/tests/ews_job_fixture.h"
#include "qp/migrated_marker.h"

namespace qp::ews::test {
namespace {

// Runs EWS task folders through the engine in two ways and compares what arrives. The first
// fixture seeds one fake mailbox and lets a recording writer take the items, so the reader's
// fields, report reasons and delete requests can be checked directly. The second runs the qpcmd
// program from one fake mailbox into another and reads the target back with a Python client. In
// both, tasks are seeded as iCalendar files before the servers start, and an optional JSON file
// beside each one changes how the server treats its tasks.
std::string attr(const testconnector::Attributes &attributes, const char *key) {
    return testconnector::attribute(attributes, key).value_or("");
}

// The class passed to runJob; the recorded items must carry the same number in their ObjectType
// field.
constexpr int kTaskClass = 3;

// The extra lines must each end in CR LF, because END:VTODO is appended directly behind them. The
// summary doubles as the UID, so tasks in one mailbox need different summaries.
std::string todo(const std::string &summary, const std::string &lines) {
    return "BEGIN:VTODO\r\nUID:" + summary + "\r\nSUMMARY:" + summary + "\r\n" + lines + "END:VTODO\r\n";
}
std::string calendar(const std::string &todos) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qp tests//EN\r\n" + todos + "END:VCALENDAR\r\n";
}

// One task in each status, a weekly one, one outside 2024.
const std::string kTasks =
    calendar(todo("Not started", "DTSTART:20240304T090000Z\r\nDUE:20240308T170000Z\r\nSTATUS:NEEDS-ACTION\r\n") +
             todo("In progress", "DTSTART:20240305T090000Z\r\nDUE:20240309T170000Z\r\nSTATUS:IN-PROCESS\r\n"
                                 "PERCENT-COMPLETE:40\r\nPRIORITY:1\r\nCLASS:PRIVATE\r\nCATEGORIES:Red,Blue\r\n"
                                 "DESCRIPTION:Halfway there.\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                                 "TRIGGER;VALUE=DATE-TIME:20240305T080000Z\r\nEND:VALARM\r\n") +
             todo("Done", "DTSTART:20240301T090000Z\r\nDUE:20240302T170000Z\r\nCOMPLETED:20240302T120000Z\r\n"
                          "STATUS:COMPLETED\r\nPERCENT-COMPLETE:100\r\n") +
             todo("Waiting", "DTSTART:20240306T090000Z\r\nX-EWS-STATUS:WaitingOnOthers\r\n") +
             todo("Deferred", "DTSTART:20240307T090000Z\r\nSTATUS:CANCELLED\r\n") +
             todo("Weekly report", "DTSTART:20240311T090000Z\r\nDUE:20240311T170000Z\r\nRRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
                                   "DESCRIPTION:Send it.\r\n") +
             todo("Old task", "DTSTART:20190311T090000Z\r\nDUE:20190311T170000Z\r\n"));

// Reader tests with a recording writer: seed the Tasks folder, start the server, run a job, then
// look at the reported reasons and the recorded items.
class TaskJobTest : public EwsJobTest {
protected:
    // One file may hold several tasks, and its sidecar, named after it with ".json" added, applies
    // to all of them. Without sidecar text no such file is written.
    void seedTasks(const std::string &file, const std::string &text, const std::string &sidecar = "") {
        std::filesystem::create_directories(seed("Tasks"));
        qp::test::writeFile(seed("Tasks/" + file), text);
        if (!sidecar.empty())
            qp::test::writeFile(seed("Tasks/" + file + ".json"), sidecar);
    }
    // Collects the reason of each report on the Tasks folder in the order reported, so a test can
    // compare the whole run as one list. Other folders are ignored.
    std::vector<int> reasons(const conformance::DataTypeOutcome &outcome) {
        std::vector<int> found;
        for (const auto &folder : outcome.folders)
            if (folder.path == "Tasks")
                for (const auto &report : folder.reports)
                    found.push_back(report.reason);
        return found;
    }
    // Returns the first item with this title, or null if none was recorded. The pointer leads into
    // recorded_ and must not be kept once that list changes.
    const testconnector::RecordedItem *byTitle(const std::string &title) const {
        for (const auto &item : recorded_.items)
            if (item.field("Title") == title)
                return &item;
        return nullptr;
    }
};

TEST_F(TaskJobTest, StatusWordsRecurrenceNoteAndTaskRange) {
    QP_REQUIRE_FIXTURES();
    seedTasks("tasks.ics", kTasks);
    ASSERT_TRUE(startServer()) << server_->why();
    const conformance::DataTypeOutcome outcome = runJob("/TASKDATE^1/1/2024-12/31/2024", kTaskClass);
    // Seven tasks give seven reports: six are written (0), and the 2019 task, seeded last, is
    // outside the range and reported with 2.
    EXPECT_EQ(reasons(outcome), (std::vector<int>{0, 0, 0, 0, 0, 0, 2})) << logText();
    // Each title maps to its EntryType and TaskStatus. STATUS:CANCELLED, for example, arrives from
    // the server as Deferred and must give "1" and "5".
    const std::map<std::string, std::pair<std::string, std::string>> statuses = {{"Not started", {"", "1"}},
                                                                                 {"In progress", {"1", "2"}},
                                                                                 {"Done", {"2", "3"}},
                                                                                 {"Waiting", {"1", "4"}},
                                                                                 {"Deferred", {"1", "5"}}};
    for (const auto &[title, expected] : statuses) {
        const testconnector::RecordedItem *item = byTitle(title);
        ASSERT_NE(item, nullptr) << title << logText();
        EXPECT_EQ(item->field("EntryType"), expected.first) << title;
        EXPECT_EQ(item->field("TaskStatus"), expected.second) << title;
        EXPECT_EQ(item->field("ObjectType"), "3");
    }
    const testconnector::RecordedItem *weekly = byTitle("Weekly report");
    ASSERT_NE(weekly, nullptr);
    ASSERT_EQ(weekly->parts.size(), 1u);
    // byTitle stops at the first match, so a second copy for another occurrence would go unnoticed
    // without this count.
    EXPECT_EQ(std::count_if(recorded_.items.begin(), recorded_.items.end(),
                            [](const auto &item) { return item.field("Title") == "Weekly report"; }),
              1);
    // The task's own description comes first, then the notice, then the recurrence rule in words.
    const std::string note = "Send it.\nPLEASE NOTE: This task was originally recurring, but this conversion is not "
                             "supported.\nThis task repeats on a weekly basis.\n";
    const std::string expected = scratch_.file("note.txt");
    qp::test::writeFile(expected, note);
    // The recorder keeps a hash and not the text, so the expected note is written to a file and
    // hashed the same way. The "?" differs from the empty string attr() gives for a missing
    // attribute, so two failures cannot look equal.
    EXPECT_EQ(attr(weekly->parts[0], "sha1"), testconnector::fileSha1(expected).value_or("?"));
    // Not null here: the status loop above has already asserted that this title was recorded.
    const testconnector::RecordedItem *progress = byTitle("In progress");
    EXPECT_EQ(progress->field("Private"), "1");
    // The seeded PRIORITY:1 becomes 2 in the writer's scale, and the comma between the categories
    // becomes a semicolon.
    EXPECT_EQ(progress->field("Priority"), "2");
    EXPECT_EQ(progress->field("PercentComplete"), "40");
    EXPECT_EQ(progress->field("ReminderSet"), "1");
    EXPECT_EQ(progress->field("Categories"), "Red;Blue");
    EXPECT_EQ(byTitle("Old task"), nullptr);
}

TEST_F(TaskJobTest, ATaskThatCannotBeFetchedIsReportedAndTheFolderGoesOn) {
    QP_REQUIRE_FIXTURES();
    seedTasks("1.ics", calendar(todo("First", "DTSTART:20240304T090000Z\r\n")));
    // The sidecar makes the server list this task but answer its retrieval with an error.
    seedTasks("2.ics", calendar(todo("Gone", "DTSTART:20240304T090000Z\r\n")),
              "{\"get_error\": \"ErrorItemNotFound\"}");
    seedTasks("3.ics", calendar(todo("Third", "DTSTART:20240304T090000Z\r\n")));
    ASSERT_TRUE(startServer()) << server_->why();
    const conformance::DataTypeOutcome outcome = runJob("", kTaskClass);
    // The middle task is reported with 6, and the tasks before and after it are still written.
    EXPECT_EQ(reasons(outcome), (std::vector<int>{0, 6, 0})) << logText();
    EXPECT_TRUE(logHas("QP Warning: unable to retrieve task entry")) << logText();
    EXPECT_NE(byTitle("Third"), nullptr);
}

TEST_F(TaskJobTest, DeleteModeDeletesTheMarkedTasksOnly) {
    QP_REQUIRE_FIXTURES();
    // Two tasks share this file and therefore its sidecar, so both carry the migrated marker as
    // their comment.
    seedTasks("1-marked.ics",
              calendar(todo("Marked one", "DTSTART:20240304T090000Z\r\n") +
                       todo("Marked two", "DTSTART:20240305T090000Z\r\n")),
              std::string("{\"comment\": \"") + MigratedMarkerComment + "\"}");
    seedTasks("2-kept.ics", calendar(todo("Kept", "DTSTART:20240304T090000Z\r\n")));
    ASSERT_TRUE(startServer()) << server_->why();
    // The returned requests are dropped on purpose: the next call then yields only those sent by
    // the delete job.
    newRequests();
    runJob("/DELETEMSG", kTaskClass);
    int deletes = 0;
    for (const auto &request : newRequests())
        if (request.operation == "DeleteItem") {
            ++deletes;
            // EWS demands this attribute when the deleted item is a task.
            EXPECT_NE(request.body.find("AffectedTaskOccurrences=\"AllOccurrences\""), std::string::npos);
        }
    EXPECT_EQ(deletes, 2);
    EXPECT_TRUE(logHas("QP Info: response from task delete: NoError")) << logText();
    // A second, ordinary job reads the mailbox again; what it records is what the delete mode left
    // behind.
    runJob("", kTaskClass);
    ASSERT_EQ(recorded_.items.size(), 1u) << logText();
    EXPECT_EQ(recorded_.items[0].field("Title"), "Kept");
}

// ---- qpcmd from one mailbox into another ----

const char *const kSourceUser = "ann@contoso.example";
const char *const kSourcePassword = "Task-Src-4";
const char *const kTargetUser = "ben@fabrikam.example";
const char *const kTargetPassword = "Task-Tgt-9";
// The closing brace must remain the last character, because start() takes it off to append further
// keys.
const char *const kTargetConfig = R"({"folders": [{"path": "Tasks", "class": "IPF.Task", "distinguished": "tasks"}]})";

// End-to-end copies with the real command-line program. A test seeds the source, calls start()
// with the target's planned answers, runs the job and then asks the target what it holds.
class TaskCopyTest : public ::testing::Test {
protected:
    // Must be called before start(), which creates the other directories but not the source
    // mailbox.
    void seedSource(const std::string &file, const std::string &text, const std::string &sidecar = "") {
        std::filesystem::create_directories(dir_.file("source/Tasks"));
        qp::test::writeFile(dir_.file("source/Tasks/" + file), text);
        if (!sidecar.empty())
            qp::test::writeFile(dir_.file("source/Tasks/" + file + ".json"), sidecar);
    }
    // Starts both servers; the target's config gets `answers` (a JSON list)
    // and `refused` subjects.
    bool start(const std::string &answers = "[]", const std::string &refused = "[]") {
        for (const char *folder : {"target", "work", "data"})
            std::filesystem::create_directories(dir_.file(folder));
        std::string config = kTargetConfig;
        config.pop_back();
        // With the defaults the config ends in "answers": [], "refuse_subjects": [] and the brace
        // that was removed.
        config += ", \"answers\": " + answers + ", \"refuse_subjects\": " + refused + "}";
        source_ = std::make_unique<qp::test::FakeEwsServer>(dir_.file("source"), kSourceUser, kSourcePassword);
        target_ = std::make_unique<qp::test::FakeEwsServer>(dir_.file("target"), kTargetUser, kTargetPassword, config);
        // Either server failing makes the start fail, which is why the tests print the reason of
        // both.
        if (!source_->running() || !target_->running())
            return false;
        qp::test::writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + qp::test::testCa().caFile() + "\n");
        return true;
    }
    // Writes a job file with the source under TaskFrom and the target under TaskTo, runs qpcmd on
    // it and loads the job's log into log_. With crashAt the process is to be killed at that
    // point. The job number and directories are the same on each call, so a second run continues
    // in the state the first one left.
    qp::test::CommandResult run(const std::string &switches, const char *crashAt = nullptr) {
        const std::string job =
            "[SwitchData]\n/LTEXT " + switches +
            "\n[Migrating]\n0 0 0 1\n[TaskFrom]\nEWSS\n127.0.0.1:" + std::to_string(source_->port()) + "\n" +
            kSourceUser + "\n" + kSourcePassword +
            "\n\n0\n[TaskTo]\nEWSS\n127.0.0.1:" + std::to_string(target_->port()) + "\n" + kTargetUser + "\n" +
            kTargetPassword + "\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
        qp::test::writeFile(dir_.file("job5.qpd"), job);
        std::map<std::string, std::string> env = {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}};
        if (crashAt) {
            env["QP_CRASH_AT"] = crashAt;
            env["LD_PRELOAD"] = QP_CRASH_POINTS_LIBRARY;
            // AddressSanitizer normally stops a program if another preloaded library comes before
            // its runtime. The option turns that check off, and is appended after a colon so that
            // options already set for the test run stay in force.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        qp::test::CommandResult result =
            qp::test::runCommand({qp::test::binDir() + "/qpcmd", "/F", dir_.file("job5.qpd"), "/JOBNO", "5", "/D",
                                  dir_.file("work/"), "/USER", "ann"},
                                 "", env);
        // Cleared first, so log_ reflects the log file as it stands after the latest run.
        log_.clear();
        for (const std::string &line : qp::test::readLogLines(dir_.file("job5/qplog-5.txt")))
            log_ += line + "\n";
        return result;
    }
    // The target's tasks as exchangelib_tasks.py lists them: subject ->
    // field -> value.
    std::map<std::string, std::map<std::string, std::string>> targetTasks(int *count = nullptr) {
        // Reads the mailbox through an independent client, so a mistake shared by this program's
        // own reader and writer would still show.
        const qp::test::CommandResult listed = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/ews/tests/exchangelib_tasks.py", "--url",
             target_->url(), "--ca", qp::test::testCa().caFile(), "--user", kTargetUser, "--password", kTargetPassword,
             "--servers", qp::test::serversFolder()});
        EXPECT_EQ(listed.exitCode, 0) << listed.errors;
        std::map<std::string, std::map<std::string, std::string>> tasks;
        int lines = 0;
        std::size_t at = 0;
        // Takes one task per line. Text after the last line end is not looked at, so the script
        // has to end each line, the last one included.
        for (std::size_t end; (end = listed.output.find('\n', at)) != std::string::npos; at = end + 1) {
            std::map<std::string, std::string> fields;
            const std::string line = listed.output.substr(at, end - at);
            std::size_t from = 0;
            for (;;) {
                const std::size_t tab = line.find('\t', from);
                const std::string pair = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
                // Splits at the first equals sign, so a value may contain others: "subject=a=b"
                // gives the key subject and the value a=b. A pair without one would become both
                // key and value, since npos + 1 wraps to 0.
                fields[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
                if (tab == std::string::npos)
                    break;
                from = tab + 1;
            }
            ++lines;
            // A second task with the same subject replaces the first in the map. The line count is
            // kept separately so that duplicates can still be detected.
            tasks[fields["subject"]] = fields;
        }
        if (count)
            *count = lines;
        return tasks;
    }
    // Counts the target's requests for one operation since the server started, across all runs of
    // the test. On the way it checks the schema result of each recorded request, whatever its
    // operation.
    int targetRequests(const std::string &operation) {
        int count = 0;
        for (const auto &request : target_->requests()) {
            EXPECT_EQ(request.schemaError, "") << request.operation;
            count += request.operation == operation;
        }
        return count;
    }

    // Declared first and so destroyed last, after the servers whose mailboxes lie inside it.
    qp::test::TempDir dir_;
    std::unique_ptr<qp::test::FakeEwsServer> source_, target_;
    std::string log_;
};

TEST_F(TaskCopyTest, TheTargetHoldsEveryTaskWithItsFields) {
    QP_REQUIRE_FIXTURES();
    seedSource("tasks.ics", kTasks);
    ASSERT_TRUE(start()) << source_->why() << target_->why();
    const qp::test::CommandResult result = run("");
    EXPECT_NE((result.output + result.errors).find("7 items, 0 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    int count = 0;
    auto tasks = targetTasks(&count);
    // Compared with the number of lines and not the map size, so a task stored twice fails here.
    EXPECT_EQ(count, 7);
    // Carried: subject, status, the dates, percent complete, sensitivity,
    // categories, the reminder, the text body (with the recurrence note).
    // Dropped by the reader or the writer: importance (read into the
    // priority, written from the importance), owner (not read),
    // recurrence (a note in the body instead).
    struct Expected {
        const char *subject, *status, *start, *due;
    };
    // The dates are the day part of the seeded DTSTART and DUE. Waiting and Deferred were seeded
    // without DUE and must stay without one, and tasks seeded without a status arrive as
    // NotStarted.
    for (const Expected &e :
         {Expected{"Not started", "NotStarted", "2024-03-04", "2024-03-08"},
          Expected{"In progress", "InProgress", "2024-03-05", "2024-03-09"},
          Expected{"Done", "Completed", "2024-03-01", "2024-03-02"},
          Expected{"Waiting", "WaitingOnOthers", "2024-03-06", ""}, Expected{"Deferred", "Deferred", "2024-03-07", ""},
          Expected{"Weekly report", "NotStarted", "2024-03-11", "2024-03-11"},
          Expected{"Old task", "NotStarted", "2019-03-11", "2019-03-11"}}) {
        // Must come before the index below: operator[] would add an empty entry for a missing
        // subject, and at() would then throw instead of naming it.
        ASSERT_EQ(tasks.count(e.subject), 1u) << e.subject;
        const auto &task = tasks[e.subject];
        EXPECT_EQ(task.at("status"), e.status) << e.subject;
        EXPECT_EQ(task.at("start"), e.start) << e.subject;
        EXPECT_EQ(task.at("due"), e.due) << e.subject;
        EXPECT_EQ(task.at("importance"), "Normal") << e.subject;
        EXPECT_EQ(task.at("owner"), "") << e.subject;
    }
    const auto &progress = tasks["In progress"];
    EXPECT_EQ(progress.at("percent"), "40");
    EXPECT_EQ(progress.at("sensitivity"), "Private");
    EXPECT_EQ(progress.at("categories"), "Red;Blue");
    EXPECT_EQ(progress.at("reminder"), "True");
    EXPECT_NE(progress.at("reminderDue").find("2024-03-05 08:00:00"), std::string::npos) << progress.at("reminderDue");
    // The text body as the writer's CDATA section carries it, its line
    // ends around it.
    EXPECT_EQ(progress.at("body"), "\\nHalfway there.\\n");
    EXPECT_NE(tasks["Done"].at("complete").find("2024-03-02 12:00:00"), std::string::npos);
    EXPECT_NE(tasks["Weekly report"].at("body").find("This task repeats on a weekly basis."), std::string::npos);
    // One create per task, so none of them needed a second attempt.
    EXPECT_EQ(targetRequests("CreateItem"), 7);
}

// Four tasks, each meeting a different obstacle, in the order of their file names. One job covers
// them all, which also shows that a failure does not stop the tasks after it.
TEST_F(TaskCopyTest, SchemaRefusalRefusedTaskAttachmentsAndALostAnswer) {
    QP_REQUIRE_FIXTURES();
    seedSource("1.ics", calendar(todo("Refused by schema", "DTSTART:20240304T090000Z\r\nDESCRIPTION:Words.\r\n")));
    seedSource("2.ics", calendar(todo("Refuse me", "DTSTART:20240304T090000Z\r\n")));
    seedSource("3.ics", calendar(todo("With files", "DTSTART:20240304T090000Z\r\n")),
               R"({"attachments": [{"name": "a.txt", "content": "YWFh"}, {"name": "b.txt", "content": "YmJi"}]})");
    seedSource("4.ics", calendar(todo("Answer lost", "DTSTART:20240305T090000Z\r\nDUE:20240306T090000Z\r\n")));
    // The first CreateItem is refused for its schema; the fourth is stored
    // and its answer cut off.
    const std::string answers =
        R"([{"operation": "CreateItem", "times": 1, "status": 500, "faultcode": "a:ErrorSchemaValidation",
             "fault": "The request failed schema validation: the body."},
            {"operation": "CreateItem", "times": 3},
            {"operation": "CreateItem", "times": 1, "drop_after": 40}])";
    // The answers are used up in order by five creates for four tasks: the first is refused for
    // its schema, the next three pass (the retry without HTML, "Refuse me", "With files"), and the
    // fifth is cut off after 40 bytes. "Refuse me" uses up a normal answer but is turned down
    // because of its subject.
    ASSERT_TRUE(start(answers, R"(["Refuse me"])")) << source_->why() << target_->why();
    const qp::test::CommandResult result = run("");
    // The task with the lost answer counts as written, since it was found in the target; only
    // "Refuse me" is failed.
    EXPECT_NE((result.output + result.errors).find("3 items, 1 failed items"), std::string::npos)
        << result.output << result.errors << log_;
    EXPECT_NE(log_.find("QP Info: schema validation error, retrying task entry without HTML"), std::string::npos)
        << log_;
    EXPECT_NE(log_.find("QP Warning: task \"Refuse me\" was refused: ErrorItemSave"), std::string::npos) << log_;
    EXPECT_NE(log_.find("QP Info: task \"Answer lost\" is in the target folder already"), std::string::npos) << log_;
    int count = 0;
    auto tasks = targetTasks(&count);
    // Three tasks stored from four seeded: the retried one, the one with files and the one whose
    // answer was lost.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(tasks["Refused by schema"].at("body"), "\\nWords.\\n");
    EXPECT_EQ(tasks["With files"].at("attachments"), "a.txt;b.txt");
    EXPECT_EQ(tasks.count("Answer lost"), 1u);
    // The attachments follow their task's create.
    std::vector<std::string> order;
    for (const auto &request : target_->requests())
        if (request.operation == "CreateItem" || request.operation == "CreateAttachment")
            order.push_back(request.operation);
    // Both attachments stand between the create of "With files" and that of the next task. Only
    // one create follows them, so the lost answer did not lead to a second one.
    EXPECT_EQ(order, (std::vector<std::string>{"CreateItem", "CreateItem", "CreateItem", "CreateItem",
                                               "CreateAttachment", "CreateAttachment", "CreateItem"}));
}

// Killed right after the answer to the sixth CreateItem came in, before
// the writer read it, and run again under /DEDUP: every task once.
TEST_F(TaskCopyTest, KilledWithAStoredTaskUnansweredThenRunAgain) {
    QP_REQUIRE_FIXTURES();
    std::string todos;
    for (int n = 0; n < 12; ++n) {
        char date[32];
        // Gives each task its own start day: n = 0 yields 20240301 and n = 11 yields 20240312.
        std::snprintf(date, sizeof date, "202403%02d", n + 1);
        todos += todo("Task " + std::to_string(n), std::string("DTSTART:") + date + "T090000Z\r\n");
    }
    seedSource("bulk.ics", calendar(todos));
    ASSERT_TRUE(start()) << source_->why() << target_->why();
    // The crash point counts closings of the file that receives the answer to a create. At the
    // sixth, the target has stored the task but the writer has not yet noted it.
    const qp::test::CommandResult killed = run("/DEDUP", "after-close:6:task-out.xml");
    // Anything but -1 means that the program ended by itself, and the rest of the test would prove
    // nothing.
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors << log_;
    EXPECT_EQ(targetRequests("CreateItem"), 6);
    // Same job number and work directory, this time without a crash point, so the second run meets
    // the records the killed one left.
    run("/DEDUP");
    int count = 0;
    auto tasks = targetTasks(&count);
    EXPECT_EQ(count, 12) << log_;
    // Twelve lines and twelve distinct subjects together show that no task is missing and none is
    // stored twice.
    EXPECT_EQ(tasks.size(), 12u);
    // The target has been running throughout, so this total spans both runs: 6 before the kill and
    // 6 after it, for "Task 6" to "Task 11".
    EXPECT_EQ(targetRequests("CreateItem"), 12) << log_;
    // Numbering starts at 0, so the sixth create was "Task 5". The second run must recognise it in
    // the target folder instead of creating it again.
    EXPECT_NE(log_.find("QP Info: task \"Task 5\" is in the target folder already (an earlier run created it)"),
              std::string::npos)
        << log_;
    // This file in the job's directory must not outlast a run that finishes normally.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("job5/ews-task.txt")));
}

} // namespace
} // namespace qp::ews::test
