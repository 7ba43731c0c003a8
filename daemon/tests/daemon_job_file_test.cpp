// The job file reader: keys, shared fields, sizes and line ends as one
// table; any split of a file into reads gives the same record; the retries
// of ReadDaemonJobFile for an unreadable file, each wait seen by the test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "daemon/daemon_folders.h"
#include "daemon/daemon_job_file.h"
#include "platform/folders.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

// One row of the table. The name becomes part of the gtest test name, so it must be unique and
// made of letters, digits and underscores.
struct JobTextCase {
    const char *name;
    std::string text;
    // Called for the whole read and again for each split, so it must only look at the record it is
    // given.
    std::function<void(const DaemonJobRecord &)> check;
};

// gtest prints a failing parameter through this operator; without it the row would show as raw
// bytes. It has to be in the row's namespace to be found.
std::ostream &operator<<(std::ostream &out, const JobTextCase &row) { return out << row.name; }

const JobTextCase kJobTextCases[] = {
    {"KeysWithoutRegardToCaseTrimmedOfBlanksAndTabs",
     " JobType \t=\t 2 \r\nFROMTAG= EX2010 \r\ntotag=GMAIL\r\nSwitches=/DEDUP /D251\r\njobid=  17x\r\n",
     [](const DaemonJobRecord &r) {
         EXPECT_EQ(r.jobType, 2);
         EXPECT_EQ(r.fromTag, "EX2010");
         EXPECT_EQ(r.toTag, "GMAIL");
         EXPECT_EQ(r.switches, "/DEDUP /D251");
         // Reading stops at the first character that is not a digit: "17x" gives 17.
         EXPECT_EQ(r.jobId, 17);
         EXPECT_EQ(r.lines, 5);
     }},
    {"SharedFieldsTakeTheLaterLine",
     "jobtype=2\r\ndupfile=/a.zip\r\nartifactfile=/b.zip\r\nhostlog=h.log\r\nremotefile=r.txt\r\n",
     [](const DaemonJobRecord &r) {
         // dupfile and artifactfile fill one field, and hostlog and remotefile another, so the
         // later line wins in each pair. In the next row the dupfile is dropped although jobtype=5
         // comes after it.
         EXPECT_EQ(r.dupFile, "/b.zip");
         EXPECT_EQ(r.remoteFile, "r.txt");
     }},
    {"TheDupfileIsDroppedForTypeFive", "dupfile=/a.zip\r\njobtype=5\r\n",
     [](const DaemonJobRecord &r) { EXPECT_EQ(r.dupFile, ""); }},
    {"FieldsAreCutToTheirSizes",
     "hostname=" + std::string(300, 'h') + "\r\nfromtag=" + std::string(40, 't') +
         "\r\nswitches=" + std::string(5000, 's') + "\r\nfromp1=" + std::string(90000, 'p') +
         "\r\ndupfile=" + std::string(400, 'd') + "\r\njobtype=2\r\n",
     [](const DaemonJobRecord &r) {
         // These fields have sizes of their own, and longer text is cut without an error. The
         // 90000 characters of fromp1 stay whole, so that field has no such small limit.
         EXPECT_EQ(r.hostName.size(), 127u);
         EXPECT_EQ(r.fromTag.size(), 30u);
         EXPECT_EQ(r.switches.size(), 4095u);
         EXPECT_EQ(r.fromP[0].size(), 90000u);
         EXPECT_EQ(r.dupFile.size(), 250u);
     }},
    {"OnlyTheLineEndGoes", "fromtag=a\r\ntotag=b\nrcoptions=c\r\r\nlocalfile=d",
     [](const DaemonJobRecord &r) {
         EXPECT_EQ(r.fromTag, "a");
         EXPECT_EQ(r.toTag, "b");
         // Of "c\r\r\n" just the last CR and the LF go. The other CR belongs to the value and is
         // not trimmed like a blank or tab.
         EXPECT_EQ(r.rcOptions, "c\r");
         // The last line has no line end and still counts.
         EXPECT_EQ(r.localFile, "d");
     }},
    {"ALineIsReadToItsLimitAndTheRestDropped",
     "fromp2=" + std::string(kJobLineLimit, 'x') + "jobtype=9\r\njobtype=3\r\n",
     [](const DaemonJobRecord &r) {
         // "fromp2=" uses 7 characters of the limit. What follows the cut, "jobtype=9" included,
         // is skipped up to the line end, so the type comes from the next line and two lines are
         // counted, not three.
         EXPECT_EQ(r.fromP[1].size(), kJobLineLimit - 7);
         EXPECT_EQ(r.jobType, 3);
         EXPECT_EQ(r.lines, 2);
     }},
    {"NegativeAndMissingNumbers", "jobtype=-4\r\nfromcheck=\r\ntocheck=abc\r\n",
     [](const DaemonJobRecord &r) {
         EXPECT_EQ(r.jobType, -4);
         // An empty value and one without digits both give 0.
         EXPECT_EQ(r.fromCheck, 0);
         EXPECT_EQ(r.toCheck, 0);
     }},
};

class DaemonJobTextTest : public ::testing::TestWithParam<JobTextCase> {};

TEST_P(DaemonJobTextTest, ReadsWholeAndInAnySplit) {
    const JobTextCase &row = GetParam();
    DaemonJobRecord whole;
    // The whole read comes first and is checked on its own; its line count is then the measure for
    // the splits.
    readDaemonJobText(whole, row.text);
    row.check(whole);
    // Pieces of 1, 2 and 7 bytes break keys, values and CR LF pairs at different places.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
        DaemonJobRecord pieces;
        // The reader fills the record it is given, so the record is declared first and outlives
        // it.
        DaemonJobReader reader(pieces);
        for (std::size_t at = 0; at < row.text.size(); at += chunk)
            reader.feed(std::string_view(row.text).substr(at, chunk));
        // A last line without a line end is complete only once the reader hears that no more text
        // comes.
        reader.finish();
        SCOPED_TRACE(chunk);
        row.check(pieces);
        EXPECT_EQ(pieces.lines, whole.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, DaemonJobTextTest, ::testing::ValuesIn(kJobTextCases),
                         [](const ::testing::TestParamInfo<JobTextCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(DaemonJobNumberTest, TheNumberAtTheStartOfTheName) {
    EXPECT_EQ(jobNumberOfName("12.job"), 12);
    EXPECT_EQ(jobNumberOfName("12-urgent.job"), 12);
    EXPECT_EQ(jobNumberOfName("urgent.job"), 0);
    // A number too large for 32 bits stops at INT32_MAX. A name that does not start with a digit
    // gives 0, as above.
    EXPECT_EQ(jobNumberOfName("99999999999.job"), INT32_MAX);
}

// Uses temporary folders and a wait that returns at once, so the retries take no real time and
// their lengths can be compared afterwards.
class ReadDaemonJobFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setFolders(&folders_);
        forgetDaemonFolders();
        ASSERT_TRUE(InitDaemonFolders(false).ok());
    }
    void TearDown() override {
        forgetDaemonFolders();
        platform::setFolders(nullptr);
    }
    std::string log() const { return test::readFile(daemonFolders().data + "qpcd.log"); }

    test::TempDir root_;
    platform::FixedFolders folders_{"/nowhere/", root_.file("data/"), root_.path(), root_.path()};
    std::vector<int> waits_;
    // Stands in for the pause between tries: it notes the length and returns true to go on. False
    // would mean that the daemon is stopping.
    JobFileWait wait_ = [this](int milliseconds) {
        waits_.push_back(milliseconds);
        return true;
    };
};

TEST_F(ReadDaemonJobFileTest, AFileThatCannotBeOpenedIsTriedThreeTimesInAll) {
    // Root is not held back by the file's mode, so the open would succeed and nothing would be
    // retried.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root opens any file";
    const std::string path = daemonFolders().stdJobs + "3.job";
    test::writeFile(path, "jobtype=2\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    DaemonJobRecord record;
    EXPECT_EQ(ReadDaemonJobFile(path, record, wait_), 0);
    // Three tries have two pauses between them, and none follows the last. The errno 13 below is
    // EACCES.
    EXPECT_EQ(waits_, (std::vector<int>{1000, 1000}));
    EXPECT_NE(log().find("Cannot open job file, errno=13"), std::string::npos) << log();
}

TEST_F(ReadDaemonJobFileTest, AStopDuringTheWaitsGivesUp) {
    const std::string path = daemonFolders().stdJobs + "3.job";
    // The file opens but is empty, which leads to a wait of 3000 ms instead of the 1000 ms used
    // when opening fails.
    test::writeFile(path, "");
    DaemonJobRecord record;
    EXPECT_EQ(ReadDaemonJobFile(path, record,
                                [this](int milliseconds) {
                                    waits_.push_back(milliseconds);
                                    return false;
                                }),
              0);
    // The first wait returns false, so no second one may follow and the read ends with 0.
    EXPECT_EQ(waits_, std::vector<int>{3000});
}

TEST_F(ReadDaemonJobFileTest, AMissingFileIsNotRetried) {
    DaemonJobRecord record;
    EXPECT_EQ(ReadDaemonJobFile(daemonFolders().stdJobs + "9.job", record, wait_), 0);
    // errno 2 is ENOENT: a file that is not there gives up at once, unlike one that exists but
    // cannot be opened.
    EXPECT_TRUE(waits_.empty());
    EXPECT_NE(log().find("Cannot open job file, errno=2"), std::string::npos);
}

} // namespace
} // namespace qp::daemon
