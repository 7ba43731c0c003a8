// How a job ends when it cannot do all its work, run through qpcmd as the
// agent starts it with message files (source "EML") and Transport Files
// (source and target "TF"): a target file system that fills up, a work
// folder that cannot take a file, a work folder that holds files of its
// own, a Transport File that is not a regular file, a job that does not
// run, a Transport File split past /MAXTRF, a Database text with a secret
// in it, and a switch that nothing reads. Each run's standard error, exit code, result file, status
// file and job log are checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern char **environ;

namespace qp::test {
namespace {

namespace fs = std::filesystem;

// A body of `size` letters that does not compress (a fixed sequence, the
// same on every run), so that each item takes about that much room.
std::string incompressibleText(std::size_t size, unsigned seed) {
    std::string text;
    unsigned state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % 26);
        if (i % 76 == 75)
            text += "\r\n";
    }
    return text;
}

std::string messageFile(const std::string &subject, std::size_t bodySize, unsigned seed) {
    return "From: Ann Lee <ann@example.org>\r\nTo: Bob Roe <bob@example.org>\r\nSubject: " + subject +
           "\r\nDate: Tue, 12 Mar 2024 09:00:00 +0000\r\nMIME-Version: 1.0\r\n\r\n" +
           incompressibleText(bodySize, seed) + "\r\n";
}

// One job's folders: a mailbox of message files, the work folder, the job
// control file and, beside them, the job folder with its log, status and
// result.
class MessageJob {
public:
    MessageJob() { fs::create_directories(work()); }

    std::string mailbox() const { return dir_.file("mailbox/"); }
    std::string work() const { return dir_.file("work/"); }
    std::string path(const std::string &name) const { return dir_.file(name); }
    std::string jobFile() const { return dir_.file("job3.qpd"); }
    std::string log() const { return dir_.file("job3/qplog-3.txt"); } // /LTEXT
    std::string statusFile() const { return dir_.file("job3/3.status"); }
    std::string resultFile() const { return dir_.file("job3/3.result"); }
    std::string reportFile() const { return dir_.file("job3/3.dat"); }

    // `count` message files of about `bodySize` bytes each in the folder.
    void addMessages(const std::string &folder, int count, std::size_t bodySize) const {
        fs::create_directories(mailbox() + folder);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%03d.eml", i);
            writeFile(mailbox() + folder + "/" + name,
                      messageFile("Message " + std::to_string(i), bodySize, static_cast<unsigned>(i)));
        }
    }

    // The job control file for email from one side to the other; a "TF"
    // side takes the password `secret`.
    void writeJob(const std::string &switches, const std::string &fromTag, const std::string &fromDatabase,
                  const std::string &toTag, const std::string &toDatabase,
                  const std::string &secret = "transport-pass") const {
        auto side = [&](const char *name, const std::string &tag, const std::string &database) {
            return std::string("[") + name + "]\n" + tag + "\n" + database + "\nann\n" + (tag == "TF" ? secret : "") +
                   "\n\n0\n";
        };
        writeFile(jobFile(), "[SwitchData]\n" + switches + "\n[Migrating]\n1 0 0 0\n" +
                                 side("EmailFrom", fromTag, fromDatabase) + side("EmailTo", toTag, toDatabase) +
                                 "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    }

    // qpcmd's command line for the job, with `extra` arguments.
    std::vector<std::string> command(const std::vector<std::string> &extra = {}) const {
        std::vector<std::string> argv = {binDir() + "/qpcmd", "/F", jobFile(), "/JOBNO", "3", "/D", work()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    std::map<std::string, std::string> environment() const {
        return {{"QP_DATA_DIR", dir_.file("data")}, {"HOME", dir_.file("home")}};
    }

    CommandResult run(const std::vector<std::string> &extra = {}) const {
        return runCommand(command(extra), "", environment());
    }

    // Runs the job with a file system of `size` bytes mounted on `folder`
    // (made when missing) in a mount name space of its own; nothing when the
    // machine allows no such name space.
    // With `fill`, a file "filler" takes all its room before the job starts.
    std::optional<CommandResult> runWithSmallFileSystem(const std::string &folder, const std::string &size,
                                                        const std::vector<std::string> &extra = {},
                                                        bool fill = false) const {
        fs::create_directories(folder);
        const std::string mountThenRun = "mount -t tmpfs -o size=" + size + " qp-test \"$0\" && " +
                                         (fill ? "{ cat /dev/zero >\"$0/filler\" 2>/dev/null; true; } && " : "") +
                                         "exec \"$@\"";
        CommandResult probe = runCommand({"unshare", "-rm", "sh", "-c", mountThenRun, folder, "true"});
        if (probe.exitCode != 0)
            return std::nullopt;
        std::vector<std::string> argv = {"unshare", "-rm", "sh", "-c", mountThenRun, folder};
        for (const std::string &argument : command(extra))
            argv.push_back(argument);
        return runCommand(argv, "", environment());
    }

    std::vector<std::string> logLines() const { return readLogLines(log()); }
    std::vector<std::map<std::string, std::string>> statusRecords() const { return readStatusRecords(statusFile()); }

private:
    TempDir dir_;
};

bool hasLineWith(const std::vector<std::string> &lines, const std::string &part) {
    for (const std::string &line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// The line of qpcmd's standard error that reports the job's end.
std::string resultLine(const CommandResult &run) {
    std::size_t at = run.errors.rfind("qpcmd: job ");
    if (at == std::string::npos)
        return "";
    std::size_t end = run.errors.find('\n', at);
    return run.errors.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A Transport File target on a file system that fills up after some of the
// folder's items: the job fails and says it ended early, why (the file and
// the system's reason) and how many items it never read; the exit code, the
// result file and the last status record all say "failed".
TEST(EarlyJobEnd, FullTargetFileSystemEndsTheJobEarlyAndSaysSo) {
    MessageJob job;
    job.addMessages("Inbox", 30, 6000);
    const std::string target = job.path("full/");
    job.writeJob("/LTEXT", "EML", job.mailbox(), "TF", target + "archive.trf");
    std::optional<CommandResult> run = job.runWithSmallFileSystem(target, "64k");
    if (!run)
        GTEST_SKIP() << "no mount name space on this machine; skipping";

    const std::string line = resultLine(*run);
    EXPECT_NE(line.find("job 3 ended early ("), std::string::npos) << run->errors;
    EXPECT_NE(line.find("cannot write " + target + "archive.trf: No space left on device"), std::string::npos) << line;
    EXPECT_EQ(line.find("completed"), std::string::npos) << line;
    // Every item is counted once: written, failed or never tried.
    int items = -1, failed = -1, notTried = -1;
    const std::size_t counts = line.find("): ");
    ASSERT_NE(counts, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + counts, "): 0 folders, %d items, %d failed items, %d items not tried", &items,
                          &failed, &notTried),
              3)
        << line;
    EXPECT_GT(items, 0) << line;
    EXPECT_EQ(failed, 1) << line;
    EXPECT_EQ(items + failed + notTried, 30) << line;

    EXPECT_EQ(run->exitCode, 1) << run->errors;
    EXPECT_EQ(readFile(job.resultFile()), "Completed=1\n");
    const auto records = job.statusRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().at("CompletionCode"), "1");
    EXPECT_TRUE(hasLineWith(job.logLines(), "QP Error: the job ended early in folder Inbox: ")) << run->errors;
}

// A message-file target on a file system that fills up: the first item
// that finds no room stops the job there, with the file and the system's
// reason, rather than failing every later item one by one. The source is
// a Transport File, whose reader goes on after the writer's "stop" answer
// of its own accord: the runner ends the folder.
TEST(EarlyJobEnd, FullMessageFileTargetEndsTheJobAtTheFirstItemItCannotWrite) {
    MessageJob job;
    job.addMessages("Inbox", 30, 6000);
    const std::string archive = job.path("archive.trf");
    job.writeJob("/LTEXT", "EML", job.mailbox(), "TF", archive);
    ASSERT_EQ(job.run().exitCode, 2);

    const std::string target = job.path("full/");
    job.writeJob("/LTEXT", "TF", archive, "EML", target);
    std::optional<CommandResult> run = job.runWithSmallFileSystem(target, "64k");
    if (!run)
        GTEST_SKIP() << "no mount name space on this machine; skipping";

    const std::string line = resultLine(*run);
    EXPECT_NE(line.find("job 3 ended early (cannot write " + target), std::string::npos) << run->errors;
    EXPECT_NE(line.find(": No space left on device): "), std::string::npos) << line;
    int items = -1, failed = -1, notTried = -1;
    const std::size_t counts = line.find("): ");
    ASSERT_NE(counts, std::string::npos) << line;
    ASSERT_EQ(std::sscanf(line.c_str() + counts, "): 0 folders, %d items, %d failed items, %d items not tried", &items,
                          &failed, &notTried),
              3)
        << line;
    EXPECT_GT(items, 0) << line;
    EXPECT_EQ(failed, 1) << line;
    EXPECT_EQ(items + failed + notTried, 30) << line;
    EXPECT_EQ(run->exitCode, 1) << run->errors;
    EXPECT_EQ(readFile(job.resultFile()), "Completed=1\n");
    const auto records = job.statusRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().at("CompletionCode"), "1");
    int cannotWrite = 0;
    for (const std::string &logLine : job.logLines())
        if (logLine.find("cannot write " + target) != std::string::npos && logLine.rfind("QP Error: cannot", 0) == 0)
            ++cannotWrite;
    EXPECT_EQ(cannotWrite, 1) << "the item that found no room, and no later one";
    EXPECT_TRUE(hasLineWith(job.logLines(), "QP Error: the job ended early in folder Inbox: ")) << run->errors;
}

// A work folder (/D) with no room left: the first item whose part file
// cannot be written is reported with the file and the system's reason, and
// the job ends there, since no later item could be read either.
TEST(EarlyJobEnd, FullWorkFolderEndsTheJobAtTheFirstItem) {
    MessageJob job;
    job.addMessages("Inbox", 12, 3000);
    job.writeJob("/LTEXT", "EML", job.mailbox(), "TF", job.path("archive.trf"));
    std::optional<CommandResult> run = job.runWithSmallFileSystem(job.work(), "64k", {}, true);
    if (!run)
        GTEST_SKIP() << "no mount name space on this machine; skipping";

    EXPECT_TRUE(hasLineWith(job.logLines(), "PRT00000.TMP: No space left on device")) << run->errors;
    const std::string line = resultLine(*run);
    EXPECT_NE(line.find("job 3 ended early (the work folder " + job.work() + " cannot take a file: cannot "),
              std::string::npos)
        << run->errors;
    EXPECT_NE(line.find(": No space left on device): 0 folders, 0 items, 1 failed items, 11 items not tried"),
              std::string::npos)
        << line;
    EXPECT_EQ(run->exitCode, 1) << run->errors;
    EXPECT_EQ(readFile(job.resultFile()), "Completed=1\n");
}

// The job's work files never meet the files of the folder named with /D:
// a "job3.dat" and a "PRT00000.TMP" that stood there stay as they were,
// and the job leaves nothing else behind; under /V its own work folder
// stays, beside them, with the report data in it.
TEST(EarlyJobEnd, WorkFilesNeverTouchTheFilesOfTheTempFolder) {
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "/V" : "plain");
        MessageJob job;
        job.addMessages("Inbox", 3, 500);
        writeFile(job.work() + "job3.dat", "the user's own data\n");
        writeFile(job.work() + "PRT00000.TMP", "the user's own part\n");
        job.writeJob("/LTEXT", "EML", job.mailbox(), "TF", job.path("archive.trf"));
        CommandResult run = job.run(verbose ? std::vector<std::string>{"/V"} : std::vector<std::string>{});
        EXPECT_EQ(run.exitCode, 2) << run.errors;
        EXPECT_NE(resultLine(run).find("job 3 completed: 1 folders, 3 items, 0 failed items;"), std::string::npos)
            << run.errors;
        EXPECT_EQ(readFile(job.work() + "job3.dat"), "the user's own data\n");
        EXPECT_EQ(readFile(job.work() + "PRT00000.TMP"), "the user's own part\n");
        std::vector<std::string> others;
        for (const auto &entry : fs::directory_iterator(job.work())) {
            const std::string name = entry.path().filename().string();
            if (name != "job3.dat" && name != "PRT00000.TMP")
                others.push_back(name);
        }
        if (!verbose) {
            EXPECT_TRUE(others.empty()) << others.front();
        } else {
            ASSERT_EQ(others.size(), 1u);
            EXPECT_EQ(others[0].rfind("qpcmd-job3-", 0), 0u) << others[0];
            EXPECT_TRUE(fs::exists(job.work() + others[0] + "/job3.dat"));
        }
        EXPECT_NE(readFile(job.reportFile()), "the user's own data\n");
    }
}

// A qpcmd run started in the background, with standard output and error
// thrown away; killed (SIGKILL) when the object goes.
class BackgroundRun {
public:
    BackgroundRun(const std::vector<std::string> &argv, const std::map<std::string, std::string> &environment) {
        std::vector<std::string> variables;
        for (char **e = environ; *e; ++e) {
            const std::string variable = *e;
            if (!environment.count(variable.substr(0, variable.find('='))))
                variables.push_back(variable);
        }
        for (const auto &[name, value] : environment)
            variables.push_back(name + "=" + value);
        std::vector<char *> args, env;
        for (const std::string &argument : argv)
            args.push_back(const_cast<char *>(argument.c_str()));
        args.push_back(nullptr);
        for (const std::string &variable : variables)
            env.push_back(const_cast<char *>(variable.c_str()));
        env.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundRun() { kill(); }
    bool started() const { return pid_ > 0; }
    void kill() {
        if (pid_ <= 0)
            return;
        (void)::kill(pid_, SIGKILL);
        int status = 0;
        (void)::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The work folder of job `number` in `folder` once its run has claimed it
// (its lock file is there); "" when none appears within a minute.
std::string claimedWorkFolder(const std::string &folder, int number) {
    const std::string prefix = "qpcmd-job" + std::to_string(number) + "-";
    for (int tries = 0; tries < 600; ++tries) {
        for (const auto &entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(prefix, 0) == 0 && fs::exists(entry.path() / "owner.lock"))
                return entry.path().string() + "/";
        }
        ::usleep(100000);
    }
    return "";
}

// The work folder of a run that was killed stays in /D until the next run
// starts, which removes it and says so; the folder of a run that is still
// running, beside it, stays untouched.
TEST(EarlyJobEnd, WorkFolderOfAKilledRunGoesWithTheNextRunOnly) {
    MessageJob job;
    job.addMessages("Inbox", 1, 100);
    job.writeJob("/LTEXT /FAKESTALL", "EML", job.mailbox(), "TF", job.path("stalled.trf"));
    fs::copy_file(job.jobFile(), job.path("running.qpd"));
    fs::copy_file(job.jobFile(), job.path("killed.qpd"));
    auto stalledRun = [&](const std::string &file, const std::string &number) {
        return std::vector<std::string>{binDir() + "/qpcmd", "/F", job.path(file), "/JOBNO", number, "/D", job.work()};
    };
    BackgroundRun running(stalledRun("running.qpd", "7"), job.environment());
    BackgroundRun killed(stalledRun("killed.qpd", "8"), job.environment());
    ASSERT_TRUE(running.started() && killed.started());
    const std::string runningFolder = claimedWorkFolder(job.work(), 7);
    const std::string killedFolder = claimedWorkFolder(job.work(), 8);
    ASSERT_NE(runningFolder, "");
    ASSERT_NE(killedFolder, "");
    killed.kill();
    ASSERT_TRUE(fs::exists(killedFolder)) << "a killed run cannot clean up";

    job.writeJob("/LTEXT", "EML", job.mailbox(), "TF", job.path("archive.trf"));
    CommandResult next = job.run();
    EXPECT_EQ(next.exitCode, 2) << next.errors;
    EXPECT_FALSE(fs::exists(killedFolder));
    EXPECT_TRUE(fs::exists(runningFolder + "owner.lock")) << "the running job's folder stays";
    EXPECT_TRUE(hasLineWith(job.logLines(), "QP Info: removed " + killedFolder + ", the work folder of a job that "))
        << next.errors;
    EXPECT_FALSE(hasLineWith(job.logLines(), "QP Info: removed " + runningFolder));

    running.kill();
    job.writeJob("/LTEXT", "EML", job.mailbox(), "TF", job.path("archive2.trf"));
    CommandResult after = job.run();
    EXPECT_EQ(after.exitCode, 2) << after.errors;
    EXPECT_FALSE(fs::exists(runningFolder)) << "gone once its run is";
}

// A named pipe given as the Transport File, as the source or the target, is
// refused at logon as not a regular file, and nothing waits for a writer or
// reader at its other end (the run is ended after a minute if it does).
TEST(EarlyJobEnd, NamedPipeAsTransportFileIsRefusedAtLogon) {
    for (bool asTarget : {true, false}) {
        SCOPED_TRACE(asTarget ? "target" : "source");
        MessageJob job;
        job.addMessages("Inbox", 1, 100);
        const std::string pipe = job.path("pipe.trf");
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        fs::create_directories(job.path("out"));
        if (asTarget)
            job.writeJob("/LTEXT", "EML", job.mailbox(), "TF", pipe);
        else
            job.writeJob("/LTEXT", "TF", pipe, "EML", job.path("out/"));
        std::vector<std::string> argv = {"timeout", "60"};
        for (const std::string &argument : job.command())
            argv.push_back(argument);
        CommandResult run = runCommand(argv, "", job.environment());
        EXPECT_EQ(run.exitCode, asTarget ? 4 : 3) << run.errors;
        EXPECT_TRUE(hasLineWith(job.logLines(), "QP Error: " + pipe + " is not a regular file")) << run.errors;
        EXPECT_EQ(readFile(job.resultFile()), asTarget ? "Completed=3\n" : "Completed=2\n");
        struct stat status {};
        ASSERT_EQ(::stat(pipe.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the pipe is left as it was";
    }
}

// A Transport File split past /MAXTRF: the writing job's result line names
// every file it went on in; a job that reads the first file warns once per
// continuation that its items are there, not in the file it reads.
TEST(EarlyJobEnd, SplitTransportFileNamesItsContinuations) {
    MessageJob job;
    job.addMessages("Inbox", 22, 3000);
    const std::string first = job.path("archive.trf");
    job.writeJob("/LTEXT /MAXTRF 20000", "EML", job.mailbox(), "TF", first);
    CommandResult written = job.run();
    EXPECT_EQ(written.exitCode, 2) << written.errors;
    std::vector<std::string> continuations;
    for (int n = 2; fs::exists(job.path("archive-" + std::to_string(n) + ".trf")); ++n)
        continuations.push_back(job.path("archive-" + std::to_string(n) + ".trf"));
    ASSERT_GE(continuations.size(), 2u);
    std::string named;
    for (const std::string &file : continuations)
        named += (named.empty() ? "; output continued in " : ", ") + file;
    EXPECT_NE(resultLine(written).find("job 3 completed: 1 folders, 22 items, 0 failed items" + named + "; log: "),
              std::string::npos)
        << written.errors;

    fs::create_directories(job.path("out"));
    job.writeJob("/LTEXT", "TF", first, "EML", job.path("out/"));
    CommandResult read = job.run();
    EXPECT_EQ(read.exitCode, 2) << read.errors;
    int warnings = 0;
    for (const std::string &line : job.logLines())
        if (line.rfind("QP Warning: ", 0) == 0 &&
            line.find(" continues " + first + " past its size limit") != std::string::npos)
            ++warnings;
    EXPECT_EQ(warnings, static_cast<int>(continuations.size()));
    for (const std::string &file : continuations)
        EXPECT_TRUE(hasLineWith(job.logLines(), "QP Warning: " + file + " continues " + first)) << file;
}

// Every file under `folder` (recursively) whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::string &folder, const std::string &text) {
    std::vector<std::string> found;
    std::error_code error;
    if (!fs::exists(folder, error))
        return found;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && readFile(entry.path().string()).find(text) != std::string::npos)
            found.push_back(entry.path().string());
    return found;
}

// A Database text of the "URL|user|password" form carries a secret: the
// job's log, status records, result, report data, work files and standard
// error never show it, for a side that logs on (a Transport File target
// whose name holds the form) and for one that is refused ("Invalid database
// or directory").
TEST(EarlyJobEnd, SecretOfTheDatabaseTextIsNeverShown) {
    const std::string secret = "Zq7-unique-Secret";
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused source" : "target logged on");
        MessageJob job;
        job.addMessages("Inbox", 1, 200);
        if (refused)
            job.writeJob("/LTEXT", "EML", job.path("none|ann|" + secret + "/"), "TF", job.path("archive.trf"));
        else
            job.writeJob("/LTEXT", "EML", job.mailbox(), "TF", job.path("out|ann|" + secret + ".trf"));
        CommandResult run = job.run({"/IP", "host"});
        EXPECT_EQ(run.errors.find(secret), std::string::npos) << run.errors;
        EXPECT_EQ(run.output.find(secret), std::string::npos) << run.output;
        for (const std::string &folder : {job.path("job3/"), job.work(), job.path("data/")})
            EXPECT_EQ(filesHolding(folder, secret), std::vector<std::string>{}) << folder;
        if (refused) {
            EXPECT_TRUE(hasLineWith(job.logLines(), "none|ann|*****")) << run.errors;
        } else {
            EXPECT_EQ(run.exitCode, 2) << run.errors;
            EXPECT_TRUE(fs::exists(job.path("out|ann|" + secret + ".trf"))) << "the file is written where it was named";
            EXPECT_NE(readFile(job.reportFile()).find("out|ann|*****"), std::string::npos);
        }
    }
}

// A switch nothing reads (a mistyped /DEDUP) is named once in the job log
// as ignored; the switches in use, and values that look like switches
// ("/cap" after /MAXDLIST), are not.
TEST(UnknownSwitch, IsNamedOnceInTheJobLog) {
    MessageJob job;
    job.addMessages("Inbox", 1, 100);
    job.writeJob("/LTEXT /DEDUPX /D86 /MAXDLIST /cap /dedupx\n/MAXTRF 20000 /NOINVENTORY", "EML", job.mailbox(), "TF",
                 job.path("archive.trf"));
    CommandResult run = job.run();
    EXPECT_EQ(run.exitCode, 2) << run.errors;
    std::vector<std::string> warnings;
    for (const std::string &line : job.logLines())
        if (line.find("unknown switch") != std::string::npos)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u) << run.errors;
    EXPECT_NE(warnings[0].find("QP Warning: unknown switch /DEDUPX ignored"), std::string::npos) << warnings[0];
}

} // namespace
} // namespace qp::test
