// The meeting duplicate database of /D226: "MeetingDb.dat" shared by the
// jobs of several mailboxes (read, looked up, added to, saved under its lock
// with what other jobs saved meanwhile, replaced whole), the ODBC mode
// against Debian's SQLite ODBC driver through a file DSN (looked at with
// sqlite3), and the calendar identities read at logon from stores that
// `mapisim import-pst` made of the shared PST fixtures, checked against
// libpff's Python binding.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "connectors/mapi/meeting_db.h"
#include "connectors/mapi/tests/exh_session_run.h"
#include "platform/file_lock.h"
#include "qp/com_checks.h"
#include "qp/com_job.h"
#include "tests/support/test_support.h"

namespace qp::exh::test {
namespace {

using qp::test::readFile;
using qp::test::writeFile;

// An engine job whose system folder is `systemDir` (which the jobs of one
// test share, as the jobs of several mailboxes on one host do).
class SharedFolderJob {
public:
    // com_Initialize takes writable, NUL-ended character buffers, so each string is copied into a
    // vector first. Both folder buffers are padded with NULs to 256 bytes. `parameters` goes
    // before "/LTEXT" with "^" between: "" gives "/LTEXT", "/DEBUG" gives "/DEBUG^/LTEXT".
    // `systemDir` must end with "/", since "work" is appended to it directly.
    SharedFolderJob(const std::string &systemDir, const std::string &parameters = "") : systemDir_(systemDir) {
        std::filesystem::create_directories(systemDir + "work");
        std::string text = parameters.empty() ? "/LTEXT" : parameters + "^/LTEXT";
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        std::vector<char> system(systemDir.begin(), systemDir.end()), work(system);
        system.push_back('\0');
        const std::string workText = systemDir + "work/";
        work.assign(workText.begin(), workText.end());
        work.push_back('\0');
        system.resize(256, '\0');
        work.resize(256, '\0');
        com_Initialize(system.data(), work.data(), buffer.data(), qp::test::binDir().c_str());
    }
    ~SharedFolderJob() { com_Terminate(); }
    // A copy would run com_Terminate a second time for one com_Initialize.
    SharedFolderJob(const SharedFolderJob &) = delete;
    SharedFolderJob &operator=(const SharedFolderJob &) = delete;

    // Lines of this job's log from line `from` on (the log is shared).
    std::vector<std::string> log() const { return qp::test::readLogLines(systemDir_ + "qplog.txt"); }
    // Matches a whole line exactly; linesStarting is for messages whose tail varies.
    bool logHas(const std::string &line) const {
        const auto lines = log();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> linesStarting(const std::string &prefix) const {
        std::vector<std::string> found;
        // rfind with position 0 tries the prefix at the start of the line only, so the same words
        // further along do not count. A wanted line that has gone missing shows up as an empty
        // result, not as an error.
        for (const std::string &line : log())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }
    std::string logText() const {
        std::string text;
        for (const std::string &line : log())
            text += line + "\n";
        return text;
    }

private:
    std::string systemDir_;
};

// A meeting identity as the appointment writer makes them (hexadecimal).
std::string identity(int n) {
    // The fixed part has 40 digits and the number is padded to 32, so the text is 72 characters
    // and its NUL still fits in 80. identity(10), for example, ends in "0a", and different numbers
    // give texts of equal length.
    char text[80];
    std::snprintf(text, sizeof text, "040000008200e00074c5b7101a82e00800000000%032x", n);
    return text;
}

// A connector state with /D226 (and `dsn` after it) that opened the
// database as its logon does; it has no calendar folder.
struct MeetingState {
    // An empty `dsn` selects the file mode, any other the ODBC mode. The struct has no destructor
    // of its own that saves, so a test must call CloseMeetingDb where it wants the records written
    // or the connection ended.
    explicit MeetingState(const std::string &dsn = "", bool debug = false) {
        state.switches.meetingDb = true;
        state.switches.d226 = dsn;
        state.switches.debug = debug;
        (void)OpenMeetingDb(state);
    }
    ExhState state;
};

// getline drops the "\n" and also returns a last line that has none, but it keeps a "\r". A test
// that compares these lines would therefore notice a carriage return left in the file.
std::vector<std::string> fileLines(const std::string &path) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Two jobs run one after the other on one system folder. The inner scopes matter: the first job is
// terminated before the second is initialized, so what the second finds can only have come through
// the file.
TEST(QpexhMeetingDbFile, FirstJobCreatesTheFileAndTheNextJobFindsItsMeetings) {
    qp::test::TempDir system;
    const std::string path = system.file("MeetingDb.dat");
    {
        SharedFolderJob job(system.path());
        MeetingState first;
        EXPECT_TRUE(job.logHas("Existing meeting database not found, creating new " + path)) << job.logText();
        EXPECT_FALSE(FindMeeting(first.state, "uid-1").has_value());
        EXPECT_EQ(AddMeetingRecord(first.state, "uid-1", identity(1)), 0);
        EXPECT_EQ(AddMeetingRecord(first.state, "4F2A", identity(2)), 0);
        EXPECT_EQ(FindMeeting(first.state, "uid-1"), identity(1)) << "found in the same job";
        CloseMeetingDb(first.state);
        EXPECT_TRUE(job.logHas("Saved 2 meeting records to " + path)) << job.logText();
    }
    // Records are written in the order they were added, one "hash;identity" line each.
    EXPECT_EQ(fileLines(path), (std::vector<std::string>{"uid-1;" + identity(1), "4F2A;" + identity(2)}));
    {
        SharedFolderJob job(system.path());
        MeetingState second;
        EXPECT_TRUE(job.logHas("Read 2 meeting records in " + path)) << job.logText();
        EXPECT_EQ(FindMeeting(second.state, "uid-1"), identity(1));
        EXPECT_EQ(FindMeeting(second.state, "4F2A"), identity(2));
        // A lookup that ignored case would treat two different UIDs as one meeting and report a
        // duplicate that is none.
        EXPECT_FALSE(FindMeeting(second.state, "UID-1").has_value()) << "hash ids are compared exactly";
        EXPECT_FALSE(FindMeeting(second.state, "4f2a").has_value());
        CloseMeetingDb(second.state);
    }
}

// The digest is taken while the record has no UID and is compared again after a 64-character UID
// was set. The test thus also pins that the digest does not change with the UID. 63 and 64
// characters are the two sides of the limit.
TEST(QpexhMeetingDbFile, HashIdIsTheUidUpTo63CharactersElseTheDigest) {
    qp::test::EngineJob job;
    MessageRecord record{};
    (void)record::setText(record.Fields.Title, "Planning");
    (void)record::setText(record.Fields.Location, "Room 4");
    char digest[HashTextSize] = "";
    (void)com_GetMeetingHash(&record, digest);
    ASSERT_EQ(std::string(digest).size(), 32u);
    EXPECT_EQ(MeetingHashId(record), digest) << "no UID";
    const std::string uid63(63, 'u');
    (void)record::setText(record.Fields.UID, uid63);
    EXPECT_EQ(MeetingHashId(record), uid63);
    (void)record::setText(record.Fields.UID, uid63 + "u");
    EXPECT_EQ(MeetingHashId(record), digest) << "a UID of 64 characters is no hash id";
}

// Numbers 0 to 9999 fill the table without a warning. The next record is the 10001st: it is
// refused with one warning, a lookup does not find it, and the save leaves it out, while the last
// record that fitted stays reachable.
TEST(QpexhMeetingDbFile, TheTableHoldsTenThousandRecordsAndWarnsForMore) {
    qp::test::TempDir system;
    SharedFolderJob job(system.path());
    MeetingState full;
    for (int i = 0; i < 10000; ++i)
        (void)AddMeetingRecord(full.state, "hash-" + std::to_string(i), identity(i));
    EXPECT_TRUE(job.linesStarting("QP Warning: meeting database is full!").empty());
    (void)AddMeetingRecord(full.state, "one-too-many", identity(10000));
    EXPECT_EQ(job.linesStarting("QP Warning: meeting database is full!").size(), 1u);
    EXPECT_FALSE(FindMeeting(full.state, "one-too-many").has_value());
    EXPECT_EQ(FindMeeting(full.state, "hash-9999"), identity(9999));
    CloseMeetingDb(full.state);
    EXPECT_TRUE(job.logHas("Saved 10000 meeting records to " + system.file("MeetingDb.dat")));
    EXPECT_EQ(fileLines(system.file("MeetingDb.dat")).size(), 10000u);
}

TEST(QpexhMeetingDbFile, RecordsKeptWholeAndRecordsTheFileCannotHoldRefused) {
    qp::test::TempDir system;
    // The longest hash id tried and a long identity: with the separator the line has 63 + 1 + 1024
    // = 1088 characters and must come back uncut.
    const std::string longHash(63, 'h'), longIdentity(1024, 'a');
    {
        SharedFolderJob job(system.path());
        MeetingState db;
        (void)AddMeetingRecord(db.state, longHash, longIdentity);
        // A ";" in a hash id would move the line's separator; a line end
        // would split the line.
        (void)AddMeetingRecord(db.state, "a;b", identity(1));
        (void)AddMeetingRecord(db.state, "line\nend", identity(2));
        (void)AddMeetingRecord(db.state, std::string(64, 'x'), identity(3));
        // One warning for each refused record: the ";" in the hash id, the line end in it, and a
        // hash id of 64 characters, one more than the 63 accepted above.
        EXPECT_EQ(job.linesStarting("QP Warning: meeting record not stored").size(), 3u) << job.logText();
        CloseMeetingDb(db.state);
    }
    SharedFolderJob job(system.path());
    MeetingState again;
    EXPECT_EQ(FindMeeting(again.state, longHash), longIdentity);
    EXPECT_TRUE(job.logHas("Read 1 meeting records in " + system.file("MeetingDb.dat"))) << job.logText();
    CloseMeetingDb(again.state);
}

// Both states open before either saves, so each holds only "old" and its own additions. A save
// that just wrote its own table would lose the other's record; the save therefore has to read the
// file again and add what is missing there.
TEST(QpexhMeetingDbFile, SaveKeepsWhatAnotherJobSavedMeanwhile) {
    qp::test::TempDir system;
    const std::string path = system.file("MeetingDb.dat");
    writeFile(path, "old;" + identity(1) + "\n");
    SharedFolderJob job(system.path());
    MeetingState first, second; // two mailboxes' jobs, both read the file
    (void)AddMeetingRecord(first.state, "from-first", identity(2));
    (void)AddMeetingRecord(second.state, "from-second", identity(3));
    (void)AddMeetingRecord(second.state, "old", identity(9)); // a second record of a known hash
    // The second state saves first and leaves "old" and "from-second". The first state then finds
    // "from-second" in the file, although it never had it in memory, and appends "from-first"
    // after it.
    CloseMeetingDb(second.state);
    CloseMeetingDb(first.state);
    // For a hash the file already has, the stored identity wins: "old" keeps identity(1), and
    // identity(9) from the second state is dropped.
    EXPECT_EQ(fileLines(path), (std::vector<std::string>{"old;" + identity(1), "from-second;" + identity(3),
                                                         "from-first;" + identity(2)}));
    // The count is of all records in the file, not of the one record this state added.
    EXPECT_TRUE(job.logHas("Saved 3 meeting records to " + path)) << job.logText();
}

// The parent plays the other job: it holds the lock, puts its own file in place and only then lets
// go. The forked child has a copy of `mine` and does the save, which has to block meanwhile.
TEST(QpexhMeetingDbFile, SaveWaitsForTheLockAndMergesWhatTheHolderWrote) {
    qp::test::TempDir system;
    const std::string path = system.file("MeetingDb.dat");
    SharedFolderJob job(system.path());
    MeetingState mine;
    (void)AddMeetingRecord(mine.state, "mine", identity(1));
    // Another job holds the lock while it replaces the file.
    Result<platform::FileLock> held = platform::FileLock::acquire(path + ".lock");
    ASSERT_TRUE(held) << held.message();
    const pid_t saver = fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
        CloseMeetingDb(mine.state);
        // _exit keeps the child from running the parent's destructors and the rest of the test
        // program. Exit code 0 means that the child saw both records after its save, 3 that it did
        // not.
        _exit(fileLines(path).size() == 2 ? 0 : 3);
    }
    // Gives the child time to reach the lock. There was no file at the start, so one that exists
    // now could only come from a save that did not wait.
    usleep(200 * 1000);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the save waits for the lock";
    // Written under another name and renamed, so the file appears with its full content in one
    // step, as a real save would have it.
    writeFile(path + ".other", "theirs;" + identity(2) + "\n");
    std::filesystem::rename(path + ".other", path);
    // The release must come after the rename; otherwise the child could save before "theirs" is
    // there to be merged.
    held->release();
    int status = 0;
    ASSERT_EQ(waitpid(saver, &status, 0), saver);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The holder's record comes first because the waiting save reads the file after it got the
    // lock, then adds its own.
    EXPECT_EQ(fileLines(path), (std::vector<std::string>{"theirs;" + identity(2), "mine;" + identity(1)}));
}

TEST(QpexhMeetingDbFile, DamagedLinesAreSkippedWithWarningsAndTheRestKept) {
    qp::test::TempDir system;
    const std::string path = system.file("MeetingDb.dat");
    std::string text = "good-1;" + identity(1) + "\n";         // line 1
    text += "no separator here\n";                             // line 2
    text += std::string(2000, 'x') + ";" + identity(2) + "\n"; // line 3: overlong
    // The length 9 counts the NUL and the ";". Without it the string would end at the NUL and the
    // line would begin with "nul" followed by the identity.
    text += std::string("nul\0byte;", 9) + identity(3) + "\n"; // line 4
    text += "good-2;" + identity(4) + "\r\n";                  // line 5: CR LF
    text += "\n";                                              // line 6: empty
    text += ";" + identity(5) + "\n";                          // line 7: no hash id
    text += "good-3;" + identity(6);                           // line 8: no line end
    writeFile(path, text);
    {
        SharedFolderJob job(system.path());
        MeetingState db;
        const auto warnings = job.linesStarting("QP Warning: meeting database " + path + " line ");
        std::vector<std::string> lines;
        // Takes the one character after " line ", which is the whole line number only because the
        // text has fewer than ten lines.
        for (const std::string &warning : warnings)
            lines.push_back(warning.substr(warning.find(" line ") + 6, 1));
        EXPECT_EQ(lines, (std::vector<std::string>{"2", "3", "4", "6", "7"})) << job.logText();
        EXPECT_TRUE(job.logHas("Read 3 meeting records in " + path)) << job.logText();
        EXPECT_EQ(FindMeeting(db.state, "good-2"), identity(4));
        EXPECT_EQ(FindMeeting(db.state, "good-3"), identity(6));
        CloseMeetingDb(db.state);
    }
    // Nothing was added, yet closing rewrites the file: the damaged lines are gone, and "good-2"
    // has lost its carriage return.
    EXPECT_EQ(fileLines(path),
              (std::vector<std::string>{"good-1;" + identity(1), "good-2;" + identity(4), "good-3;" + identity(6)}));
}

TEST(QpexhMeetingDbFile, AFileThatCannotBeReadIsNeverReplaced) {
    qp::test::TempDir system;
    const std::string path = system.file("MeetingDb.dat");
    // A directory that is not empty stands where the file should be. It cannot be read as a file,
    // and a rename cannot put a file over it.
    std::filesystem::create_directories(path + "/inside"); // something that is no readable file
    SharedFolderJob job(system.path());
    MeetingState db;
    EXPECT_FALSE(job.linesStarting("QP Warning: unable to read meeting database").empty()) << job.logText();
    (void)AddMeetingRecord(db.state, "new", identity(1));
    EXPECT_EQ(FindMeeting(db.state, "new"), identity(1)) << "the job still uses its own records";
    // After a failed read the job does not know what the file holds, so a save could destroy
    // records of other jobs. Closing must therefore write nothing: no temporary file and no
    // "Saved" line.
    CloseMeetingDb(db.state);
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_TRUE(job.linesStarting("Saved ").empty()) << job.logText();
}

// The leftover temporary file must be neither read as records nor merged. The count of 1 at
// opening shows the first, the two lines after the save show the second, and the leftover itself
// is gone at the end.
TEST(QpexhMeetingDbFile, ASaveStoppedBeforeItsRenameLeavesTheOldFileAndTheNextSaveIsWhole) {
    qp::test::TempDir system;
    const std::string path = system.file("MeetingDb.dat");
    writeFile(path, "kept;" + identity(1) + "\n");
    // What a save stopped half-way leaves: a part-written temporary file.
    writeFile(path + ".tmp", "half;04000000820");
    SharedFolderJob job(system.path());
    MeetingState db;
    EXPECT_TRUE(job.logHas("Read 1 meeting records in " + path)) << job.logText();
    (void)AddMeetingRecord(db.state, "added", identity(2));
    CloseMeetingDb(db.state);
    EXPECT_EQ(fileLines(path), (std::vector<std::string>{"kept;" + identity(1), "added;" + identity(2)}));
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

// ---- ODBC through Debian's SQLite ODBC driver ----

std::string sqliteDriver() {
    // Returns the first path that exists, for x86-64 and then for arm64. An empty result means no
    // driver, which makes the ODBC tests skip.
    for (const char *path :
         {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so"})
        if (std::filesystem::exists(path))
            return path;
    return {};
}

// A database file and the file DSN that names it, both in a temporary folder. Without a driver the
// constructor stops early and writes no DSN, so a test must use QP_REQUIRE_SQLITE_ODBC before it
// relies on either.
struct SqliteDsn {
    explicit SqliteDsn(bool withTable = true) {
        driver = sqliteDriver();
        if (driver.empty())
            return;
        if (withTable)
            sqlite("CREATE TABLE Meetings (HashId TEXT, Gid TEXT);");
        writeFile(dsn, "[ODBC]\nDriver=" + driver + "\nDatabase=" + database + "\n");
    }
    qp::test::CommandResult sqlite(const std::string &sql) {
        return qp::test::runCommand({"/usr/bin/sqlite3", database, sql});
    }
    // -1 stands for a failed query, such as a missing table, and so differs from an empty table's
    // 0.
    int rows() {
        auto counted = sqlite("select count(*) from Meetings");
        return counted.exitCode == 0 ? std::stoi(counted.output) : -1;
    }
    // `folder` must be declared before the strings, since members are initialized in the order of
    // declaration and `database` and `dsn` call folder.file.
    qp::test::TempDir folder;
    std::string driver, database = folder.file("meetings.db"), dsn = folder.file("meetings.dsn");
};

// Has to stand in the test body itself, because GTEST_SKIP returns from the function it is used
// in.
#define QP_REQUIRE_SQLITE_ODBC(dsn)                                                                                    \
    if ((dsn).driver.empty() || !std::filesystem::exists("/usr/bin/sqlite3"))                                          \
    GTEST_SKIP() << "the SQLite ODBC driver (libsqliteodbc) or sqlite3 is not installed"

TEST(QpexhMeetingDbOdbc, RowsAreStoredAndFoundThroughTheFileDsn) {
    SqliteDsn source;
    QP_REQUIRE_SQLITE_ODBC(source);
    qp::test::TempDir system;
    SharedFolderJob job(system.path());
    // The quote, the ";" and the "--" would each change a statement if the hash id were pasted
    // into its text. The file mode refuses a ";" in a hash id, the ODBC mode has to store it.
    const std::string quoted = "it's; \"odd\" -- uid";
    {
        MeetingState db(source.dsn, true);
        EXPECT_TRUE(job.logHas("Connected to database name " + source.database)) << job.logText();
        EXPECT_EQ(AddMeetingRecord(db.state, "plain-uid", identity(1)), 0);
        EXPECT_EQ(AddMeetingRecord(db.state, quoted, identity(2)), 0);
        // An identity longer than one read of the driver's column comes
        // back whole (the driver answers the first read with success with
        // information, 01004).
        const std::string longIdentity(1500, 'c');
        EXPECT_EQ(AddMeetingRecord(db.state, std::string(63, 'h'), longIdentity), 0);
        // Counted by a separate sqlite3 process while the connection is still open, so each added
        // row is already committed and does not wait for the close.
        EXPECT_EQ(source.rows(), 3);
        EXPECT_EQ(FindMeeting(db.state, std::string(63, 'h')), longIdentity);
        EXPECT_EQ(FindMeeting(db.state, quoted), identity(2));
        // This is the beginning of a stored hash id; a match on part of it, or one cut at the ";",
        // would find a row here.
        EXPECT_FALSE(FindMeeting(db.state, "it's").has_value());
        CloseMeetingDb(db.state);
        EXPECT_TRUE(job.logHas("at SQL Disconnect")) << job.logText();
    }
    // A new state has no records of its own, so what it finds was read from the database.
    MeetingState again(source.dsn);
    EXPECT_EQ(FindMeeting(again.state, "plain-uid"), identity(1)) << "another job finds the row";
    EXPECT_EQ(FindMeeting(again.state, quoted), identity(2));
    CloseMeetingDb(again.state);
    // In SQL text a quote inside a string is written twice; the stored value has just one.
    EXPECT_EQ(source.sqlite("select Gid from Meetings where HashId = 'it''s; \"odd\" -- uid'").output,
              identity(2) + "\n");
    EXPECT_FALSE(std::filesystem::exists(system.file("MeetingDb.dat"))) << "the ODBC mode leaves the file alone";
    EXPECT_TRUE(job.linesStarting("QP Warning:").empty()) << job.logText();
}

// The driver connects, but each statement fails because the table is missing. The add still
// returns 0 and the lookup just finds nothing, so a job goes on. While connected, a record whose
// insert failed is not served from memory either.
TEST(QpexhMeetingDbOdbc, StatementFailuresAreLoggedWithTheirStateAndFailNothing) {
    SqliteDsn source(false); // no table Meetings
    QP_REQUIRE_SQLITE_ODBC(source);
    qp::test::TempDir system;
    SharedFolderJob job(system.path());
    MeetingState db(source.dsn, true);
    EXPECT_EQ(AddMeetingRecord(db.state, "uid", identity(1)), 0);
    EXPECT_FALSE(FindMeeting(db.state, "uid").has_value());
    EXPECT_EQ(job.linesStarting("debug: SQL error -1, location 1").size(), 1u) << job.logText();
    const auto failures = job.linesStarting("QP Info: meeting database: ");
    // One failure comes from the add and one from the lookup; the first is the add's. HY000 is the
    // ODBC state for a general error, so the driver's own text is needed to tell the cause.
    ASSERT_EQ(failures.size(), 2u) << job.logText();
    EXPECT_NE(failures[0].find("no such table: Meetings"), std::string::npos) << failures[0];
    EXPECT_NE(failures[0].find("[HY000]"), std::string::npos) << failures[0];
    CloseMeetingDb(db.state);
}

// When the connection fails, the job does not fall back to the file: the record "theirs" is not
// found, and closing leaves the file byte for byte as it was. Only records added in this job can
// be looked up.
TEST(QpexhMeetingDbOdbc, AMissingDriverLeavesLookupsInMemoryAndTheFileUntouched) {
    qp::test::TempDir folder, system;
    const std::string dsn = folder.file("broken.dsn");
    writeFile(dsn, "[ODBC]\nDriver=" + folder.file("no-such-driver.so") + "\nDatabase=" + folder.file("x.db") + "\n");
    const std::string path = system.file("MeetingDb.dat");
    const std::string before = "theirs;" + identity(1) + "\n";
    writeFile(path, before);
    SharedFolderJob job(system.path());
    MeetingState db(dsn);
    EXPECT_TRUE(job.logHas("QP Warning: error -1 on driver connect")) << job.logText();
    const auto state = job.linesStarting("QP Info: meeting database " + dsn + ": ");
    ASSERT_EQ(state.size(), 1u) << job.logText();
    EXPECT_NE(state[0].find("no-such-driver.so"), std::string::npos) << state[0];
    EXPECT_FALSE(FindMeeting(db.state, "theirs").has_value()) << "the file is not read";
    (void)AddMeetingRecord(db.state, "mine", identity(2));
    EXPECT_EQ(FindMeeting(db.state, "mine"), identity(2));
    CloseMeetingDb(db.state);
    EXPECT_EQ(readFile(path), before);
    EXPECT_TRUE(job.linesStarting("Saved ").empty()) << job.logText();
}

// ---- Through the connector's logon and logoff ----

TEST(QpexhMeetingDbLogon, D226FollowedByASwitchUsesTheFileAndLogoffSavesIt) {
    MapiWorld world;
    world.profile("Outlook",
                  world.store("outlook.mst", R"({"folders": [{"path": "Calendar", "class": "IPF.Appointment"}]})"));
    // What follows /D226 here is another switch and must not be taken for the name of a DSN; the
    // empty d226 below shows that it was not.
    ConnectorRun run("/D226^/DEBUG");
    ASSERT_EQ(run.logon({.database = "Outlook"}), 0) << run.logText();
    EXPECT_TRUE(run.state.switches.d226.empty());
    const std::string path = run.job.systemDir() + "MeetingDb.dat";
    EXPECT_TRUE(run.job.logHas("Existing meeting database not found, creating new " + path)) << run.logText();
    (void)AddMeetingRecord(run.state, "uid", identity(1));
    // The logoff does the saving here; the test never calls CloseMeetingDb.
    EXPECT_EQ(Logoff(run.state, 1), 0);
    EXPECT_TRUE(run.job.logHas("Saved 1 meeting records to " + path)) << run.logText();
    EXPECT_FALSE(run.state.meetingDb.opened);
}

TEST(QpexhMeetingDbLogon, CalendarIdentitiesAreTheWholeGlobalObjectIds) {
    QP_REQUIRE_FIXTURES();
    for (const char *file : {"dist-list.pst", "SampleOstFile.ost"}) {
        SCOPED_TRACE(file);
        const std::string pst = qp::test::fixturesDir() + "/pst/" + file;
        // An independent reader of the same fixture gives the expected identities, one on each
        // output line.
        const auto oracle = qp::test::runCommand(
            {qp::test::python3(), qp::test::sourceDir() + "/connectors/mapi/tests/calendar_global_ids.py", pst});
        ASSERT_EQ(oracle.exitCode, 0) << oracle.errors;
        std::vector<std::string> expected;
        std::istringstream in(oracle.output);
        for (std::string line; std::getline(in, line);)
            expected.push_back(line);
        // Without this check two empty lists would compare equal and the test would pass with
        // nothing read.
        ASSERT_FALSE(expected.empty()) << "the fixture's calendar holds entries with a global object id";
        MapiWorld world;
        const std::string store = world.data.file("imported.mst");
        auto imported = world.mapisim({"import-pst", store, pst});
        ASSERT_TRUE(std::filesystem::exists(store)) << imported.errors;
        world.profile("Outlook", store);
        ConnectorRun run("/D226");
        ASSERT_EQ(run.logon({.database = "Outlook"}), 0) << run.logText();
        std::vector<std::string> ids = run.state.meetingDb.calendarIds;
        // Only the connector's list is sorted here, so the script has to print its lines in the
        // same order.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, expected) << run.logText();
        // 56 bytes make 112 hexadecimal digits; a shorter text would mean that an identity was
        // cut.
        for (const std::string &id : ids)
            EXPECT_GE(id.size(), 112u) << "at least the 56 bytes of the fresh form";
        (void)Logoff(run.state, 1);
        // Logoff also clears the identities, so a later logon does not start with those of this
        // mailbox.
        EXPECT_TRUE(run.state.meetingDb.calendarIds.empty());
    }
}

} // namespace
} // namespace qp::exh::test
