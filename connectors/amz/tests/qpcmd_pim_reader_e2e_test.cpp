// Whole calendar and contact jobs through qpcmd from WorkMail (EWSAMZ) on
// the EWS fake in its WorkMail mode (seeded by workmail_pim_seed.py): into
// a Transport File (TF), read back by check_trf.py and compared by
// workmail_calendar_expected.py with what python3-icalendar and
// python3-dateutil make of the seeds, with the machine in
// America/Chicago, Europe/Paris and Asia/Tokyo; contacts and a list into
// a Transport File; calendar entries and contacts into the recording
// writer (CALDAV) with the folder's path as their categories, a refused
// item reported not written; the calendar and task date ranges; and a
// calendar job killed (kill -9) in the
// middle and run again under /DEDUP, which archives every entry once.
// Every request qpcmd sent passes the fake's schema check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connectors/amz/tests/workmail_job_fixture.h"
#include "connectors/ews/tests/trf_archive.h"
#include "tests/connectors/common/recording.h"
#include "tests/servers/fake_ews_server.h"
#include "tests/servers/test_ca.h"
#include "tests/support/test_support.h"

namespace qp::test {
namespace {

const char *const kUser = "ann@example.org";
const char *const kPassword = "WorkMail-Pim-7";
const char *const kTrfPassword = "trf-password";

// check_trf.py's summary as (kind, fields) lines.
std::vector<std::pair<std::string, std::map<std::string, std::string>>> summaryLines(const std::string &summary) {
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> lines;
    for (std::size_t at = 0; at < summary.size();) {
        std::size_t end = summary.find('\n', at);
        if (end == std::string::npos)
            end = summary.size();
        const std::string line = summary.substr(at, end - at);
        lines.emplace_back(line.substr(0, line.find('\t')), trf_archive::lineFields(line));
        at = end + 1;
    }
    return lines;
}

// The [Migrating] line and the section names of a data type.
struct DataType {
    const char *migrating, *from, *to;
};
constexpr DataType kCalendar{"0 0 1 0", "CalFrom", "CalTo"};
constexpr DataType kContacts{"0 1 0 0", "ABFrom", "ABTo"};
constexpr DataType kTasks{"0 0 0 1", "TaskFrom", "TaskTo"};

class WorkMailPimJob : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char *folder : {"seed", "work", "data", "out"})
            std::filesystem::create_directories(dir_.file(folder));
        writeFile(dir_.file("data/settings.conf"), "QP_CA_FILE=" + testCa().caFile() + "\n");
    }
    void seed(const std::string &kind, int count = 0) {
        std::vector<std::string> command = {python3(), sourceDir() + "/connectors/amz/tests/workmail_pim_seed.py",
                                            dir_.file("seed"), kUser, kind};
        if (count > 0)
            command.push_back(std::to_string(count));
        const CommandResult made = runCommand(command);
        ASSERT_EQ(made.exitCode, 0) << made.errors;
    }
    bool startServer(const std::string &config = "{}") {
        server_ = std::make_unique<FakeEwsServer>(dir_.file("seed"), kUser, kPassword, config,
                                                  std::vector<std::string>{"--workmail", "--service-token", "unused"});
        return server_->running();
    }
    // The job file: `type` from WorkMail into `target` (its lines after the
    // tag).
    void writeJob(const DataType &type, const std::string &target, const std::string &switches) {
        writeFile(dir_.file("job7.qpd"),
                  "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n" + type.migrating + "\n[" + type.from +
                      "]\nEWSAMZ\nhttps://workmail.us-east-1.localhost:" + std::to_string(server_->port()) +
                      "/EWS/Exchange.asmx\n" + kUser + "\n" + kPassword + "\n\n0\n[" + type.to + "]\n" + target +
                      "\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    }
    std::string trfTarget(const std::string &name) const {
        return "TF\n" + dir_.file(name) + "\nann\n" + kTrfPassword + "\n\n0";
    }
    std::vector<std::string> qpcmd() const {
        return {
            binDir() + "/qpcmd", "/F", dir_.file("job7.qpd"), "/JOBNO", "7", "/D", dir_.file("work/"), "/USER", "ann"};
    }
    std::map<std::string, std::string> environment(const std::string &zone = "UTC0") const {
        return {
            {"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}, {"QP_TEST_CLOCK", "manual"}, {"TZ", zone}};
    }
    void run(const std::string &zone = "UTC0") {
        result_ = runCommand(qpcmd(), "", environment(zone));
        log_.clear();
        for (const std::string &line : readLogLines(dir_.file("job7/qplog-7.txt")))
            log_ += line + "\n";
        for (const auto &request : server_->requests())
            EXPECT_EQ(request.schemaError, "") << request.operation;
    }
    std::string summary(const std::string &trf) {
        const CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", trf}, kTrfPassword);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors << result_.output << log_;
        return checked.output;
    }

    TempDir dir_;
    std::unique_ptr<FakeEwsServer> server_;
    CommandResult result_;
    std::string log_;
};

// The calendar seed into a Transport File with the machine in three zones:
// each entry as python3-icalendar and python3-dateutil read the seed.
TEST_F(WorkMailPimJob, CalendarIntoATransportFileInThreeZones) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    if (!startServer())
        GTEST_SKIP() << server_->why();
    int number = 0;
    for (const char *zone : {"America/Chicago", "Europe/Paris", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        const std::string trf = "cal" + std::to_string(++number) + ".trf";
        writeJob(kCalendar, trfTarget(trf), "");
        run(zone);
        writeFile(dir_.file("summary.txt"), summary(dir_.file(trf)));
        const CommandResult compared =
            runCommand({python3(), sourceDir() + "/connectors/amz/tests/workmail_calendar_expected.py",
                        dir_.file("seed/Calendar"), kUser, dir_.file("summary.txt")});
        EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors << log_;
        EXPECT_NE(compared.output.find("12 entries compared"), std::string::npos) << compared.output;
    }
}

TEST_F(WorkMailPimJob, ContactsAndAListIntoATransportFile) {
    QP_REQUIRE_FIXTURES();
    seed("contacts");
    if (!startServer())
        GTEST_SKIP() << server_->why();
    writeJob(kContacts, trfTarget("contacts.trf"), "");
    run();
    std::vector<std::string> contacts, members;
    std::string current, categories;
    for (const auto &[kind, fields] : summaryLines(summary(dir_.file("contacts.trf")))) {
        if (kind == "item") {
            categories = fields.at("categories");
        } else if (kind == "contact") {
            current = fields.at("entryType") == "1" ? "list " + fields.at("title")
                                                    : fields.at("lastName") + ", " + fields.at("firstName");
            contacts.push_back(current + " " + categories);
        } else if (kind == "recipient") {
            members.push_back(current + ": " + fields.at("name") + " <" + fields.at("address") + ">");
        }
    }
    EXPECT_EQ(contacts, (std::vector<std::string>{"Diaz, Carol Contacts", "Ng, Frank Contacts", "list Team Contacts"}))
        << log_;
    EXPECT_EQ(members, (std::vector<std::string>{"list Team: Carol Diaz <carol@example.org>",
                                                 "list Team: Frank Ng <frank@example.org>",
                                                 "list Team: Zo\xC3\xAB Lin <zoe@example.org>"}));
}

// Into the recording writer, which refuses one entry (1234): that entry is
// reported not written and the others go on; every entry and contact
// carries the folder's path as its categories.
TEST_F(WorkMailPimJob, TheRecordingWriterTakesEntriesAndContactsWithTheirFolderAsCategories) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    seed("contacts");
    if (!startServer())
        GTEST_SKIP() << server_->why();
    writeFile(dir_.file("out/control.txt"), "write 1234 subject Daily ten\n");
    writeJob(kCalendar, "CALDAV\n" + dir_.file("out/") + "\nbob\npw\n\n0", "");
    run();
    auto recorded = testconnector::readRecording(dir_.file("out/recording.txt")).items;
    ASSERT_EQ(recorded.size(), 12u) << log_;
    std::vector<std::string> refused;
    for (const auto &item : recorded) {
        EXPECT_EQ(item.field("Categories"), "Calendar") << item.field("Title");
        if (item.result != 0)
            refused.push_back(item.field("Title") + " " + std::to_string(item.result));
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"Daily ten 1234"}));
    // Reported not written: the runner counts it failed.
    EXPECT_NE(log_.find("Calendar Folders: 1; Entries: 11: Attachments: 0; Failed: 1"), std::string::npos) << log_;

    std::filesystem::remove(dir_.file("out/control.txt"));
    std::filesystem::remove(dir_.file("out/recording.txt"));
    writeJob(kContacts, "CALDAV\n" + dir_.file("out/") + "\nbob\npw\n\n0", "");
    run();
    recorded = testconnector::readRecording(dir_.file("out/recording.txt")).items;
    ASSERT_EQ(recorded.size(), 3u) << log_;
    for (const auto &item : recorded) {
        EXPECT_EQ(item.field("Categories"), "Contacts");
        EXPECT_EQ(item.field("AddressBookName"), "Contacts");
    }
}

// The job's calendar and task date ranges: the entries and tasks that
// start outside are reported out of range (2), the folder goes on; a task
// carries its fields and its recurrence note.
TEST_F(WorkMailPimJob, DateRangesLeaveOutEntriesAndTasksThatStartOutside) {
    QP_REQUIRE_FIXTURES();
    seed("calendar");
    seed("tasks");
    if (!startServer())
        GTEST_SKIP() << server_->why();
    const std::string target = "CALDAV\n" + dir_.file("out/") + "\nbob\npw\n\n0";
    writeJob(kCalendar, target, "/CALDATE 3/10/2024-3/25/2024");
    run();
    std::vector<std::string> titles;
    for (const auto &item : testconnector::readRecording(dir_.file("out/recording.txt")).items)
        titles.push_back(item.field("Title"));
    std::sort(titles.begin(), titles.end());
    // The engine keeps a series whose occurrences reach into the range.
    EXPECT_EQ(titles, (std::vector<std::string>{"Budget meeting", "Mid-month review", "My meeting",
                                                "Second Tuesday of March", "Weekly until", "Weekly with exceptions"}))
        << log_;
    auto records = readStatusRecords(dir_.file("job7/7.status"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().at("OutOfRangeCount"), "6") << log_;

    std::filesystem::remove(dir_.file("out/recording.txt"));
    writeJob(kTasks, target, "/TASKDATE 3/5/2024-3/31/2024");
    run();
    std::map<std::string, testconnector::RecordedItem> tasks;
    for (const auto &item : testconnector::readRecording(dir_.file("out/recording.txt")).items)
        tasks[item.field("Title")] = item;
    std::vector<std::string> names;
    for (const auto &[title, item] : tasks)
        names.push_back(title);
    EXPECT_EQ(names, (std::vector<std::string>{"Recurring without pattern", "Someday", "Urgent"})) << log_;
    EXPECT_EQ(tasks["Urgent"].field("Priority"), "2");
    EXPECT_EQ(tasks["Urgent"].field("PercentComplete"), "50");
    EXPECT_EQ(tasks["Urgent"].field("ApptType"), "5");
    records = readStatusRecords(dir_.file("job7/7.status"));
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().at("OutOfRangeCount"), "1") << log_;
}

TEST_F(WorkMailPimJob, ACalendarJobKilledInTheMiddleArchivesEveryEntryOnceAfterItsRerun) {
    QP_REQUIRE_FIXTURES();
    seed("calendar-bulk", 500);
    // The 251st GetItem's answer is held back long enough to kill the job.
    ASSERT_TRUE(startServer(R"({"answers": [{"operation": "GetItem", "times": 250},
                                            {"operation": "GetItem", "times": 1, "delay": 5}]})"))
        << server_->why();
    writeJob(kCalendar, trfTarget("bulk.trf"), "/DEDUP");
    ASSERT_NO_FATAL_FAILURE(killWhileHeld(
        qpcmd(), environment(), dir_.file("killed.out"), [&] { return requestsHolding(*server_, "GetItem") >= 251; },
        1200, std::chrono::milliseconds(5500)));

    run();
    std::vector<std::string> archived;
    for (const auto &[kind, fields] : summaryLines(summary(dir_.file("bulk.trf"))))
        if (kind == "calendar")
            archived.push_back(fields.at("title"));
    std::sort(archived.begin(), archived.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 500; ++i) {
        char title[32];
        std::snprintf(title, sizeof title, i % 5 == 0 ? "Series %06d" : "Entry %06d", i);
        expected.push_back(title);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(archived, expected) << result_.output << log_;
}

} // namespace
} // namespace qp::test
