// The small services around the job log: binary dumps, the time-stamp line,
// opening a log in the system's opener, the help request and the pauses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "engine/job/engine_job.h"
#include "engine/log/log_dump.h"
#include "engine/tests/engine_test_environment.h"
#include "qp/com_log.h"

namespace qp::engine {
namespace {

// Calls the exported log services and checks what they leave in the job log, on the fixture's
// fixed clock and in its own directory.
class LogServicesTest : public test::EngineTest {
protected:
    // The override replaces the base set-up, so it has to call it itself. HTML is then turned off,
    // so that logged lines can be compared without markup.
    void SetUp() override {
        test::EngineTest::SetUp();
        currentJob().log.settings.html = false;
    }
};

TEST_F(LogServicesTest, DumpLinesShowHexAndCharacters) {
    // The values sit at the edges of the printable range: blank and "~" are shown as themselves,
    // while 00, 7f, ff, CR and LF become dots. The second argument selects upper-case hex digits,
    // and blanks fill the line up to kDumpLineLength.
    const unsigned char bytes[16] = {'Q', 'P', 0, 0x7F, ' ', '~', 0xFF, 'a', 'b', 'c', '\r', '\n', '1', '2', '3', '%'};
    EXPECT_EQ(dumpLine(bytes, false),
              "51 50 00 7f 20 7e ff 61 62 63 0d 0a 31 32 33 25   QP.. ~.abc..123%             ");
    EXPECT_EQ(dumpLine(bytes, true), "51 50 00 7F 20 7E FF 61 62 63 0D 0A 31 32 33 25   QP.. ~.abc..123%             ");
    EXPECT_EQ(dumpLine(bytes, true).size(), kDumpLineLength);
}

TEST_F(LogServicesTest, HexDumpLeavesOutAShortLastGroup) {
    unsigned char data[32];
    for (int i = 0; i < 32; ++i)
        data[i] = static_cast<unsigned char>('A' + i % 26);
    // Only full groups of 16 bytes are dumped: 20 bytes give one line and lose the last 4, 15 give
    // none, 32 give two.
    struct Row {
        int length;
        std::size_t dumpLines;
    } rows[] = {{20, 1}, {15, 0}, {32, 2}, {0, 0}};
    for (const auto &row : rows) {
        // Each row starts with a new log file, otherwise the lines of the rows before would be
        // counted too.
        std::remove(jobLogPath(currentJob().log).c_str());
        com_HexDump("block", data, row.length);
        std::vector<std::string> lines = logLines();
        // "block:" and a line feed, the dump, then a line holding a line feed.
        ASSERT_EQ(lines.size(), row.dumpLines + 2) << row.length;
        EXPECT_EQ(lines.front(), "block:\n");
        EXPECT_EQ(lines.back(), "\n");
        if (row.dumpLines) {
            EXPECT_EQ(lines[1].substr(0, 6), "41 42 ");
        }
    }
}

TEST_F(LogServicesTest, LogBinDumpsEightLines) {
    unsigned char data[128] = {};
    data[0] = 0xAB;
    com_LogBin("record", data);
    std::vector<std::string> lines = logLines();
    // One heading and eight lines of 16 bytes. com_LogBin takes no length, so its caller has to
    // supply a record of at least 128 bytes.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "Data item: record\n");
    EXPECT_EQ(lines[1].substr(0, 6), "ab 00 ");
}

TEST_F(LogServicesTest, TimeStampHelpAndPauses) {
    com_TimeStamp("Checkpoint");
    com_HtmlHelp("/opt/qp/help.chm", 42);
    EXPECT_EQ(com_Pause(), 0);
    EXPECT_EQ(MyCharConvert(), 0);
    EXPECT_EQ(com_AddrCharConvert(), 0);
    com_OemToChar();
    std::vector<std::string> lines = logLines();
    // Only the time stamp and the help request write a line; the pause and the conversion calls
    // leave the log as it is.
    ASSERT_EQ(lines.size(), 2u);
    // Here the time follows the text and has no milliseconds, unlike the stamp in front of com_Log
    // lines.
    EXPECT_EQ(lines[0], "Checkpoint: 3/5/2024 09:07:03");
    EXPECT_EQ(lines[1], "Help topic: 42, file /opt/qp/help.chm");

    // The pause is measured on the test's own clock, which is why the difference can be compared
    // exactly.
    std::uint64_t before = clock_.monotonicMilliseconds();
    EXPECT_EQ(com_Real_Pause(250), 0);
    EXPECT_EQ(clock_.monotonicMilliseconds() - before, 250u);
}

TEST_F(LogServicesTest, DisplayLogRunsTheOpenerWithTheFile) {
    std::string record = dir_.file("opened.txt");
    std::string opener = dir_.file("opener.sh");
    // The script ends each argument with "|", which makes a name split at its blanks visible. It
    // writes to a temporary file and then renames it, so the polling below cannot read a
    // half-written record.
    qp::test::writeFile(opener, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + record + ".tmp\"\nmv \"" + record +
                                    ".tmp\" \"" + record + "\"\n");
    chmod(opener.c_str(), 0700);
    qp::test::ScopedEnv browser("QP_BROWSER", opener);

    std::string file = dir_.file("report with blanks; $(rm -rf x).html");
    EXPECT_EQ(com_DisplayLog(file.c_str()), 1);
    // The opener may still be running when com_DisplayLog returns, so the test polls for the
    // record, for about 5 seconds at most (500 times 10 ms).
    for (int i = 0; i < 500 && qp::test::readFile(record).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(qp::test::readFile(record), file + "|") << "the file name is one argument, never shell text";

    // Without this the second wait would end at once on the first call's record.
    std::remove(record.c_str());
    // An empty name stands for the current job log.
    EXPECT_EQ(com_DisplayLog(""), 1);
    for (int i = 0; i < 500 && qp::test::readFile(record).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(qp::test::readFile(record), jobLogPath(currentJob().log) + "|");
}

TEST_F(LogServicesTest, DisplayLogWithoutAnOpener) {
    {
        qp::test::ScopedEnv browser("QP_BROWSER", "");
        // The search path holds only the test's directory, where there is no opener to fall back
        // on. Both variables are restored when the block ends.
        qp::test::ScopedEnv path("PATH", dir_.path());
        EXPECT_EQ(com_DisplayLog("x.txt"), 0);
    }
    EXPECT_EQ(qp::test::readFile(jobLogPath(currentJob().log)), "") << "no opener: nothing is logged";

    // An opener that is configured but cannot be started also gives 0, but this time the failed
    // command line is logged as a warning.
    qp::test::ScopedEnv browser("QP_BROWSER", dir_.file("missing-browser"));
    EXPECT_EQ(com_DisplayLog("x.txt"), 0);
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "QP Warning: CreateProcessFailed: " + dir_.file("missing-browser") + " \"x.txt\"");
}

} // namespace
} // namespace qp::engine
