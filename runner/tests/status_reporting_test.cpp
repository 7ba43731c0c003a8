// The job's progress as its watchers see it: the callbacks are fed the way
// the engine feeds them during one data type (a logon, the folder listing,
// items of every StatusReason in the engine's own record, a file transfer,
// keep-alives, the end of the data type), and the status file they leave is
// decoded by the console-side reader (tests/runner/status_file.py), every
// field of every record. In monitor mode the records go to the monitor
// socket instead, and the status file never appears.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/job/globals.h"
#include "engine/record/message_record.h"
#include "qp/com_record.h"
#include "runner/folder_selection.h"
#include "runner/status_records.h"
#include "runner/status_reporting.h"
#include "runner/tests/runner_test_environment.h"

namespace qp::runner {
namespace {

using Fields = std::map<std::string, std::string>;

// The records of a status file (or, with --monitor, of monitor datagrams)
// as the reader decodes them, one map of fields per record.
std::vector<Fields> decodeRecords(const std::string &path, bool monitor = false) {
    std::vector<std::string> argv = {qp::test::python3(), qp::test::sourceDir() + "/tests/runner/status_file.py"};
    if (monitor)
        argv.push_back("--monitor");
    argv.push_back(path);
    qp::test::CommandResult result = qp::test::runCommand(argv);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    std::vector<Fields> records;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        Fields fields;
        std::istringstream parts(line);
        for (std::string part; std::getline(parts, part, '|');) {
            std::size_t equals = part.find('=');
            fields[part.substr(0, equals)] = part.substr(equals + 1);
        }
        records.push_back(fields);
    }
    return records;
}

class StatusReportingTest : public test::RunnerTest {
protected:
    void SetUp() override {
        test::RunnerTest::SetUp();
        writeJob("[Migrating]\n1 0 0 0\n[FolderConvert]\n*Inbox\n*Sent Items\n[FolderExclude]\n[FolderMap]\n"
                 "[TranslationTable]\n");
    }
    void TearDown() override {
        com_Deallocate_All(&engine::currentJob().records.record, engine::currentJob().globals.workDir.c_str());
        test::RunnerTest::TearDown();
    }

    // The engine's record holding one item with parts of these kinds and
    // sizes (and empty texts, so its size is the parts' sum).
    MessageRecord *item(const std::vector<std::pair<PartKind, std::uint32_t>> &parts) {
        MessageRecord *record = &engine::currentJob().records.record;
        com_Deallocate_All(record, engine::currentJob().globals.workDir.c_str());
        for (auto [kind, size] : parts) {
            EXPECT_EQ(com_AllocPart(record), 1);
            int n = record->Fields.PartCount;
            record->Parts[n]->Kind = kind;
            record->Parts[n]->Size = size;
            record->Fields.PartCount = n + 1;
        }
        return record;
    }

    // One call of the callback; its three out values must come back 0.
    void status(MessageRecord *record, const char *text, int reason = 0) {
        int out1 = 7, out2 = 7, stop = 7;
        std::string buffer = text;
        EXPECT_EQ(StatusCallback(record, buffer.data(), reason, &out1, &out2, &stop), 0);
        EXPECT_EQ(out1 + out2 + stop, 0) << text;
    }

    void folder(const char *text) {
        std::string buffer = text;
        FolderNameCallback(buffer.data());
    }

    JobStatusRecord &record() { return state().status.record; }
    std::string pid() const { return std::to_string(runnerState().processId); }
};

TEST_F(StatusReportingTest, StatusFileHoldsEveryRecordOfADataType) {
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12", "/IP", "agent-7.example.org"}));
    ASSERT_EQ(state().statusPath, dir() + "job12/12.status");
    EXPECT_FALSE(std::filesystem::exists(state().statusPath)) << "the set-up writes no record";

    // Source logon of email.
    record().ActionCode = StatusActionEmailSourceLogon;
    EXPECT_EQ(WriteSlot(state()), 1); // 1
    // The folder listing: every fourth status event writes.
    record().ActionCode = StatusActionListFolders;
    EXPECT_EQ(WriteSlot(state()), 1); // 2
    state().folderSelection.CurrentFolderClass = FolderClassMail;
    for (const char *text : {"Inbox {QP:12:FCLASS:0}", "Calendar {QP:40:FCLASS:2}", "Drafts {QP:3:FCLASS:0}",
                             "Sent Items {QP:5:FCLASS:0}", "Junk E-mail {QP:1:FCLASS:0}"})
        folder(text); // 3 at the fourth
    // The driver takes the selection and starts the first folder.
    ASSERT_EQ(state().folderSelection.SelectedFolderList.size(), 2u);
    record().TotalFolders += 2;
    record().MailboxMessageCount = 17;
    record().ActionCode = StatusActionConvertEmail;
    EXPECT_EQ(SetStatusSourceText(state(), "imap.example.org/", ""), 1);
    EXPECT_EQ(SetStatusSourceText(state(), "imap.example.org", "ann"), 1);
    setStatusText(record().FolderText, "Inbox");
    record().FolderCount = 1;
    countStatusEvent(state());

    // An hour later the items come: 200 KB, 100 KB, 212 KB, 512 KB, two
    // empty ones, then 1 MB.
    clock_.advanceMilliseconds(3600 * 1000);
    status(item({{PartAttachment, 102400}, {PartAttachment, 51200}, {PartText, 51200}}), "", StatusWritten);
    status(item({{PartAttachment, 102400}}), "", StatusDuplicate); // 4
    status(item({{PartAttachment, 217088}}), "", StatusOutOfDateRange);
    status(item({{PartText, 524288}}), "", StatusSkippedSubject);
    status(item({}), "", StatusSkippedDeleted);
    status(item({}), "", StatusNotWritten); // 5
    status(item({{PartAttachment, 1048576}, {PartEmbedded, 0}}), "", StatusWritten);

    // A file transfer of the engine, then keep-alives and texts that
    // change nothing.
    status(nullptr, "ftp start");
    status(nullptr, "ftp update:120:45"); // 6
    status(nullptr, "ftp update:130");
    status(nullptr, "ftp nothing to say");
    status(nullptr, "ftp finish"); // 7
    status(nullptr, "MailboxMessageCount");
    status(nullptr, "Beginning message download");
    status(nullptr, "keepalive"); // 8
    // The end of the data type.
    record().CompletionCode = StatusDataTypeDone;
    record().FatalFlags = 2 + 1;
    EXPECT_EQ(WriteSlot(state()), 1); // 9

    EXPECT_EQ(std::filesystem::file_size(state().statusPath), 9u * QP_JOB_STATUS_RECORD_SIZE);
    std::vector<Fields> records = decodeRecords(state().statusPath);
    ASSERT_EQ(records.size(), 9u);

    // Each record as the one before it, with these fields changed.
    const Fields first = {{"FolderText", ""},
                          {"TotalFolders", "0"},
                          {"FolderCount", "0"},
                          {"MailboxMessageCount", "0"},
                          {"MessageCount", "0"},
                          {"AttachmentCount", "0"},
                          {"ProcessId", pid()},
                          {"SkippedCount", "0"},
                          {"DuplicateCount", "0"},
                          {"OutOfRangeCount", "0"},
                          {"DataRate", "0.000"},
                          {"ActionCode", "7"},
                          {"ElapsedSeconds", "0"},
                          {"CompletionCode", "0"},
                          {"FatalFlags", "0"},
                          {"Reserved312", "0"},
                          {"TotalKB", "0"},
                          {"JobNumber", "12"},
                          {"CpuPercent", "?"},
                          {"HostText", "agent-7.example.org"},
                          {"WriteTime", "2024-03-05 14:07:03.045"},
                          {"Reserved400", "00000000"},
                          {"SourceText", ""}};
    const std::vector<Fields> changes = {
        {},
        {{"ActionCode", "6"}},
        {},
        {{"FolderText", "Inbox"},
         {"TotalFolders", "2"},
         {"FolderCount", "1"},
         {"MailboxMessageCount", "17"},
         {"MessageCount", "1"},
         {"AttachmentCount", "2"},
         {"DuplicateCount", "1"},
         {"DataRate", "0.293"},
         {"ActionCode", "0"},
         {"ElapsedSeconds", "3600"},
         {"TotalKB", "300"},
         {"WriteTime", "2024-03-05 15:07:03.045"},
         {"SourceText", "imap.example.org/ann"}},
        {{"SkippedCount", "3"}, {"OutOfRangeCount", "1"}, {"DataRate", "1.000"}, {"TotalKB", "1024"}},
        {{"MailboxMessageCount", "120"},
         {"MessageCount", "45"},
         {"AttachmentCount", "3"},
         {"DataRate", "2.000"},
         {"ActionCode", "20"},
         {"TotalKB", "2048"}},
        {{"MailboxMessageCount", "17"}, {"MessageCount", "2"}, {"ActionCode", "0"}},
        {},
        {{"CompletionCode", "6"}, {"FatalFlags", "3"}},
    };
    Fields expected = first;
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (const auto &[name, value] : changes[i])
            expected[name] = value;
        int cpu = std::stoi(records[i]["CpuPercent"]);
        EXPECT_TRUE(cpu >= 0 && cpu <= 100) << cpu;
        records[i]["CpuPercent"] = "?";
        EXPECT_EQ(records[i], expected) << "record " << i + 1;
    }
}

TEST_F(StatusReportingTest, NoInventoryCountsFollowTheWrittenItems) {
    writeJob("[SwitchData]\n/NOINVENTORY\n[Migrating]\n1 0 0 0\n[TranslationTable]\n");
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));
    record().MailboxMessageCount = 500;
    status(item({}), "", StatusWritten);
    status(item({}), "", StatusDuplicate);
    status(item({}), "", StatusWritten);
    EXPECT_EQ(record().MailboxMessageCount, 2);
    EXPECT_EQ(record().ElapsedSeconds, 1) << "at least one second once an item was counted";
    EXPECT_FALSE(std::filesystem::exists(state().statusPath));
}

TEST_F(StatusReportingTest, StatusFileThatCannotBeOpenedIsTriedAgain) {
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));
    std::string path = state().statusPath;
    std::filesystem::remove_all(state().jobFolder);
    EXPECT_EQ(WriteSlot(state()), 0);
    std::filesystem::create_directories(state().jobFolder);
    EXPECT_EQ(WriteSlot(state()), 1);
    EXPECT_EQ(std::filesystem::file_size(path), std::uintmax_t{QP_JOB_STATUS_RECORD_SIZE});
}

// The status file stays open between records; whatever a watcher does to
// it, each record still lands whole at the end of the file the path names,
// as when the file was opened for every record.
TEST_F(StatusReportingTest, StatusFileKeptOpenFollowsWhatHappensToThePath) {
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));
    const std::string path = state().statusPath;
    const std::string other = dir() + "job12/other.status";
    const std::string moved = dir() + "job12/moved.status";
    auto size = [](const std::string &file) { return std::filesystem::file_size(file) / QP_JOB_STATUS_RECORD_SIZE; };
    struct Step {
        const char *what;
        std::function<void()> change;
        std::uintmax_t records; // in the file at the path after the record
    };
    const Step steps[] = {
        {"first record", [] {}, 1},
        {"second record", [] {}, 2},
        {"emptied by a watcher: the next record starts it, no gap", [&] { std::filesystem::resize_file(path, 0); }, 1},
        {"removed: made again", [&] { std::filesystem::remove(path); }, 1},
        {"replaced by another file: appended to that one",
         [&] {
             qp::test::writeFile(other, std::string(2 * QP_JOB_STATUS_RECORD_SIZE, '\0'));
             std::filesystem::rename(other, path);
         },
         3},
        {"moved away: made again at the path", [&] { std::filesystem::rename(path, moved); }, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        ASSERT_EQ(WriteSlot(state()), 1);
        EXPECT_EQ(std::filesystem::file_size(path) % QP_JOB_STATUS_RECORD_SIZE, 0u);
        EXPECT_EQ(size(path), step.records);
        EXPECT_EQ(decodeRecords(path).back().at("JobNumber"), "12");
    }
    EXPECT_EQ(size(moved), 3u) << "the moved file keeps what it held";

    // Another path (a job of a batch): the records go there.
    state().statusPath = other;
    ASSERT_EQ(WriteSlot(state()), 1);
    EXPECT_EQ(size(other), 1u);
    EXPECT_EQ(size(path), 1u);
}

TEST_F(StatusReportingTest, SourceTextAndLongTexts) {
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12", "/IP", std::string(63, 'h')}));
    const std::tuple<const char *, const char *, int, const char *> cases[] = {
        {"db", "user", 1, "db/user"},
        {"", "user", 1, "user"},
        {"/home/ann/mail/", "", 1, "/home/ann/mail"},
        {"", "", 0, ""},
        // The secret of a Database text never reaches the record.
        {"https://cal.example.org/a.ics|ann|Zq7-secret", "ann", 1, "https://cal.example.org/a.ics|ann|*****/ann"},
        {"https://ann:Zq7-secret@cal.example.org/a.ics", "", 1, "https://ann:*****@cal.example.org/a.ics"},
    };
    for (auto [database, user, result, text] : cases) {
        EXPECT_EQ(SetStatusSourceText(state(), database, user), result);
        EXPECT_STREQ(record().SourceText, text);
    }
    EXPECT_EQ(SetStatusSourceText(state(), std::string(300, 's'), "ann"), 1);
    setStatusText(record().FolderText, std::string(254, 'f') + "\xC3\xA9");
    ASSERT_EQ(WriteSlot(state()), 1);
    Fields fields = decodeRecords(state().statusPath).at(0);
    EXPECT_EQ(fields["SourceText"], std::string(255, 's'));
    EXPECT_EQ(fields["FolderText"], std::string(254, 'f')) << "never cut inside a UTF-8 character";
    EXPECT_EQ(fields["HostText"], std::string(63, 'h'));
}

TEST_F(StatusReportingTest, MonitorModeSendsRecordsToTheMonitorSocket) {
    std::filesystem::create_directories(dir() + "data");
    auto monitor = platform::UnixDatagramReceiver::bind(dir() + "data/Migration Monitor 3");
    ASSERT_TRUE(monitor.ok()) << monitor.message();
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12", "/QPMM", "/INST", "3"}));

    record().ActionCode = StatusActionConvertContacts;
    record().TotalFolders = 4;
    record().FolderCount = 2;
    record().MailboxMessageCount = 90;
    record().MessageCount = 33;
    record().AttachmentCount = 5;
    record().SkippedCount = 6;
    record().DataRate = 2.5f;
    record().ElapsedSeconds = 61;
    record().FatalFlags = 1;
    setStatusText(record().FolderText, "Contacts^Suppliers");
    (void)SetStatusSourceText(state(), "/srv/mail", "ann");
    status(nullptr, "keepalive");
    record().CompletionCode = StatusDataTypeDone;
    EXPECT_EQ(WriteSlot(state()), 1);

    std::string received;
    for (int i = 0; i < 2; ++i) {
        auto datagram = (*monitor)->receive(5000);
        ASSERT_TRUE(datagram.ok()) << datagram.message();
        ASSERT_EQ(datagram->size(), std::size_t{QP_MONITOR_STATUS_RECORD_SIZE});
        received.append(datagram->begin(), datagram->end());
    }
    qp::test::writeFile(dir() + "monitor.bin", received);
    std::vector<Fields> records = decodeRecords(dir() + "monitor.bin", true);
    ASSERT_EQ(records.size(), 2u);
    Fields expected = {{"CompletionCode", "0"},
                       {"SourceText", "/srv/mail/ann"},
                       {"FolderText", "Contacts^Suppliers"},
                       {"ActionCode", "1"},
                       {"TotalFolders", "4"},
                       {"FolderCount", "2"},
                       {"MailboxMessageCount", "90"},
                       {"MessageCount", "33"},
                       {"AttachmentCount", "5"},
                       {"SkippedCount", "6"},
                       {"SkippedCount2", "6"},
                       {"DataRate", "2.500"},
                       {"ElapsedSeconds", "61"},
                       {"ProcessId", pid()},
                       {"FatalFlags", "1"}};
    EXPECT_EQ(records[0], expected);
    expected["CompletionCode"] = "6";
    EXPECT_EQ(records[1], expected);
    EXPECT_FALSE(std::filesystem::exists(state().statusPath)) << "monitor mode never writes the status file";

    // A monitor that has gone away hears nothing more, and the job goes on.
    monitor = platform::UnixDatagramReceiver::bind(dir() + "data/elsewhere");
    EXPECT_EQ(WriteSlot(state()), 1);
}

TEST_F(StatusReportingTest, MissingMonitorEndsTheRun) {
    ASSERT_EQ(run({"/JOBNO", "12", "/QPMM"}), kExitNoMonitor);
    std::vector<std::string> log = logLines();
    for (const char *want : {"Searching for Migration Monitor", "Unable to locate parent window"})
        EXPECT_NE(std::find(log.begin(), log.end(), want), log.end()) << want;
    for (const std::string &line : log)
        EXPECT_EQ(line.find("Job set up"), std::string::npos) << line;
}

// Items not written make the runner check that its work folder still takes
// a file: the first at once, then at most once a second, so a source that
// holds back a run of items costs a check a second, not one an item. A
// folder gone between two checks is found by the next check that runs, and
// the source is asked to stop.
TEST_F(StatusReportingTest, WorkFolderIsCheckedAtMostOnceASecond) {
    ASSERT_TRUE(setUpOnly({"/JOBNO", "12"}));
    ASSERT_FALSE(state().workFolder.empty());
    auto notWritten = [&] {
        int out1 = 0, out2 = 0, stop = 0;
        std::string empty;
        EXPECT_EQ(StatusCallback(item({}), empty.data(), StatusNotWritten, &out1, &out2, &stop), 0);
        return stop;
    };
    EXPECT_EQ(notWritten(), 0);
    EXPECT_TRUE(state().workFolderFailure.empty());

    std::filesystem::remove_all(state().workFolder);
    clock_.advanceMilliseconds(999);
    EXPECT_EQ(notWritten(), 0) << "checked again within the second";
    EXPECT_TRUE(state().workFolderFailure.empty());

    clock_.advanceMilliseconds(1);
    EXPECT_EQ(notWritten(), 1);
    EXPECT_NE(state().workFolderFailure.find("cannot take a file"), std::string::npos) << state().workFolderFailure;
    std::filesystem::create_directories(state().workFolder);
}

TEST(StatusRecords, ResetKeepsTheReservedWord) {
    JobStatusRecord record{};
    record.MessageCount = 5;
    record.Reserved312 = 9;
    record.FolderText[0] = 'x';
    resetStatusRecord(record);
    EXPECT_EQ(record.MessageCount, 0);
    EXPECT_EQ(record.FolderText[0], 0);
    EXPECT_EQ(record.Reserved312, 9);
}

} // namespace
} // namespace qp::runner
