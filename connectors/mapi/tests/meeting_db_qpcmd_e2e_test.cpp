// qpcmd jobs with /D226 on an OUTLOOK source (a profile on a stand-in store)
// into the recording writer: the meeting duplicate database opens at the
// connector's logon and closes at its logoff inside the real runner, in
// file mode (two jobs of two mailboxes started together keep
// "MeetingDb.dat" whole) and through a file DSN to Debian's SQLite ODBC
// driver, loaded into the qpcmd process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/tests/exh_session_run.h"
#include "tests/support/test_support.h"

// The first test copies this into the environment it builds for the processes it spawns.
extern char **environ;

namespace qp::exh::test {
namespace {

using qp::test::readFile;
using qp::test::writeFile;

// Describes one qpcmd process: its job file, command line and environment. Each job has its own
// temporary folder for output, work files and log, while the world is only referenced, must
// outlive the job and may be shared by several.
struct QpcmdJob {
    QpcmdJob(MapiWorld &world, const std::string &profile, int number, const std::string &switches)
        : world_(world), number_(number) {
        std::filesystem::create_directories(dir.file("out"));
        std::filesystem::create_directories(dir.file("work"));
        // The profile name is the only thing that ties the job to its store. `switches` is placed
        // after /LTEXT on one line, separated by blanks.
        writeFile(jobFile(), "[SwitchData]\n/LTEXT " + switches + "\n[Migrating]\n0 1 0 0\n[ABFrom]\nOUTLOOK\n" +
                                 profile + "\n\n\n\n0\n[ABTo]\nCALDAV\n" + dir.file("out") +
                                 "\n\n\n\n0\n[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n");
    }
    std::string jobFile() const { return dir.file("job" + std::to_string(number_) + ".qpd"); }
    std::vector<std::string> argv() const {
        return {qp::test::binDir() + "/qpcmd", "/F", jobFile(),        "/JOBNO",
                std::to_string(number_),       "/D", dir.file("work/")};
    }
    // QP_DATA_DIR points at the world's data folder, so jobs made from one world share a single
    // "MeetingDb.dat" there.
    std::map<std::string, std::string> env() const {
        return {{"QP_DATA_DIR", world_.data.path()}, {"HOME", dir.file("home")}, {"TZ", "UTC0"}};
    }
    qp::test::CommandResult run() const { return qp::test::runCommand(argv(), "", env()); }
    // For job 11 this is job11/qplog-11.txt in the job's own folder, so the logs of two jobs never
    // mix.
    std::string log() const {
        const std::string n = std::to_string(number_);
        return readFile(dir.file("job" + n + "/qplog-" + n + ".txt"));
    }
    qp::test::TempDir dir;

private:
    MapiWorld &world_;
    int number_;
};

std::string identity(int n) {
    char text[80];
    std::snprintf(text, sizeof text, "040000008200e00074c5b7101a82e00800000000%032x", n);
    return text;
}

// One contact to migrate and a calendar without entries: the jobs have real work but no meeting to
// add, so the database must come out with exactly the records it had.
const char *kContacts =
    R"({"folders": [{"path": "Contacts", "messages": [{"props": {"0x001A001F": "IPM.Contact", "0x3A06001F": "Ann", "0x3001001F": "Ann"}}]}, {"path": "Calendar", "class": "IPF.Appointment"}]})";

// Two processes open, merge and save the same file at about the same time. A torn write, a lost
// record or one merged twice would change the seeded text.
TEST(QpexhMeetingDbQpcmd, TwoJobsStartedTogetherKeepTheSharedFileWhole) {
    MapiWorld world;
    world.profile("First", world.store("first.mst", kContacts));
    world.profile("Second", world.store("second.mst", kContacts));
    std::string seeded;
    for (int i = 0; i < 500; ++i)
        seeded += "hash-" + std::to_string(i) + ";" + identity(i) + "\n";
    const std::string path = world.data.file("MeetingDb.dat");
    writeFile(path, seeded);
    // Neither job names a DSN: /D226 ends the line in one and is followed by another switch in the
    // other. Both must end up in file mode.
    QpcmdJob first(world, "First", 11, "/D226"), second(world, "Second", 12, "/D226 /LTEXT");
    // Both started before either is waited for.
    std::vector<pid_t> pids;
    for (const QpcmdJob *job : {&first, &second}) {
        // The strings must stay alive until posix_spawn has been called, because `args` only holds
        // pointers into them. The list ends with a null pointer, as the call requires.
        std::vector<std::string> arguments = job->argv();
        std::vector<char *> args;
        for (std::string &a : arguments)
            args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<std::string> environment;
        for (char **e = environ; *e; ++e)
            environment.emplace_back(*e);
        for (const auto &[name, value] : job->env())
            environment.push_back(name + "=" + value);
        std::vector<char *> envp;
        for (std::string &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        // Returns as soon as the process is started, so the second job starts without waiting for
        // the first to end.
        ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    for (const QpcmdJob *job : {&first, &second}) {
        const std::string log = job->log();
        EXPECT_NE(log.find("Read 500 meeting records in " + path), std::string::npos) << log;
        // Each job holds the same 500 records as the file, so merging must add none; 1000 here
        // would mean that known hashes were appended again.
        EXPECT_NE(log.find("Saved 500 meeting records to " + path), std::string::npos) << log;
    }
    EXPECT_EQ(readFile(path), seeded);
}

// The table is made beforehand with sqlite3. The log lines prove that the connection was opened
// and closed inside the qpcmd process, and the absence of "MeetingDb.dat" that the file mode
// stayed out of it.
TEST(QpexhMeetingDbQpcmd, AFileDsnConnectsTheJobToTheSqliteDriver) {
    const std::string driver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
    if (!std::filesystem::exists(driver) || !std::filesystem::exists("/usr/bin/sqlite3"))
        GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) or sqlite3 is not installed";
    MapiWorld world;
    world.profile("First", world.store("first.mst", kContacts));
    qp::test::TempDir source;
    const std::string database = source.file("meetings.db"), dsn = source.file("meetings.dsn");
    ASSERT_EQ(
        qp::test::runCommand({"/usr/bin/sqlite3", database, "CREATE TABLE Meetings (HashId TEXT, Gid TEXT);"}).exitCode,
        0);
    writeFile(dsn, "[ODBC]\nDriver=" + driver + "\nDatabase=" + database + "\n");
    // The path after /D226 is the DSN, and the following /DEBUG is a switch of its own.
    QpcmdJob job(world, "First", 13, "/D226 " + dsn + " /DEBUG");
    const auto ran = job.run();
    const std::string log = job.log();
    EXPECT_NE(log.find("Connected to database name " + database), std::string::npos) << log << ran.errors;
    EXPECT_NE(log.find("at SQL Disconnect"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(world.data.file("MeetingDb.dat")));
}

} // namespace
} // namespace qp::exh::test
