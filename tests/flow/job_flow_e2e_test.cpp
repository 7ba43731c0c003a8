// Whole jobs through the shared engine with the test connectors: folders of
// every kind with items that are written, duplicates, out of the date range,
// skipped by subject and refused by the writer, each reported with its
// reason, the folders' report lines and counts, and the job's closing
// totals; a writer that fails items and one that stops a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_log.h"
#include "tests/conformance/conformance.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/engine_job.h"

namespace qp::conformance {
namespace {

using test::writeFile;

constexpr const char *kInRange = "2024-05-02 10:00:00";
constexpr const char *kTooOld = "2023-06-01 10:00:00";
constexpr const char *kRange = "1/1/2024-12/31/2024";

SampleItem item(int kind, const std::string &subject, const char *date = kInRange) {
    SampleItem out;
    out.objectType = kind;
    out.subject = subject;
    out.date = kind == ObjectContact ? "" : date;
    out.body = "About " + subject + "\n";
    return out;
}

std::vector<std::string> keysOf(const std::vector<std::string> &lines) {
    std::vector<std::string> keys;
    for (const auto &line : lines)
        keys.push_back(line.substr(0, line.find(':')));
    return keys;
}

class JobFlowE2eTest : public ::testing::Test {
protected:
    // A job whose report data file is "job7.dat" in its work folder, with a
    // duplicate store that outlives it.
    std::string parameters(const std::string &more = "") const {
        return "/JOBNO^7^/XMLREPORTLEVEL^2^/DEDUP^" + scratch_.path() + "md5.dat^/SKIPSUBS^" + scratch_.path() +
               "skipsubs.txt" + more;
    }
    DataTypeOutcome runJob(test::EngineJob &job, const LogonText &source, int skippedPerFolder = 0) {
        DataTypeRun run;
        run.source = kFileReaderRow;
        run.target = kRecordingWriterRow;
        run.sourceLogon = source;
        run.targetLogon = target_.prepare();
        run.workDir = job.workDir();
        run.skippedPerFolder = skippedPerFolder;
        return runDataType(run);
    }
    std::map<std::string, const FolderOutcome *> byPath(const DataTypeOutcome &outcome) {
        std::map<std::string, const FolderOutcome *> folders;
        for (const auto &folder : outcome.folders)
            folders[folder.path] = &folder;
        return folders;
    }

    test::TempDir scratch_;
    RecordingTarget target_{scratch_.path()};
};

TEST_F(JobFlowE2eTest, FoldersOfEveryKindWithEveryReason) {
    struct Kind {
        int kind;
        const char *name; // also the subject's first word
        int folderType;
        const char *folders[3];
        bool dated;
    };
    const Kind kinds[] = {
        {ObjectMail, "Mail", FolderMail, {"Inbox", "Inbox^Projects", "Archive"}, true},
        {ObjectContact, "Contact", FolderContacts, {"Contacts", "Contacts^Family", "Contacts^Work"}, false},
        {ObjectCalendar, "Entry", FolderCalendar, {"Calendar", "Calendar^Team", "Holidays"}, true},
        {ObjectTask, "Task", FolderTasks, {"Tasks", "Tasks^Home", "Tasks^Office"}, true},
    };
    // Per kind: the first folder holds an item that is written, one out of
    // the range (dated kinds), one on the skip list and one the writer
    // refuses; the second the first folder's written item again and a new
    // one; the third one more.
    std::vector<SampleFolder> folders;
    for (const Kind &k : kinds) {
        const std::string n = k.name;
        SampleFolder first{k.folders[0], k.folderType, {item(k.kind, n + " kept")}};
        if (k.dated)
            first.items.push_back(item(k.kind, n + " old", kTooOld));
        first.items.push_back(item(k.kind, "Skip me: " + n));
        first.items.push_back(item(k.kind, n + " refused"));
        folders.push_back(first);
        folders.push_back({k.folders[1], k.folderType, {item(k.kind, n + " kept"), item(k.kind, n + " second")}});
        folders.push_back({k.folders[2], k.folderType, {item(k.kind, n + " third")}});
        ASSERT_TRUE(target_.failSubject(n + " refused", WriteMsgItemFailed));
    }
    writeFile(scratch_.path() + "skipsubs.txt", "Skip me\n");
    const LogonText source = FileStoreSource(scratch_.path()).fill(folders);

    test::EngineJob job(
        parameters("^/MSGDATE^" + std::string(kRange) + "^/CALDATE^" + kRange + "^/TASKDATE^" + kRange));
    const DataTypeOutcome outcome = runJob(job, source, 1);
    ASSERT_EQ(outcome.load, 0);
    ASSERT_EQ(outcome.sourceLogon, LogonOk);
    ASSERT_EQ(outcome.targetLogon, LogonOk);
    EXPECT_EQ(outcome.logoff, 0);
    ASSERT_EQ(outcome.folders.size(), 12u);

    auto folder = byPath(outcome);
    std::vector<std::string> folderLines;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string n = k.name;
        const FolderOutcome &first = *folder.at(k.folders[0]);
        const FolderOutcome &second = *folder.at(k.folders[1]);
        const FolderOutcome &third = *folder.at(k.folders[2]);
        const std::vector<int> firstReasons =
            k.dated ? std::vector<int>{StatusWritten, StatusOutOfDateRange, StatusSkippedSubject, StatusNotWritten}
                    : std::vector<int>{StatusWritten, StatusSkippedSubject, StatusNotWritten};
        EXPECT_EQ(reasonsOf(first), firstReasons);
        EXPECT_EQ(reasonsOf(second), (std::vector<int>{StatusDuplicate, StatusWritten}));
        EXPECT_EQ(reasonsOf(third), (std::vector<int>{StatusWritten}));
        for (const FolderOutcome *each : {&first, &second, &third}) {
            EXPECT_EQ(each->folderType, k.folderType);
            EXPECT_EQ(each->result, 0);
            EXPECT_TRUE(each->recordsFreed);
            for (const auto &report : each->reports)
                EXPECT_EQ(report.objectType, k.kind);
        }
        EXPECT_EQ(first.itemsOut, 1); // the written item; the refused one is not among the items converted
        EXPECT_EQ(second.itemsOut, 1);
        EXPECT_EQ(target_.subjects(k.folders[0]), std::vector<std::string>{n + " kept"});
        EXPECT_EQ(target_.subjects(k.folders[1]), std::vector<std::string>{n + " second"});
        EXPECT_EQ(target_.subjects(k.folders[2]), std::vector<std::string>{n + " third"});

        // "Folder: <path>{{written, out of range, duplicates, folder count, skipped}}"
        const int outOfRange = k.dated ? 1 : 0;
        folderLines.push_back("Folder: " + std::string(k.folders[0]) + "{{1," + std::to_string(outOfRange) + ",0," +
                              std::to_string(first.reports.size()) + ",1}}");
        folderLines.push_back("Folder: " + std::string(k.folders[1]) + "{{1,0,1,2,1}}");
        folderLines.push_back("Folder: " + std::string(k.folders[2]) + "{{1,0,0,1,1}}");
        EXPECT_TRUE(job.logHas("QP Info: Duplicates skipped (folder=" + std::string(k.folders[1]) + "): 1"));
    }
    EXPECT_TRUE(job.logHas("QP Info: messages out of date range (folder=Inbox): 1"));
    EXPECT_TRUE(job.logHas("QP Info: calendar entries out of date range (folder=Calendar): 1"));
    EXPECT_TRUE(job.logHas("QP Info: task entries out of date range (folder=Tasks): 1"));
    EXPECT_TRUE(job.logHas("QP Info: message skipped due to /SKIPSUBS"));
    // The end of the data type: the job's totals.
    EXPECT_TRUE(job.logHas("QP Info: Duplicates skipped (total): 4"));
    EXPECT_TRUE(job.logHas("QP Info: Entries added to Dup File: 12"));
    EXPECT_TRUE(job.logHas("QP Info: messages out of date range (total): 1"));
    EXPECT_TRUE(job.logHas("QP Info: calendar entries out of date range (total): 1"));
    EXPECT_TRUE(job.logHas("QP Info: task entries out of date range (total): 1"));

    EXPECT_EQ(com_FinishJob(), 0);
    const std::vector<std::string> report = test::readCrlfLines(job.workDir() + "job7.dat");
    ASSERT_GE(report.size(), 3u + folderLines.size());
    // The start stamp, the logons, the folders in the order converted.
    EXPECT_EQ(report[1], "Fromdb:" + source.database + "/" + source.user);
    EXPECT_EQ(report[2], "Todb:conformance/" + target_.folder());
    std::vector<std::string> written(report.begin() + 3, report.begin() + 3 + 12);
    std::sort(written.begin(), written.end());
    std::sort(folderLines.begin(), folderLines.end());
    EXPECT_EQ(written, folderLines);
    // The closing totals (the per-kind item counts come from the
    // attachment preparation).
    std::vector<std::string> closing(report.begin() + 15, report.end());
    ASSERT_EQ(closing.size(), 18u);
    int stamp[7];
    EXPECT_EQ(std::sscanf(closing[10].c_str(), "%d/%d/%d %d:%d:%d:%d", &stamp[0], &stamp[1], &stamp[2], &stamp[3],
                          &stamp[4], &stamp[5], &stamp[6]),
              7)
        << closing[10];
    EXPECT_EQ(keysOf(closing),
              (std::vector<std::string>{"Object 0", "Object 1", "Object 2", "Object 3", "Object 4", "Object 5", "Att",
                                        "Skipped", "Folder", "Failed", closing[10].substr(0, closing[10].find(':')),
                                        "Elapsed", "Datarate", "Fatal", "Dataamt", "ErrorCnt", "WarningCnt",
                                        "FileKBXfered"}));
    EXPECT_EQ(closing[7], "Skipped: 12");
    EXPECT_EQ(closing[8], "Folder: 12");
    EXPECT_EQ(closing[9], "Failed: 4"); // the refused item of each kind
    EXPECT_EQ(closing[13], "Fatal: 0");
    EXPECT_EQ(closing[15], "ErrorCnt: 0");
    EXPECT_EQ(closing[16], "WarningCnt: 0");
    // The report is off until the next job starts.
    char line[] = "after the finish";
    com_XMLRpt("%s", line);
    EXPECT_EQ(test::readCrlfLines(job.workDir() + "job7.dat").size(), report.size());
    EXPECT_EQ(com_GetGlobal(12, nullptr), 0);
}

TEST_F(JobFlowE2eTest, WriterFailingItemsAndStoppingAFolder) {
    std::vector<SampleItem> inbox, later;
    for (int i = 0; i < 5; ++i)
        inbox.push_back(item(ObjectMail, "Item " + std::to_string(i)));
    later = {item(ObjectMail, "Later 0"), item(ObjectMail, "Later 1")};
    // "Archive" comes before "Inbox", "Later" after it.
    const LogonText source = FileStoreSource(scratch_.path())
                                 .fill({{"Archive", FolderMail, {item(ObjectMail, "Old news")}},
                                        {"Inbox", FolderMail, inbox},
                                        {"Later", FolderMail, later}});
    ASSERT_TRUE(target_.failSubject("Item 1", WriteMsgItemFailed));
    ASSERT_TRUE(target_.failSubject("Item 3", WriteMsgStopFolder));
    {
        test::EngineJob job(parameters());
        const DataTypeOutcome outcome = runJob(job, source);
        ASSERT_EQ(outcome.folders.size(), 3u);
        auto folder = byPath(outcome);
        EXPECT_EQ(reasonsOf(*folder.at("Archive")), std::vector<int>{StatusWritten});
        const FolderOutcome &stopped = *folder.at("Inbox");
        EXPECT_EQ(reasonsOf(stopped), (std::vector<int>{0, 6, 0, 6}));
        EXPECT_EQ(stopped.result, ConvertFolderAborted);
        EXPECT_EQ(stopped.itemsOut, 2); // the two written; not the refused and the stopping one
        EXPECT_EQ(stopped.closeWrite, 0);
        // The runner converts no more folders of the data type.
        EXPECT_EQ(folder.at("Later")->result, -1);
        const auto recording = testconnector::readRecording(target_.folder() + "recording.txt");
        EXPECT_EQ(recording.events,
                  (std::vector<std::string>{"InitWrite: folder=Archive; class=0; result=0", "CloseWrite: class=0",
                                            "InitWrite: folder=Inbox; class=0; result=0", "CloseWrite: class=0"}));
        std::vector<int> answers;
        for (const auto &written : recording.items)
            answers.push_back(written.result);
        EXPECT_EQ(answers, (std::vector<int>{0, 0, 1234, 0, 1235}));
        EXPECT_TRUE(job.logHas("QP Info: Entries added to Dup File: 3"));
        EXPECT_EQ(com_FinishJob(), 0);
        const auto report = test::readCrlfLines(job.workDir() + "job7.dat");
        EXPECT_NE(std::find(report.begin(), report.end(), "Folder: Inbox{{2,0,0,5,0}}"), report.end());
        EXPECT_NE(std::find(report.begin(), report.end(), "Failed: 2"), report.end());
        EXPECT_NE(std::find(report.begin(), report.end(), "Folder: 2"), report.end());
    }
    // A second run: the items the writer failed or stopped on were never
    // recorded as migrated, so they are written now; the others are
    // duplicates.
    std::filesystem::remove(target_.folder() + "control.txt");
    std::filesystem::remove(target_.folder() + "recording.txt");
    {
        test::EngineJob job(parameters());
        const DataTypeOutcome outcome = runJob(job, source);
        auto folder = byPath(outcome);
        EXPECT_EQ(reasonsOf(*folder.at("Archive")), std::vector<int>{StatusDuplicate});
        EXPECT_EQ(reasonsOf(*folder.at("Inbox")), (std::vector<int>{1, 0, 1, 0, 0}));
        EXPECT_EQ(reasonsOf(*folder.at("Later")), (std::vector<int>{0, 0}));
        EXPECT_EQ(target_.subjects("Inbox"), (std::vector<std::string>{"Item 1", "Item 3", "Item 4"}));
        EXPECT_TRUE(job.logHas("QP Info: Duplicates skipped (folder=Inbox): 2"));
        EXPECT_TRUE(job.logHas("QP Info: Duplicates skipped (total): 3"));
        EXPECT_TRUE(job.logHas("QP Info: Entries added to Dup File: 5"));
        EXPECT_EQ(com_FinishJob(), 0);
    }
}

TEST_F(JobFlowE2eTest, WriterFailingEveryItemConvertsEveryFolder) {
    const LogonText source = FileStoreSource(scratch_.path())
                                 .fill({{"Inbox", FolderMail, {item(ObjectMail, "A"), item(ObjectMail, "B")}},
                                        {"Sent", FolderMail, {item(ObjectMail, "C")}}});
    (void)target_.prepare();
    writeFile(target_.folder() + "control.txt", "write 1234\n");
    test::EngineJob job(parameters());
    const DataTypeOutcome outcome = runJob(job, source);
    ASSERT_EQ(outcome.folders.size(), 2u);
    for (const auto &folder : outcome.folders) {
        EXPECT_EQ(folder.result, 0) << folder.path;
        EXPECT_EQ(folder.itemsOut, 0) << "no item was written";
        EXPECT_EQ(reasonsOf(folder), std::vector<int>(folder.reports.size(), StatusNotWritten));
    }
    EXPECT_EQ(target_.subjects("Inbox"), std::vector<std::string>{});
    EXPECT_TRUE(job.logHas("QP Info: Entries added to Dup File: 0")); // nothing was recorded as migrated
    EXPECT_EQ(com_FinishJob(), 0);
}

} // namespace
} // namespace qp::conformance
