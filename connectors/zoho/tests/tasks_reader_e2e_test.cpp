// The Zoho tasks reader through the engine's exports: the seed's
// tasks.json into a Transport File, read back by check_trf.py: the task
// mapping, due times as UTC (also in the hour after midnight), a reminder
// taken with its own offset whatever the machine's zone, the task checks
// in their order, and 600 tasks read in pages of 499 with "from", counted
// the same way by the logon.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <time.h>

#include "connectors/zoho/folder_table.h"
#include "connectors/zoho/tests/zoho_fixture.h"
#include "platform/filetime.h"
#include "tests/conformance/job_driver.h"

namespace qp::zoho::test {
namespace {

// Seeds 600 tasks, runs one job from the fake Zoho account into a Transport File, and checks the
// result from three sides. The job's outcome gives counts and a reason per task, the fake's
// request list shows the paging, and an external script prints the file's records as text, which
// lineFields turns into maps. Both the outcome and the file keep the seed's order, so the checks
// go by position. The seed has to be written before the fake starts on that folder.
constexpr int kTransportFileRow = 22;

// Text rather than a number, since the script's output is compared field by field as strings.
std::string utc(int year, unsigned month, unsigned day, int hour, int minute) {
    return std::to_string(platform::ticksFromUnixSeconds(platform::daysFromCivil(year, month, day) * 86'400 +
                                                         hour * 3'600 + minute * 60));
}

using Fields = std::map<std::string, std::string>;

// Splits one tab-separated line into its key=value parts. What stands before the first tab, the
// line's kind, is skipped, and a part without an equals sign is dropped. Only the first equals
// sign divides, so "title=a=b" gives title the value "a=b".
Fields lineFields(const std::string &line) {
    Fields fields;
    std::size_t at = line.find('\t');
    while (at != std::string::npos) {
        const std::size_t start = at + 1;
        at = line.find('\t', start);
        const std::string field = line.substr(start, at == std::string::npos ? std::string::npos : at - start);
        const std::size_t equals = field.find('=');
        if (equals != std::string::npos)
            fields[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return fields;
}

class ZohoTasksReader : public ZohoAccountTest {
protected:
    qp::test::ScopedEnv testClock_{"QP_TEST_CLOCK", "manual"};
    qp::test::TempDir scratch_;
};

TEST_F(ZohoTasksReader, TaskListToTransportFile) {
    // Positions matter below: 0 is the full task, 1 has an impossible start time, 2 has an empty
    // title, 3 repeats 0 exactly, and 4 has neither dates nor a priority.
    std::string tasks = R"([
        {"title": "Due half ten", "description": "Bring the figures.", "priority": "High", "status": "in progress",
         "dueDate": "15/01/2024", "DUETIME": "10:30", "startDate": "14/01/2024", "STARTTIME": "08:00",
         "reminder": {"dateTime": "2024-01-15T09:00:00-03:30"}},
        {"title": "After midnight", "priority": "low", "dueDate": "15/01/2024", "DUETIME": "00:30",
         "startDate": "14/01/2024", "STARTTIME": "24:00"},
        {"title": "", "priority": "High"},
        {"title": "Due half ten", "description": "Bring the figures.", "priority": "High", "status": "in progress",
         "dueDate": "15/01/2024", "DUETIME": "10:30", "startDate": "14/01/2024", "STARTTIME": "08:00",
         "reminder": {"dateTime": "2024-01-15T09:00:00-03:30"}},
        {"title": "Next one", "status": "Not Started", "reminder": {"dateTime": "2024-07-01T12:00:00+05:30"}})";
    // 595 more bring the list to 600, too many for one page of 499. The day runs from 1 to 28, so
    // each date exists in February.
    for (int i = 0; i < 595; ++i)
        tasks += ",\n{\"title\": \"Task " + std::to_string(i) + "\", \"dueDate\": \"" + std::to_string(1 + i % 28) +
                 "/02/2024\", \"DUETIME\": \"12:00\"}";
    seedFile("tasks.json", tasks + "]");
    QP_REQUIRE_ZOHO_FAKE();
    // The machine in Chicago: its daylight time must play no part.
    qp::test::ScopedEnv machineZone("TZ", "America/Chicago");
    // Makes the C library take up the changed TZ. If the machine's zone were applied, 10:30 on 15
    // January would come out as 16:30 UTC.
    tzset();

    qp::test::EngineJob job("/DEDUP");
    const std::string trf = scratch_.file("tasks.trf");
    const conformance::DataTypeOutcome outcome =
        readZohoAccount(job.workDir(), kTransportFileRow, {"ann", "", trf, "", "TF", 0}, TasksClass);
    ASSERT_EQ(outcome.sourceLogon, LogonOk) << qp::test::readFile(job.systemDir() + "qplog.txt");
    const conformance::FolderOutcome *tasksFolder = nullptr;
    for (const auto &each : outcome.folders)
        if (each.path == "Tasks")
            tasksFolder = &each;
    ASSERT_NE(tasksFolder, nullptr);
    const conformance::FolderOutcome &folder = *tasksFolder;
    EXPECT_EQ(folder.text, "Tasks {QP:600:FCLASS:3}");
    EXPECT_EQ(folder.result, 0);
    EXPECT_EQ(folder.itemsOut, 598);
    // Indexes follow the seed: the empty task at 2 gives reason 6 and the repeat at 3 gives reason
    // 1, which leaves 598 of 600.
    std::vector<int> reasons(600, 0);
    reasons[2] = 6;
    reasons[3] = 1;
    EXPECT_EQ(conformance::reasonsOf(folder), reasons);
    EXPECT_TRUE(folder.recordsFreed);
    EXPECT_EQ(folder.leftInWorkFolder, std::vector<std::string>{});
    EXPECT_TRUE(job.logHas("QP Info: Empty task skipped"));
    // Offset 0 covers tasks 0 to 498 and offset 499 the remaining 101, after which no third page
    // is expected. The pair comes twice, once for the logon's count and once for the reading.
    std::vector<std::string> pages;
    for (const auto &request : requests("tasks"))
        pages.push_back(request.query);
    EXPECT_EQ(pages, (std::vector<std::string>{"view=assignedtome&action=view&limit=499&from=0",
                                               "view=assignedtome&action=view&limit=499&from=499",
                                               "view=assignedtome&action=view&limit=499&from=0",
                                               "view=assignedtome&action=view&limit=499&from=499"}));
    expectNoRefusal();

    const qp::test::CommandResult checked = qp::test::runCommand(
        {qp::test::python3(), qp::test::sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, "");
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    std::vector<Fields> found;
    // The last line may lack its newline; end then becomes the size, and stepping one past it ends
    // the loop.
    for (std::size_t at = 0; at < checked.output.size();) {
        std::size_t end = checked.output.find('\n', at);
        if (end == std::string::npos)
            end = checked.output.size();
        const std::string line = checked.output.substr(at, end - at);
        if (line.rfind("task\t", 0) == 0)
            found.push_back(lineFields(line));
        at = end + 1;
    }
    ASSERT_EQ(found.size(), 598u);
    const Fields &first = found[0];
    EXPECT_EQ(first.at("title"), "Due half ten");
    EXPECT_EQ(first.at("endDate"), utc(2024, 1, 15, 10, 30));
    EXPECT_EQ(first.at("startDate"), utc(2024, 1, 14, 8, 0));
    EXPECT_EQ(first.at("importance"), "2");
    EXPECT_EQ(first.at("taskStatus"), "2");
    EXPECT_EQ(first.at("reminderSet"), "1");
    EXPECT_EQ(first.at("reminderTime"), utc(2024, 1, 15, 12, 30)); // 09:00 at -03:30
    const Fields &second = found[1];
    EXPECT_EQ(second.at("endDate"), utc(2024, 1, 15, 0, 30));
    EXPECT_EQ(second.at("startDate"), "0"); // 24:00 is no time
    EXPECT_EQ(second.at("importance"), "0");
    EXPECT_EQ(second.at("reminderSet"), "0");
    // Seed position 4 moves up to 2 once the two skipped tasks are gone. Having no priority, it
    // gets the middle importance, 1.
    const Fields &next = found[2];
    EXPECT_EQ(next.at("title"), "Next one");
    EXPECT_EQ(next.at("importance"), "1");
    EXPECT_EQ(next.at("taskStatus"), "0");
    EXPECT_EQ(next.at("reminderTime"), utc(2024, 7, 1, 6, 30)); // 12:00 at +05:30, in summer
    // Three written tasks come first, so Task 0 is at 3 and Task 594 at 594 + 3 = 597.
    EXPECT_EQ(found[597].at("title"), "Task 594");
}

} // namespace
} // namespace qp::zoho::test
