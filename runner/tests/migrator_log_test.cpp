// Following the file-sync program's JSON log: lines handed on only when
// whole while the log grows, pieces of overlong lines, the same counts
// whether the log is read at once or one byte at a time, the folder limit,
// and the terminate request.
#include "runner/migrator_log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/job/engine_job.h"
#include "engine/log/job_log.h"
#include "runner/status_records.h"
#include "runner/tests/runner_test_environment.h"

namespace qp::runner {
namespace {

// Appends to the log file as the program would.
void append(const std::string &path, const std::string &text) {
    // Binary append keeps the bytes as given, so a "\r\n" reaches the reader unchanged. Closing
    // the file on each call flushes the text, so the next read of the log can see it.
    std::FILE *file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Takes lines until nextLine returns false, which means no line is ready yet, not that the log is
// finished: more can follow after another append. Each view is copied into a string, so the result
// does not depend on the reader's buffer.
std::vector<std::string> drain(MigratorLogFile &log) {
    std::vector<std::string> lines;
    std::string_view line;
    while (log.nextLine(line))
        lines.emplace_back(line);
    return lines;
}

TEST(MigratorLogFile, HandsOnOnlyWholeLinesWhileTheLogGrows) {
    qp::test::TempDir dir;
    std::string path = dir.file("rc.log");
    // One text for four cases: a line ended by "\r\n", an empty line, a plain line, and a tail
    // with no line end.
    std::string text = "{\"a\":1}\r\n\nsecond line\nlast without end";
    qp::test::writeFile(path, "");
    MigratorLogFile log;
    ASSERT_TRUE(log.open(path));
    std::vector<std::string> lines;
    // Draining after each single byte would expose a line handed on too early, such as "sec" for
    // "second line". The "\r" is dropped even though it arrives in an earlier read than its "\n".
    for (char c : text) {
        append(path, std::string(1, c));
        for (const std::string &line : drain(log))
            lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "", "second line"}));
    // Without a line end the tail could still be growing, so it is held back until the writer is
    // known to have ended. It is then given out once, and the second drain is empty.
    log.markWriterEnded();
    EXPECT_EQ(drain(log), (std::vector<std::string>{"last without end"}));
    EXPECT_TRUE(drain(log).empty());
}

TEST(MigratorLogFile, LongLinesComeInPieces) {
    qp::test::TempDir dir;
    std::string path = dir.file("rc.log");
    // The 250,000 bytes come out as 100,000, 100,000 and 50,000: two full pieces and the rest up
    // to the line end. The 100,000 "y" have no line end but fill a piece exactly, so they come out
    // without markWriterEnded.
    qp::test::writeFile(path, std::string(250'000, 'x') + "\nafter\n" + std::string(100'000, 'y'));
    MigratorLogFile log;
    ASSERT_TRUE(log.open(path));
    std::vector<std::string> lines = drain(log);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].size(), kMaxMigratorLogLine);
    EXPECT_EQ(lines[1].size(), kMaxMigratorLogLine);
    EXPECT_EQ(lines[2], std::string(50'000, 'x'));
    EXPECT_EQ(lines[3], "after");
    EXPECT_EQ(lines[4], std::string(100'000, 'y')) << "a full piece goes on without waiting for its end";
    EXPECT_FALSE(MigratorLogFile().open(dir.file("missing.log")));
}

class MigratorLogTest : public test::RunnerTest {
protected:
    // The base class is set up first because the paths below are built from its folder. The
    // warning text is lower case while countedLog writes "Rate Limit Exceeded", so the match has
    // to ignore case. The log starts as an empty file so that it can be opened before anything is
    // appended.
    void SetUp() override {
        test::RunnerTest::SetUp();
        engine::currentJob().log.settings.html = false;
        state().engineLoggingOn = true;
        state().statusPath = dir() + "12.status";
        state().terminateRequestPath = dir() + "12.terminated";
        state().switches.rcWarnings = "rate limit";
        log_ = dir() + "12_rc.log";
        qp::test::writeFile(log_, "");
    }
    // Empty log lines are left out, so the tests compare messages and not the spacing between
    // them.
    std::vector<std::string> loggedLines() const {
        std::vector<std::string> lines;
        for (const std::string &line : logLines())
            if (!line.empty())
                lines.push_back(line);
        return lines;
    }
    std::string log_;
};

// The arguments go into the JSON unescaped, so they must hold no quotes or backslashes. An empty
// object stands for an event without a file path.
std::string line(const char *level, const char *message, const char *object) {
    return std::string("{\"level\":\"") + level + "\",\"msg\":\"" + message + "\",\"object\":\"" + object +
           "\",\"time\":\"2024-03-05T14:07:03+00:00\"}\n";
}

// A log of every kind of counted line.
std::string countedLog() {
    // The order matters: folders are listed as first met, so "top.txt", which has no folder part,
    // puts "root" between "docs" and "forms". Levels and messages vary in case on purpose. The
    // stats line has "totalBytes" before "bytes", so a search for the bare word would find the
    // wrong number.
    return line("debug", "Need to transfer - File not in drive", "docs/a.txt") +
           line("info", "Copied (new)", "docs/a.txt") + line("INFO", "copied (replaced existing)", "docs/b.txt") +
           line("info", "Moved (server-side)", "top.txt") + line("debug", "No export formats found", "docs/form") +
           line("debug", "Ignoring unknown document type", "forms/x") +
           line("debug", "Destination mod time is within 1s of source", "old/y.txt") +
           line("error", "Failed to copy: Rate Limit Exceeded", "forms/z") +
           line("error", "Failed to add permission: x", "") + line("error", "Failed to copy: denied", "a/b") +
           line("info", "Copied", "") +
           "{\"level\":\"info\",\"msg\":\"s\",\"stats\":{\"totalBytes\":9,\"bytes\":5120}}\n";
}

struct Tallied {
    std::string name;
    int total, copied, skipped, upToDate;
    bool operator==(const Tallied &) const = default;
};

// Keeps the tally's own order, so comparing the rows also checks the order in which folders were
// first met.
std::vector<Tallied> talliesOf(const FolderTally &tally) {
    std::vector<Tallied> rows;
    for (const FolderTallyEntry &e : tally.entries())
        rows.push_back({e.name, e.total, e.copied, e.skipped, e.upToDate});
    return rows;
}

// Found by GoogleTest through the argument's type; a failed comparison then shows rows such as
// docs{3,2,1,0} instead of raw bytes.
void PrintTo(const Tallied &t, std::ostream *out) {
    *out << t.name << "{" << t.total << "," << t.copied << "," << t.skipped << "," << t.upToDate << "}";
}

// The same log read at once and one byte at a time gives the same counts,
// log lines and status records.
TEST_F(MigratorLogTest, SameCountsWhateverTheReadsSee) {
    const std::string text = countedLog();
    struct Outcome {
        std::vector<Tallied> tallies;
        int transferred, toTransfer, allowed;
        std::int64_t kilobytes;
        bool unexpected;
        std::vector<std::string> lines;
        std::vector<std::map<std::string, std::string>> records;
    };
    // Each run starts from cleared counters, status record, status file, job log and program log.
    // If one were left over, the second run would add to the first and the comparison would fail
    // for the wrong reason. The outcome holds copies, since the next run resets the state it was
    // read from.
    auto readIn = [&](std::size_t step) {
        state().fileMigrator = FileMigratorCounts{};
        resetStatusRecord(state().status.record);
        std::remove(state().statusPath.c_str());
        std::filesystem::remove(jobLogPath(engine::currentJob().log));
        qp::test::writeFile(log_, "");
        MigratorLogFile log;
        EXPECT_TRUE(log.open(log_));
        // With the step equal to the text's size the loop runs once; with step 1 it reads after
        // every byte. The text ends in a line end, so no line is left waiting.
        for (std::size_t at = 0; at < text.size(); at += step) {
            append(log_, text.substr(at, step));
            ReadMigratorLog(state(), log);
        }
        const FileMigratorCounts &c = state().fileMigrator;
        auto records = qp::test::readStatusRecords(state().statusPath);
        for (auto &record : records)
            record.erase("CpuPercent"); // the machine's load, whatever the log says
        return Outcome{talliesOf(c.folders), c.FilesTransferred, c.FilesToTransfer, c.AllowedErrors,
                       c.KBTransferred,      c.UnexpectedError,  loggedLines(),     records};
    };
    Outcome whole = readIn(text.size());
    Outcome bytes = readIn(1);

    EXPECT_EQ(
        whole.tallies,
        (std::vector<Tallied>{{"docs", 3, 2, 1, 0}, {"root", 2, 2, 0, 0}, {"forms", 1, 0, 2, 0}, {"old", 1, 0, 0, 1}}));
    // The four transferred are docs/a.txt, docs/b.txt, top.txt and the "Copied" event with no
    // object, which counts under "root".
    EXPECT_EQ(whole.transferred, 4);
    EXPECT_EQ(whole.toTransfer, 4);
    EXPECT_EQ(whole.allowed, 2);
    // 5120 bytes divided by 1024 give 5.
    EXPECT_EQ(whole.kilobytes, 5) << "the stats' \"bytes\", not \"totalBytes\"";
    EXPECT_TRUE(whole.unexpected);
    // The permission error leaves no line here, and the denied copy is reported as a warning
    // without making a folder entry "a".
    EXPECT_EQ(whole.lines, (std::vector<std::string>{
                               "QP Warning: ignoring error 'Failed to copy: Rate Limit Exceeded' for file forms/z",
                               "QP Warning: from RC: Failed to copy: denied"}));
    // Of the twelve log lines, the permission error, the denied copy and the stats write no
    // record, which leaves nine. The assertion also guards the call to back() below.
    ASSERT_EQ(whole.records.size(), 9u) << "one record per event that reached a folder";
    const auto &last = whole.records.back();
    EXPECT_EQ(last.at("FolderText"), "root");
    EXPECT_EQ(last.at("TotalFolders"), "4");
    EXPECT_EQ(last.at("FolderCount"), "4");
    EXPECT_EQ(last.at("MailboxMessageCount"), "4");
    EXPECT_EQ(last.at("MessageCount"), "4");
    // The sum over the folders: one skipped in "docs" and two in "forms". The duplicate count
    // below is the one file up to date in "old".
    EXPECT_EQ(last.at("SkippedCount"), "3");
    EXPECT_EQ(last.at("DuplicateCount"), "1");
    EXPECT_EQ(last.at("CompletionCode"), "8");
    EXPECT_EQ(last.at("ActionCode"), "5") << "[Migrating] does not enable drive files";

    EXPECT_EQ(bytes.tallies, whole.tallies);
    EXPECT_EQ(bytes.transferred, whole.transferred);
    EXPECT_EQ(bytes.toTransfer, whole.toTransfer);
    EXPECT_EQ(bytes.allowed, whole.allowed);
    EXPECT_EQ(bytes.kilobytes, whole.kilobytes);
    EXPECT_EQ(bytes.lines, whole.lines);
    EXPECT_EQ(bytes.records, whole.records);
}

// Beyond the tally's last folder, events still count but make no entry
// and write no record.
TEST_F(MigratorLogTest, FoldersBeyondTheLimitCountUntallied) {
    // Room for one folder: "a" takes it, so the three events for "b" find no entry, yet still
    // raise the totals and log the ignored error.
    state().fileMigrator.folders = FolderTally(1);
    // With drive files enabled the record's ActionCode is 4, where the test above gets 5 without
    // it.
    state().job.migrating.driveFiles = 1;
    qp::test::writeFile(log_, line("debug", "Need to transfer", "a/1") + line("debug", "Need to transfer", "b/1") +
                                  line("error", "rate limit", "b/2") + line("info", "Copied (new)", "b/1"));
    MigratorLogFile log;
    ASSERT_TRUE(log.open(log_));
    ReadMigratorLog(state(), log);
    const FileMigratorCounts &c = state().fileMigrator;
    EXPECT_EQ(talliesOf(c.folders), (std::vector<Tallied>{{"a", 1, 0, 0, 0}}));
    EXPECT_EQ(c.FilesToTransfer, 2);
    EXPECT_EQ(c.AllowedErrors, 1);
    EXPECT_EQ(c.FilesTransferred, 1);
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{"QP Warning: ignoring error 'rate limit' for file b/2"}));
    auto records = qp::test::readStatusRecords(state().statusPath);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("ActionCode"), "4");
}

// The terminate request is taken (and its file deleted) before any further
// line; a later read reads nothing more.
TEST_F(MigratorLogTest, TerminateRequestStopsTheReading) {
    qp::test::writeFile(log_, line("info", "Copied (new)", "a.txt"));
    MigratorLogFile log;
    ASSERT_TRUE(log.open(log_));
    ReadMigratorLog(state(), log);
    EXPECT_EQ(state().fileMigrator.FilesTransferred, 1);

    // The second line is already in the log when the request appears, so a count that stays at 1
    // shows that the request is looked for before the line is read.
    append(log_, line("info", "Copied (new)", "b.txt"));
    qp::test::writeFile(state().terminateRequestPath, "");
    ReadMigratorLog(state(), log);
    EXPECT_TRUE(state().fileMigrator.TerminateRequested);
    EXPECT_FALSE(std::filesystem::exists(state().terminateRequestPath));
    // The request file is gone by now, so the stop has to be remembered from the read before;
    // otherwise b.txt would be counted here.
    ReadMigratorLog(state(), log);
    EXPECT_EQ(state().fileMigrator.FilesTransferred, 1);
}

} // namespace
} // namespace qp::runner
