// The failed-items file across runs of one job: the file reader keeps it as
// every reader that joins the convention does. A run in which the writer
// refuses items (1234) leaves their list, one block per folder; the next
// run in retry mode (/D328) offers exactly those items again and nothing
// else, and leaves only the items that failed again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/conformance/job_driver.h"
#include "tests/conformance/test_partners.h"
#include "tests/connectors/common/recording.h"
#include "tests/support/engine_job.h"

namespace qp::conformance {
namespace {

using test::readFile;
using test::writeFile;

SampleItem mail(const std::string &subject) {
    SampleItem out;
    out.subject = subject;
    out.date = "2024-05-02 10:00:00";
    out.body = "About " + subject + "\n";
    return out;
}

class FailedItemsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = FileStoreSource(scratch_.path())
                      .fill({{"Archive", FolderMail, {mail("F")}},
                             {"Inbox", FolderMail, {mail("A"), mail("B"), mail("C")}},
                             {"Sent", FolderMail, {mail("D"), mail("E")}}});
        (void)target_.prepare();
    }
    // One run of the job with the writer refusing `refused` (subjects); the
    // subjects that reached the writer, in order.
    std::vector<std::string> run(const std::vector<std::string> &refused, bool retry) {
        std::filesystem::remove(target_.folder() + "recording.txt");
        std::string control;
        for (const auto &subject : refused)
            control += "write 1234 subject " + subject + "\n";
        writeFile(target_.folder() + "control.txt", control);
        test::EngineJob job("/D327^" + failedFile_ + (retry ? "^/D328" : ""));
        DataTypeRun run;
        run.source = kFileReaderRow;
        run.target = kRecordingWriterRow;
        run.sourceLogon = source_;
        run.targetLogon = target_.prepare();
        run.workDir = job.workDir();
        DataTypeOutcome outcome = runDataType(run);
        EXPECT_EQ(outcome.logoff, 0);
        EXPECT_TRUE(job.logHas("Failed Ids to be stored in " + failedFile_));
        EXPECT_FALSE(std::filesystem::exists(job.workDir() + "failedIds.tmp"));
        std::vector<std::string> offered;
        for (const auto &item : testconnector::readRecording(target_.folder() + "recording.txt").items)
            offered.push_back(item.field("Subject"));
        return offered;
    }

    test::TempDir scratch_;
    std::string failedFile_ = scratch_.path() + "ann.err";
    LogonText source_;
    RecordingTarget target_{scratch_.path()};
};

TEST_F(FailedItemsE2eTest, ARetryRunOffersExactlyTheFailedItems) {
    // First run: B and E are refused.
    EXPECT_EQ(run({"B", "E"}, false), (std::vector<std::string>{"F", "A", "B", "C", "D", "E"}));
    EXPECT_EQ(readFile(failedFile_), "FolderNumber=0, FolderType=0;Archive\n"
                                     "msgid=;\n"
                                     "FolderNumber=1, FolderType=0;Inbox\n"
                                     "msgid=001.item;B\n"
                                     "msgid=;\n"
                                     "FolderNumber=2, FolderType=0;Sent\n"
                                     "msgid=001.item;E\n"
                                     "msgid=;\n");

    // Retry: only B and E are offered; B fails again and is all the list holds.
    EXPECT_EQ(run({"B"}, true), (std::vector<std::string>{"B", "E"}));
    EXPECT_EQ(readFile(failedFile_), "FolderNumber=0, FolderType=0;Archive\n"
                                     "msgid=;\n"
                                     "FolderNumber=1, FolderType=0;Inbox\n"
                                     "msgid=001.item;B\n"
                                     "msgid=;\n"
                                     "FolderNumber=2, FolderType=0;Sent\n"
                                     "msgid=;\n");

    // Retry again: B goes through, and the list keeps only headers and ends.
    EXPECT_EQ(run({}, true), (std::vector<std::string>{"B"}));
    EXPECT_EQ(readFile(failedFile_), "FolderNumber=0, FolderType=0;Archive\n"
                                     "msgid=;\n"
                                     "FolderNumber=1, FolderType=0;Inbox\n"
                                     "msgid=;\n"
                                     "FolderNumber=2, FolderType=0;Sent\n"
                                     "msgid=;\n");
}

TEST_F(FailedItemsE2eTest, RetryWithoutAListConvertsEverything) {
    // No list from an earlier run: every folder is converted as usual.
    EXPECT_EQ(run({}, true), (std::vector<std::string>{"F", "A", "B", "C", "D", "E"}));
}

} // namespace
} // namespace qp::conformance
