// A job stopped at any point and run again loses nothing and writes nothing
// twice. A mailbox of 300 .eml files in three folders (make_mailbox.py)
// goes through qpcmd into a Transport File (source "EML", target "TF") and
// out of one into message files (source "TF", target "EML"); in each
// direction qpcmd is killed once (SIGKILL, by the preloaded crash_points
// library, at an exact point: after the first item, in the middle of the
// first folder, between the first folder and the second, in the middle of
// writing an item of the second folder, and between an item written and its
// record) and the job is run again under
// /DEDUP. Every source message must then be read back exactly once, in
// Python's email package, by folder, Message-ID, subject and attachment
// SHA-1 (same_messages.py), and the Transport File must pass the
// independent checker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;

constexpr int kMessagesPerFolder = 100;
const std::string kPassword = "resume-password";

enum class Direction { IntoTransportFile, OutOfTransportFile };

struct KillCase {
    const char *label;
    Direction direction;
    std::string crashAt;      // QP_CRASH_AT for the stopped run
    int recorded;             // items recorded as migrated before it stopped
    std::string rerunLogText; // a line of the second run's log holds this ("" none)
};

void PrintTo(const KillCase &c, std::ostream *out) { *out << c.label; }

class ResumeJob {
public:
    ResumeJob() {
        CommandResult made = runCommand(
            {python3(), sourceDir() + "/tests/resume/make_mailbox.py", mailbox(), std::to_string(kMessagesPerFolder)});
        EXPECT_EQ(made.exitCode, 0) << made.errors;
        fs::create_directories(output());
        fs::create_directories(dir_.file("work"));
        fs::create_directories(dir_.file("jobs"));
    }

    std::string mailbox() const { return dir_.file("mailbox/"); }
    std::string output() const { return dir_.file("output/"); }
    std::string transportFile() const { return dir_.file("mailbox.trf"); }
    std::string log(int job) const {
        return dir_.file("job" + std::to_string(job) + "/qplog-" + std::to_string(job) + ".txt");
    }

    // Job 1 moves the mailbox into the Transport File, job 2 out of it into
    // message files; each with its own data folder (and duplicate store).
    void writeJobs(bool dedupOut) const {
        writeJob(1, "/LTEXT /DEDUP", "EML", mailbox(), "", "TF", transportFile(), kPassword);
        writeJob(2, dedupOut ? "/LTEXT /DEDUP" : "/LTEXT", "TF", transportFile(), kPassword, "EML", output(), "");
    }

    // Runs a job as the agent does (qpcmd removes the job control file it
    // ran, so each run gets a fresh copy); with `crashAt`, stopped there.
    CommandResult run(int job, const std::string &crashAt = "") const {
        if (crashAt.empty())
            return runPreloaded(job, "", {});
        return runPreloaded(job, QP_CRASH_POINTS_LIBRARY, {{"QP_CRASH_AT", crashAt}});
    }

    // Runs a job with `library` (when not "") loaded in front of
    // everything, and `extra` in its environment.
    CommandResult runPreloaded(int job, const std::string &library,
                               const std::map<std::string, std::string> &extra) const {
        const std::string name = "job" + std::to_string(job) + ".qpd";
        fs::copy_file(dir_.file("jobs/" + name), dir_.file(name), fs::copy_options::overwrite_existing);
        std::map<std::string, std::string> env = {{"QP_DATA_DIR", dir_.file("data" + std::to_string(job))},
                                                  {"HOME", dir_.file("home")}};
        env.insert(extra.begin(), extra.end());
        if (!library.empty()) {
            env["LD_PRELOAD"] = library;
            // A sanitized qpcmd accepts a library in front of its runtime.
            const char *asan = std::getenv("ASAN_OPTIONS");
            env["ASAN_OPTIONS"] = std::string(asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        }
        return runCommand(
            {binDir() + "/qpcmd", "/F", dir_.file(name), "/JOBNO", std::to_string(job), "/D", dir_.file("work/")}, "",
            env);
    }

private:
    void writeJob(int job, const std::string &switches, const std::string &fromTag, const std::string &from,
                  const std::string &fromPassword, const std::string &toTag, const std::string &to,
                  const std::string &toPassword) const {
        writeFile(dir_.file("jobs/job" + std::to_string(job) + ".qpd"),
                  "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n" + "[EmailFrom]\n" + fromTag + "\n" + from +
                      "\nann\n" + fromPassword + "\n\n0\n" + "[EmailTo]\n" + toTag + "\n" + to + "\nann\n" +
                      toPassword + "\n\n0\n" + "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    }

    TempDir dir_;
};

bool hasLineWith(const std::vector<std::string> &lines, const std::string &text) {
    for (const std::string &line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

class StoppedJob : public ::testing::TestWithParam<KillCase> {};

TEST_P(StoppedJob, RunAgainFindsEveryMessageOnce) {
    const KillCase &c = GetParam();
    ResumeJob job;
    const bool into = c.direction == Direction::IntoTransportFile;
    job.writeJobs(!into);
    const int stopped = into ? 1 : 2;
    if (!into) {
        ASSERT_EQ(job.run(1).exitCode, 2);
    }

    CommandResult killed = job.run(stopped, c.crashAt);
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    CommandResult again = job.run(stopped);
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors;
    const std::vector<std::string> log = readLogLines(job.log(stopped));
    EXPECT_TRUE(hasLineWith(log, "QP Info: Duplicates skipped (total): " + std::to_string(c.recorded)))
        << "the second run skips exactly what the first recorded";
    if (!c.rerunLogText.empty()) {
        EXPECT_TRUE(hasLineWith(log, c.rerunLogText)) << c.rerunLogText;
    }

    if (into) {
        CommandResult checked =
            runCommand({python3(), sourceDir() + "/connectors/trf/tests/check_trf.py", job.transportFile()}, kPassword);
        EXPECT_EQ(checked.exitCode, 0) << checked.errors;
        ASSERT_EQ(job.run(2).exitCode, 2);
    }
    CommandResult compared =
        runCommand({python3(), sourceDir() + "/tests/resume/same_messages.py", job.mailbox(), job.output()});
    EXPECT_EQ(compared.exitCode, 0) << compared.output << compared.errors;
    EXPECT_NE(compared.output.find("messages: 300 300"), std::string::npos) << compared.output;
}

const KillCase kKillCases[] = {
    {"IntoFileAfterFirstItem", Direction::IntoTransportFile, "after-close:1:md5.dat", 1, ""},
    {"IntoFileMidFolder", Direction::IntoTransportFile, "after-close:50:md5.dat", 50, ""},
    {"IntoFileBetweenFolders", Direction::IntoTransportFile, "after-close:100:md5.dat", 100, ""},
    {"IntoFileWhileWritingAnItem", Direction::IntoTransportFile, "torn-item:150:.trf", 149,
     "hold an item or folder record that an interrupted run did not finish; they are removed"},
    {"IntoFileBetweenAnItemAndItsRecord", Direction::IntoTransportFile, "before-close:150:md5.dat", 149,
     "was stored by an interrupted run and is not stored again"},
    {"OutOfFileAfterFirstItem", Direction::OutOfTransportFile, "after-close:1:md5.dat", 1, ""},
    {"OutOfFileMidFolder", Direction::OutOfTransportFile, "after-close:50:md5.dat", 50, ""},
    {"OutOfFileBetweenFolders", Direction::OutOfTransportFile, "after-close:100:md5.dat", 100, ""},
    {"OutOfFileWhileWritingAMessage", Direction::OutOfTransportFile, "before-close:150:.qp-partial-", 149,
     "a message file that an interrupted run left unfinished"},
    {"OutOfFileBetweenAMessageAndItsRecord", Direction::OutOfTransportFile, "after-rename:150:.EML", 149,
     "was written by an interrupted run and is not written again"},
};

INSTANTIATE_TEST_SUITE_P(Kills, StoppedJob, ::testing::ValuesIn(kKillCases),
                         [](const auto &info) { return std::string(info.param.label); });

// What a power loss keeps: the message files of job 2 are renamed into
// place without waiting for the disk and flushed together later, but never
// after the duplicate store recorded them, so a rerun after a power loss
// never skips an item whose file did not reach the disk. The trace
// (flush_trace.cpp) gives the order of renames, fsyncs, syncfs calls and
// records: at each record every file renamed before it, and its folder,
// was flushed after its rename. Without /DEDUP nothing is recorded per item, and every file
// is on disk by the end of the job all the same.
TEST(FlushOrder, MessageFilesReachTheDiskBeforeTheyAreRecorded) {
    for (const bool dedup : {true, false}) {
        SCOPED_TRACE(dedup ? "/DEDUP" : "no /DEDUP");
        ResumeJob job;
        job.writeJobs(dedup);
        ASSERT_EQ(job.run(1).exitCode, 2);
        const std::string trace = job.output() + "../flush-trace.txt";
        CommandResult traced = job.runPreloaded(2, QP_FLUSH_TRACE_LIBRARY, {{"QP_FLUSH_TRACE", trace}});
        ASSERT_EQ(traced.exitCode, 2) << traced.output << traced.errors;

        const std::string output = fs::canonical(job.output()).string() + "/";
        std::set<std::string> unflushedFiles, unflushedFolders;
        int renamed = 0, records = 0;
        std::string early; // the first record written too early
        std::ifstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t space = line.find(' ');
            const std::string event = line.substr(0, space), path = line.substr(space + 1);
            if (event == "rename") {
                const fs::path file = fs::path(path);
                // weakly: the job's own work folder is gone by now.
                const std::string folder = fs::weakly_canonical(file.parent_path()).string();
                if (folder.rfind(output, 0) != 0 && folder + "/" != output)
                    continue;
                ++renamed;
                unflushedFiles.insert(folder + "/" + file.filename().string());
                unflushedFolders.insert(folder);
            } else if (event == "fsync" && unflushedFolders.erase(path) != 0) {
                for (const std::string &file : unflushedFiles)
                    EXPECT_NE(fs::path(file).parent_path(), fs::path(path))
                        << "the folder was flushed before " << file << " in it";
            } else if (event == "fsync") {
                unflushedFiles.erase(path);
            } else if (event == "syncfs") {
                // The whole file system, which holds the whole test folder.
                unflushedFiles.clear();
                unflushedFolders.clear();
            } else if (event == "record") {
                ++records;
                if (early.empty() && !unflushedFiles.empty())
                    early = "record " + std::to_string(records) + " before " + *unflushedFiles.begin() + " was flushed";
                if (early.empty() && !unflushedFolders.empty())
                    early = "record " + std::to_string(records) + " before the folder " + *unflushedFolders.begin() +
                            " was flushed";
            }
        }
        EXPECT_EQ(early, "");
        EXPECT_EQ(renamed, 3 * kMessagesPerFolder);
        EXPECT_EQ(records, dedup ? 3 * kMessagesPerFolder : 0);
        EXPECT_TRUE(unflushedFiles.empty()) << *unflushedFiles.begin() << " never flushed";
        EXPECT_TRUE(unflushedFolders.empty()) << *unflushedFolders.begin() << " never flushed";
    }
}

} // namespace
} // namespace qp::test
