// Tests of the job log, the summary log and the report data file.
#include <gtest/gtest.h>

#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "engine/tests/engine_test_environment.h"
#include "qp/com_log.h"

namespace qp::engine {
namespace {

using qp::test::readFile;

// The shared fixed world: the clock reads 09:07:03.045 local time.
class JobLogTest : public test::EngineTest {
protected:
    std::string log() const { return logText(); }
};

// Each com_Log call becomes one line ended by CR LF, behind a stamp whose date has no leading
// zeros (3/5/2024) while the time is padded, milliseconds to three digits (045). The three mark
// bytes come once, before the first line, so the second line starts directly with its stamp.
TEST_F(JobLogTest, PlainLogHasMarkTimeStampAndLineEnds) {
    currentJob().log.settings.html = false;
    com_Log("first %d", 1);
    com_Log("second");
    EXPECT_EQ(log(), "\xEF\xBB\xBF"
                     "3/5/2024 09:07:03:045: first 1\r\n"
                     "3/5/2024 09:07:03:045: second\r\n");
    // A second process appending to the same log writes the mark again.
    currentJob().log.byteOrderMarkPending = true;
    com_Log("third");
    const std::string third = "\xEF\xBB\xBF"
                              "3/5/2024 09:07:03:045: third\r\n";
    // Only the tail is compared, because the two earlier lines are still in the file and the new
    // mark lands in its middle.
    EXPECT_EQ(log().substr(log().size() - third.size()), third);
}

TEST_F(JobLogTest, ErrorAndWarningTalliesAndItemBlocks) {
    currentJob().log.settings.html = false;
    com_Log("QP Warning: before any item");
    com_Log("[UUID:START] ignored %s", "text");
    com_Log("QP Warning: one");
    com_Log("QP Warning: two");
    com_Log("[UUID:END]");
    com_Log("QP Error: broken");
    // This line and the next pin down how a message is recognised: the spelling must match in case
    // and stand at the very start of the line. Neither raises errorCount, which stays at 1.
    com_Log("qp error: lower case is an ordinary line");
    com_Log(" QP Error: so is a leading blank");
    LogState &s = currentJob().log;
    // One warning before the item and two inside it give 3. Only the item counts towards
    // warnedItemCount, and it counts once however many warnings it holds, hence 1.
    EXPECT_EQ(s.warningCount, 3);
    EXPECT_EQ(s.warnedItemCount, 1);
    EXPECT_EQ(s.errorCount, 1);
    // An error alone leaves 1 here, as the test with logging off shows; the warnings account for
    // the other 2.
    EXPECT_EQ(s.fatalFlags, 3);
    std::string text = log();
    const std::string prefix = "[UUID:00000000-0000-4000-8000-000000000001] ";
    // The START marker is not logged as passed: it appears as "Begin message export" behind the
    // item's prefix. Later lines carry the prefix until the END marker, which leaves no line of
    // its own.
    EXPECT_NE(text.find(": " + prefix + "Begin message export\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(": " + prefix + "QP Warning: two\r\n"), std::string::npos);
    EXPECT_EQ(text.find("UUID:END"), std::string::npos);
    EXPECT_NE(text.find(": QP Error: broken\r\n"), std::string::npos) << "prefix ends with the item";
}

TEST_F(JobLogTest, HtmlLogEscapesAndColours) {
    startHtmlLog(currentJob().log);
    com_Log("a <b> & \"c\"");
    com_Log("QP Error: x<y");
    com_Log("QP Warning: w");
    // An HTML log starts with a META line that names the character set, with no mark bytes before
    // it. Message text is escaped before the markup goes round it, and the FONT element closes
    // before the line's BR.
    EXPECT_EQ(log(), "<META http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n<HTML>\r\n"
                     "3/5/2024 09:07:03:045: a &lt;b&gt; &amp; &quot;c&quot;<BR>\r\n"
                     "<FONT COLOR=\"RED\">3/5/2024 09:07:03:045: QP Error: x&lt;y</FONT><BR>\r\n"
                     "<FONT COLOR=\"GOLDENROD\">3/5/2024 09:07:03:045: QP Warning: w</FONT><BR>\r\n");
}

TEST_F(JobLogTest, LoggingOffStillCountsAndNoDebugDropsOnlyDebugFormats) {
    currentJob().log.settings.enabled = false;
    com_Log("QP Error: counted");
    EXPECT_EQ(currentJob().log.fatalFlags, 1);
    EXPECT_EQ(log(), "");

    currentJob().log.settings.enabled = true;
    currentJob().log.settings.html = false;
    currentJob().log.settings.noDebug = true;
    com_Log("debug: dropped %d", 1);
    // Given to com_Log this text would be dropped, since noDebug looks at how the format starts.
    // com_Logit takes no format, so the line is kept. "debug2:" below is kept too, because the
    // colon does not follow "debug" directly.
    com_Logit("debug: kept, its format is %s");
    com_Log("debug2: kept");
    std::string text = log();
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_NE(text.find("debug: kept"), std::string::npos);
    EXPECT_NE(text.find("debug2: kept"), std::string::npos);
}

TEST_F(JobLogTest, OverlongLinesAreCut) {
    currentJob().log.settings.html = false;
    std::string big(40000, 'x');
    com_Log("%s", big.c_str());
    std::string text = log();
    // 3 bytes of mark, the cut line and 2 bytes of line end. The time stamp counts towards
    // kMaxLogLine; the mark and the line end do not.
    EXPECT_EQ(text.size(), 3 + kMaxLogLine + 2);
    EXPECT_EQ(text.substr(text.size() - 3), "x\r\n");
}

// A cut line never ends inside a UTF-8 sequence: "\xC3\xA9" straddling
// the limit goes whole.
TEST_F(JobLogTest, CutsKeepUtf8SequencesWhole) {
    currentJob().log.settings.html = false;
    currentJob().log.settings.summary = true;
    std::string reportPath = dir_.file("job5.dat");
    currentJob().log.report = std::fopen(reportPath.c_str(), "wb");
    currentJob().log.reportOn = true;
    const std::string stamp = "3/5/2024 09:07:03:045: ";
    // Puts limit - 1 letters before the two-byte character, so its first byte is the last one that
    // would fit and its second is one too many. Dropping the pair leaves limit - 1 bytes.
    auto straddling = [](std::size_t limit) { return std::string(limit - 1, 'x') + "\xC3\xA9tail"; };

    // The stamp uses up part of the log's limit, so the text is made shorter by its length.
    // Summary and report lines have no stamp and get the full limit.
    com_Log("%s", straddling(kMaxLogLine - stamp.size()).c_str());
    com_SLog("%s", straddling(kMaxSummaryLine).c_str());
    com_XMLRpt("%s", straddling(kMaxReportLine).c_str());
    // The report has to be closed before it is read back, as stdio may still hold the line in its
    // buffer.
    closeReport(currentJob().log);

    EXPECT_EQ(log(), "\xEF\xBB\xBF" + stamp + std::string(kMaxLogLine - stamp.size() - 1, 'x') + "\r\n");
    EXPECT_EQ(readFile(summaryLogPath(currentJob().log)), std::string(kMaxSummaryLine - 1, 'x') + "\r\n");
    EXPECT_EQ(readFile(reportPath), std::string(kMaxReportLine - 1, 'x') + "\r\n");
}

TEST_F(JobLogTest, SummaryAndReport) {
    com_SLog("not written while off");
    currentJob().log.settings.summary = true;
    com_SLog("total %d", 7);
    // com_Logit reaches the summary log as well as the job log, while com_SLog is tested here for
    // the summary only.
    com_Logit("both");
    EXPECT_EQ(readFile(summaryLogPath(currentJob().log)), "total 7\r\nboth\r\n");

    std::string reportPath = dir_.file("job5.dat");
    currentJob().log.report = std::fopen(reportPath.c_str(), "wb");
    // Braces mean nothing to a printf format, so both pairs appear in the output as they stand.
    com_XMLRpt("Folder: %s{{%d,%d,%d,%d,%d}}", "Inbox", 3, 0, 1, 4, 0);
    closeReport(currentJob().log);
    // Writing after closeReport must do no harm: the line is dropped and the file keeps its single
    // line.
    com_XMLRpt("after close");
    EXPECT_EQ(readFile(reportPath), "Folder: Inbox{{3,0,1,4,0}}\r\n");
}

} // namespace
} // namespace qp::engine
