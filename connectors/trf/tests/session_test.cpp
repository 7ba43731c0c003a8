// The Transport File session: logon results and their log lines, file
// creation and its checks, the switches, the folder list and its class
// folder names, the logon dialog's texts, InitRead and Logoff.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "connectors/trf/file_key.h"
#include "connectors/trf/session.h"
#include "connectors/trf/tests/trf_test_support.h"
#include "connectors/trf/writer.h"
#include "qp/codes.h"

namespace qp::trf {
namespace {

using qp::test::EngineJob;

// Calls logon with buffers as the engine passes them; `database` comes
// back as logon left it, and LogonInfo in `info`.
int callLogon(SessionState &state, std::string &database, const std::string &password, int reader,
              const std::string &misc = "", int adrType = 0, int param = 1, std::string *info = nullptr) {
    // The zeroed array is one byte longer than the copy limit, so strncpy always leaves a
    // terminator. The info buffer starts with old text so that a test can see whether logon
    // cleared it.
    char databaseBuffer[FilePathLimit + 1] = {}, infoBuffer[256] = "store 3";
    std::strncpy(databaseBuffer, database.c_str(), FilePathLimit);
    // The aggregate takes param, reader, adrType in that order, while this helper takes reader,
    // adrType, param. All three are ints, so a swapped pair would still compile.
    int result = logon(state, {password.c_str(), databaseBuffer, misc.c_str(), infoBuffer, param, reader, adrType});
    database = databaseBuffer;
    if (info)
        *info = infoBuffer;
    return result;
}

// GoogleTest builds a new fixture for each test, so logs and session state don't carry over
// between tests. Within one test both accumulate, and several tests below rely on that. The job is
// declared first and therefore outlives the state.
class SessionTest : public ::testing::Test {
protected:
    // Joins without adding a separator, so the job's directory text has to end in one.
    std::string path(const std::string &name) const { return job.systemDir() + name; }
    // Creates a file holding folders of the given names and classes.
    void makeFile(const std::string &file, const std::string &password,
                  const std::vector<std::pair<std::string, int>> &folders = {}) {
        // A separate session makes the file, leaving the fixture's state unused for the logon
        // under test. The ASSERTs here end only this helper; the calling test carries on after a
        // failure.
        SessionState maker;
        ASSERT_EQ(createTransportFile(maker, file, password), 0);
        for (const auto &[name, folderClass] : folders) {
            ASSERT_EQ(openFolder(maker, name, folderClass), 0);
            closeFolder(maker);
        }
    }
    // Swaps bytes in place through a full read and rewrite. While the patch fits inside the file,
    // the length and all other offsets stay as they were; a position past the end throws
    // std::out_of_range.
    void overwrite(const std::string &file, std::size_t at, const std::string &bytes) {
        std::string data = qp::test::readFile(file);
        data.replace(at, bytes.size(), bytes);
        qp::test::writeFile(file, data);
    }

    EngineJob job;
    SessionState state;
};

TEST_F(SessionTest, ProbeCallReturnsAtOnceAndTouchesNothing) {
    std::string database = path("probe.trf");
    // The last argument is Param, and 0 makes this the probe. Reader is 0 as well, and an ordinary
    // writer logon would create the missing file, so its absence shows that the probe returned
    // before that step.
    EXPECT_EQ(callLogon(state, database, "pw", 0, "", 0, 0), LogonContinue);
    EXPECT_FALSE(std::filesystem::exists(database));
    EXPECT_TRUE(job.logHas("in TRF logon, Param=0, Database=" + database + ", Misc=, AdrType=0"));
}

TEST_F(SessionTest, RefusedLogons) {
    std::string empty;
    EXPECT_EQ(callLogon(state, empty, "pw", 1), LogonBadDatabase);
    EXPECT_TRUE(job.logHas("QP Error: must enter valid name for transport file"));

    std::string missing = path("missing.trf");
    EXPECT_EQ(callLogon(state, missing, "pw", 1), LogonBadDatabase);
    // The middle of this message is the system's own text for a missing file, so the check depends
    // on that wording.
    EXPECT_TRUE(job.logHas("QP Error: cannot open Transport File " + missing +
                           ": No such file or directory; check the path and its permissions"));

    std::string tooShort = path("short.trf");
    qp::test::writeFile(tooShort, "not a transport file");
    EXPECT_EQ(callLogon(state, tooShort, "pw", 1), LogonBadDatabase);
    EXPECT_FALSE(job.logLineStarting("QP Error: " + tooShort + " is too short").empty());

    // A header of zeros, or of text, is no Transport File of an old version.
    for (const std::string &content : {std::string(HeaderSize + 100, '\0'), std::string(HeaderSize + 100, 'x')}) {
        // The extra 100 bytes take the content past the length check, so the refusal comes from
        // what the header holds.
        std::string foreign = path("foreign.trf");
        qp::test::writeFile(foreign, content);
        EXPECT_EQ(callLogon(state, foreign, "pw", 1), LogonBadDatabase);
        EXPECT_TRUE(job.logHas("QP Error: " + foreign +
                               " is not a Transport File or its header is damaged; name a Transport File this system "
                               "wrote"));
    }
    // Searches the log of the whole test: none of the refusals above may be reported as a version
    // mismatch, which is a different message.
    EXPECT_TRUE(job.logLineStarting("QP Error: to open this file").empty());
}

// Uses TEST instead of the fixture because the job needs its own switch text at construction.
TEST(SessionVault, VaultSourceIsRefused) {
    EngineJob job("/D244");
    SessionState state;
    std::string database = job.systemDir() + "x.trf";
    // A writer logon, which would otherwise create the file; the check for its absence shows that
    // the refusal comes first.
    EXPECT_EQ(callLogon(state, database, "pw", 0), LogonNoConnection);
    EXPECT_TRUE(job.logHas("QP Error: when reading from Google Vault, only outputs are PST and MBOX"));
    EXPECT_FALSE(std::filesystem::exists(database));
}

TEST_F(SessionTest, WriterCreatesAMissingFileAndExtendsTheName) {
    std::string database = path("archive"), info;
    EXPECT_EQ(callLogon(state, database, "s3cret", 0, "", 0, 1, &info), LogonOk);
    EXPECT_EQ(database, path("archive.trf")) << "the caller's text names the file";
    EXPECT_EQ(info, "") << "LogonInfo comes back empty";
    // A new file is the header alone, with no folder data until a folder is opened.
    EXPECT_EQ(std::filesystem::file_size(database), HeaderSize);
    EXPECT_TRUE(job.logLineStarting("Running qptrf.so, compile time ").size() > 0);

    // The exit code is asserted before the parsed output is used, since indexing an empty header
    // list would be undefined.
    auto checked = test::checkTransportFile(database, "s3cret");
    ASSERT_EQ(checked.exitCode, 0) << checked.errors;
    EXPECT_EQ(checked.of("header")[0]["root"], "E-mail Transport File");
    EXPECT_EQ(checked.of("header")[0]["version"], "12.9");
    EXPECT_TRUE(checked.of("folder").empty());
    ASSERT_EQ(state.folderList.size(), 1u) << "no target system loaded: the all-messages entry alone";
    EXPECT_EQ(state.folderList[0].name, "(All Messages)");
    EXPECT_EQ(state.rootFolderName, ""); // a created file's root is read only by a reader logon

    // Looks at each line logged so far, so a password leaking from any step of the logon fails the
    // test. The password is a text that the paths and messages don't contain by chance.
    for (const auto &line : job.logLines())
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << "the password reached the log: " << line;
}

TEST_F(SessionTest, PasswordsAndTheKeyCheck) {
    std::string file = path("keyed.trf");
    std::string longPassword(200, 'k');
    makeFile(file, longPassword);

    std::string database = file;
    EXPECT_EQ(callLogon(state, database, "wrong", 1), LogonBadPassword);
    EXPECT_TRUE(job.logHas("QP Error: bad password"));
    // A failed key check must leave no key behind in the session, which is used again for the next
    // logon.
    EXPECT_FALSE(state.cipher.hasKey());

    // The file was made with 200 k's. This password agrees in bytes 1 to 127 and differs from byte
    // 128 on, so it opens the file only if both creation and logon cut at 127.
    std::string sameFirst127 = std::string(127, 'k') + "different tail";
    EXPECT_EQ(callLogon(state, database, sameFirst127, 1), LogonOk) << "only the first 127 bytes take part";
    EXPECT_TRUE(state.cipher.hasKey());
    EXPECT_EQ(state.rootFolderName, "E-mail Transport File");

    std::string emptyFile = path("open.trf");
    makeFile(emptyFile, "");
    database = emptyFile;
    EXPECT_EQ(callLogon(state, database, "", 1), LogonOk) << "the empty password opens what it made";
    EXPECT_EQ(callLogon(state, database, "x", 1), LogonBadPassword);
}

TEST_F(SessionTest, VersionCheck) {
    struct Case {
        const char *version;
        int result;
    };
    // The part after the dot compares as a whole number: 10 is above 2, so 12.10 opens. Read as a
    // decimal it would equal 12.1 and be refused.
    for (Case c : {Case{"12.1", LogonBadDatabase}, Case{"12.2", LogonOk}, Case{"12.10", LogonOk}}) {
        std::string file = path(std::string("v") + c.version + ".trf");
        makeFile(file, "pw");
        // Pads the text with zeros to six bytes so nothing of the old version remains: "12.1" gets
        // two, "12.10" gets one. A version longer than six characters would make the unsigned
        // count wrap.
        overwrite(file, HeaderVersionAt, std::string(c.version) + std::string(6 - std::strlen(c.version), '\0'));
        std::string database = file;
        EXPECT_EQ(callLogon(state, database, "pw", 1), c.result) << c.version;
    }
    // The message runs the two version parts together without the dot, so 12.1 appears as 121.
    EXPECT_TRUE(job.logHas("QP Error: to open this file, you must use the version of QP that created it (121): " +
                           path("v12.1.trf")));
}

TEST_F(SessionTest, RootTextOfAReaderLogon) {
    std::string file = path("root.trf");
    makeFile(file, "pw");
    overwrite(file, 0, std::string(RootTextField, '\0'));
    std::string database = file;
    ASSERT_EQ(callLogon(state, database, "pw", 1), LogonOk);
    EXPECT_EQ(state.rootFolderName, "root") << "an empty root text reads as root";
}

TEST_F(SessionTest, AFileHeldByAnotherOpenerIsNeitherOpenedNorReplaced) {
    std::string file = path("held.trf");
    makeFile(file, "pw");
    std::string before = qp::test::readFile(file);
    // The holder stays open to the end of the test, so both logons below meet its lock.
    auto holder = platform::ExclusiveFile::open(file, platform::FileAccess::ReadExisting);
    ASSERT_TRUE(holder.ok());
    std::string database = file;
    const std::string inUse =
        "QP Error: " + file + " is in use by another job; wait until that job ends, or name another Transport File";
    for (int reader : {0, 1}) {
        EXPECT_EQ(callLogon(state, database, "pw", reader), LogonBadDatabase) << reader;
        auto lines = job.logLines();
        // The log accumulates, so the expected count is one line after the writer pass and two
        // after the reader pass. This ties the check to the loop order 0, then 1.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), inUse), reader + 1) << "writer and reader alike";
    }
    EXPECT_EQ(qp::test::readFile(file), before);
}

TEST_F(SessionTest, FolderListAndClassFolderNames) {
    std::string file = path("classes.trf");
    makeFile(file, "pw", {{"Inbox", 0}, {"Contacts", 1}, {"addresses", 1}, {"Diary", 2}, {"Inbox", 1}});

    std::string database = file;
    ASSERT_EQ(callLogon(state, database, "pw", 1), LogonOk);
    std::vector<std::string> names;
    for (const auto &entry : state.folderList)
        names.push_back(entry.name + "/" + std::to_string(entry.folderClass));
    // Order ignores case, or "Contacts" would come before "addresses". Equal names are ordered by
    // class, so Inbox/0 precedes Inbox/1.
    EXPECT_EQ(names, (std::vector<std::string>{"(All Messages)/0", "addresses/1", "Contacts/1", "Diary/2", "Inbox/0",
                                               "Inbox/1"}));
    // Three folders have class 1. "Contacts" was created before "addresses", so creation order
    // would give a different answer.
    EXPECT_EQ(state.contactFolderName, "addresses") << "the first in name order";
    EXPECT_EQ(state.calendarFolderName, "Diary");
    // With no matching folder in the file, the name falls back to a default.
    EXPECT_EQ(state.taskFolderName, "Tasks");

    SessionState named;
    database = file;
    ASSERT_EQ(callLogon(named, database, "pw", 1, "Contacts", 0), LogonOk);
    EXPECT_EQ(named.contactFolderName, "Contacts") << "Misc names the class folder";
    // The file has no folder called Holidays, so the Misc text is taken without being looked up.
    // AdrType decides which name it sets: 0 the contact folder, 99 the calendar folder.
    ASSERT_EQ(callLogon(named, database, "pw", 1, "Holidays", 99), LogonOk);
    EXPECT_EQ(named.calendarFolderName, "Holidays");
}

TEST(TrfSwitches, ValuesAndTheirDefaults) {
    struct Case {
        const char *name;
        std::vector<std::string> tokens;
        std::uint64_t maxTrf;
        int sleep;
        std::string root;
    };
    // A known switch after /MAXTRF counts as a missing value and keeps the default, but a path is
    // consumed and reads as 0. The -1 wraps to 4294967295, the largest 32-bit unsigned value.
    // Underscores in the /GN text become spaces.
    const Case cases[] = {
        {"none", {}, 3100000000ull, 0, ""},
        {"size", {"/MAXTRF", "100000"}, 100000, 0, ""},
        {"size then a switch", {"/MAXTRF", "/DEBUG"}, 3100000000ull, 0, ""},
        {"size at the end", {"/MAXTRF"}, 3100000000ull, 0, ""},
        {"negative size reads unsigned", {"/MAXTRF", "-1"}, 4294967295ull, 0, ""},
        {"a path is a value", {"/MAXTRF", "/home/a.trf"}, 0, 0, ""},
        {"sleep", {"/SLEEP", "250"}, 3100000000ull, 250, ""},
        {"sleep takes a switch as its value", {"/SLEEP", "/DEBUG"}, 3100000000ull, 0, ""},
        {"root name", {"/GN", "My_Archive"}, 3100000000ull, 0, "My Archive"},
    };
    for (const auto &c : cases) {
        // Fresh switches for each case, because applying tokens changes only what they name and
        // would carry earlier values along.
        TrfSwitches switches;
        applyTrfSwitches(switches, c.tokens);
        EXPECT_EQ(switches.maxTrfSize, c.maxTrf) << c.name;
        EXPECT_EQ(switches.sleepMilliseconds, c.sleep) << c.name;
        EXPECT_EQ(switches.rootName.value_or(""), c.root) << c.name;
    }
    TrfSwitches kept;
    applyTrfSwitches(kept, {"/SLEEP", "40", "/DEBUG", "/MAXATTACHSIZE", "500"});
    applyTrfSwitches(kept, {"/SLEEP"});
    EXPECT_EQ(kept.sleepMilliseconds, 40) << "a missing value keeps the earlier one";
    EXPECT_TRUE(kept.debug);
    EXPECT_EQ(kept.maxAttachSize, 500);
}

TEST(SessionRoot, InitReadGivesTheRootOrTheGnText) {
    // The caret separates the switch from its value. The job has to exist before the logon that
    // picks up its switches.
    EngineJob job("/GN^Old_Mail");
    SessionState state;
    std::string file = job.systemDir() + "gn.trf";
    ASSERT_EQ(createTransportFile(state, file, "pw"), 0);
    std::string database = file;
    ASSERT_EQ(callLogon(state, database, "pw", 1), LogonOk);
    test::TestRecord record(job.workDir());
    initRead(state, record.get());
    EXPECT_EQ(qp::record::text(record.fields().GroupFolder), "Old Mail");
}

TEST_F(SessionTest, LogonParametersAndLogoff) {
    char user[32] = "x", password[32] = "", database[32] = "", misc[32] = "x", check[32] = "x";
    char defaultDatabase[256] = "", filter[32] = "", switches[32] = "x";
    // Buffers preset to "x" show that unused texts are cleared, and the empty ones show which
    // texts are filled in.
    ASSERT_EQ(getLogonParameters(state, {user, password, database, misc, check, defaultDatabase, filter, switches}), 0);
    EXPECT_STREQ(password, "Password:");
    EXPECT_STREQ(database, "Transport File:");
    EXPECT_STREQ(filter, "F,Transport files (*.trf)|*.trf");
    EXPECT_STREQ(user, "");
    EXPECT_STREQ(switches, "");
    // Only the last 11 characters, the length of "default.trf", are compared, because the
    // directory before them depends on the job.
    EXPECT_EQ(std::string(defaultDatabase).substr(std::string(defaultDatabase).size() - 11), "default.trf");
    // A default path the caller already supplies is left alone; only an empty one is filled.
    char kept[256] = "/data/mine.trf";
    ASSERT_EQ(getLogonParameters(state, {user, password, database, misc, check, kept, filter, switches}), 0);
    EXPECT_STREQ(kept, "/data/mine.trf");

    std::string file = path("list.trf");
    makeFile(file, "pw", {{"Inbox", 0}, {"Sent", 0}});
    std::string name = file;
    ASSERT_EQ(callLogon(state, name, "pw", 1), LogonOk);
    // The first logoff counts three entries: Inbox, Sent and the all-messages entry. The second
    // reports 0, which shows that the first emptied the list and that a repeated logoff still
    // succeeds.
    EXPECT_EQ(logoff(state), 0);
    EXPECT_EQ(logoff(state), 0);
    EXPECT_TRUE(job.logHas("In TRF Logoff, nfolder=3, nMsgs=0, nSMsgs=0"));
    EXPECT_TRUE(job.logHas("In TRF Logoff, nfolder=0, nMsgs=0, nSMsgs=0"));
}

} // namespace
} // namespace qp::trf
