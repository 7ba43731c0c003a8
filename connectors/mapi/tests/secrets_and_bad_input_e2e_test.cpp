// The password of a logon under /DEBUG: never in the job log, the extended
// error, the inventory or the runner's status data, whether the logon
// succeeds or is refused. Bad input: a file that is no PST for import-pst,
// a store that is there already, over-long and odd logon texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "connectors/mapi/tests/exh_session_run.h"
#include "qp/codes.h"

namespace qp::exh::test {
namespace {

// Feeds the connector and its command-line tools a known password and malformed input, then
// searches what they leave behind. The password tests first make sure that the logon really ran
// and that its masked lines are in the log, because a search for a missing text would also pass on
// an empty log. The bad-input tests compare exit codes, results and messages, and look for files
// that a refused import must not leave.
const std::string kPassword = "Pw-4711-secret";

TEST(QpexhSecrets, PasswordNeverLoggedOrReported) {
    MapiWorld world;
    world.profile("Locked", world.store("locked.mst"), kPassword);
    // The first profile exists and accepts the password, the second does not exist, so both the
    // successful and the refused path handle the password.
    for (const std::string profile : {"Locked", "Nobody"}) {
        ConnectorRun run("/DEBUG");
        const int result = run.logon({"", kPassword, profile});
        EXPECT_EQ(result, profile == "Locked" ? LogonOk : LogonNoConnection) << run.logText();
        std::string text;
        (void)run.extendedError(&text);
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
        (void)Logoff(run.state, 1);
        // Read after Logoff, so the lines written while logging off are searched as well.
        const std::string log = run.logText();
        EXPECT_EQ(log.find(kPassword), std::string::npos) << log;
        // The masked line shows that the password's place in the log was reached with /DEBUG on.
        EXPECT_FALSE(
            run.logLinesStarting("Starting MAPI Logon (3), Profile=" + profile + ", password=*****, flags=").empty());
        EXPECT_NE(log.find(", Password=*****, Misc="), std::string::npos);
    }
}

TEST(QpexhSecrets, PasswordAbsentFromAQpcmdRunsFiles) {
    MapiWorld world;
    world.profile("Locked", world.store("locked.mst"), kPassword);
    // The trailing slash matters: file names are appended to this path directly.
    const std::string work = world.data.file("work/");
    std::filesystem::create_directories(work);
    std::string job = "[SwitchData]\n/LTEXT\n/DEBUG\n[Migrating]\n1 0 0 0\n";
    // Each reading section carries the password, so a leak from any of the four item kinds would
    // show.
    for (const char *section : {"EmailFrom", "ABFrom", "CalFrom", "TaskFrom"})
        job += std::string("[") + section + "]\nOUTLOOK\nLocked\n\n" + kPassword + "\n\n0\n";
    for (const char *section : {"EmailTo", "ABTo", "CalTo", "TaskTo"})
        job += std::string("[") + section + "]\nTF\n" + world.data.file("ann.trf") + "\nann\ntf-password\n\n0\n";
    job += "[FolderConvert]\n[FolderExclude]\n[FolderMap]\n[TranslationTable]\n";
    qp::test::writeFile(work + "job1.qpd", job);
    const auto run = qp::test::runCommand(
        {qp::test::binDir() + "/qpcmd", "/F", work + "job1.qpd", "/JOBNO", "1", "/D", work, "/INVENT"}, "",
        {{"QP_DATA_DIR", world.data.path()}, {"HOME", world.data.file("home")}});
    const std::string log = qp::test::readFile(work + "job1/qplog-1.txt");
    // Without this line in the log the profile was never used, and the searches below would prove
    // nothing.
    ASSERT_NE(log.find("Using MAPI Profile: Locked"), std::string::npos) << log << run.errors;
    EXPECT_NE(qp::test::readFile(work + "job1/inv1.txt").find("0\tInbox\t0"), std::string::npos);
    for (const std::string &output : {log, run.output, run.errors})
        EXPECT_EQ(output.find(kPassword), std::string::npos);
    for (const auto &entry : std::filesystem::recursive_directory_iterator(work)) {
        // The job file holds the password because the test wrote it there; every other regular
        // file, in subfolders too, must be free of it.
        if (!entry.is_regular_file() || entry.path().filename() == "job1.qpd")
            continue;
        EXPECT_EQ(qp::test::readFile(entry.path().string()).find(kPassword), std::string::npos) << entry.path();
    }
}

TEST(QpexhBadInput, ImportPstRefusesWhatIsNoPstAndKeepsAStoreThere) {
    MapiWorld world;
    const std::string junk = world.data.file("junk.pst");
    qp::test::writeFile(junk, std::string(8192, 'J'));
    const std::string store = world.data.file("junk.mst");
    auto refused = world.mapisim({"import-pst", store, junk});
    EXPECT_EQ(refused.exitCode, 1);
    // rfind with position 0 matches only at the start, so the message has to begin with the tool's
    // name and the refused file.
    EXPECT_EQ(refused.errors.rfind("mapisim: " + junk + ": ", 0), 0u) << refused.errors;
    EXPECT_FALSE(std::filesystem::exists(store));
    EXPECT_FALSE(std::filesystem::exists(store + ".importing"));
    const std::string existing = world.store("existing.mst");
    auto kept = world.mapisim({"import-pst", existing, junk});
    EXPECT_EQ(kept.exitCode, 1);
    // The source is the same junk file, yet the message names the store: an existing target is
    // reported ahead of the bad content.
    EXPECT_NE(kept.errors.find(existing + ": already exists"), std::string::npos) << kept.errors;
}

TEST(QpexhBadInput, OddLogonTexts) {
    MapiWorld world;
    world.profile("Outlook", world.store("outlook.mst"));
    // An empty logLine means that only the result is checked. In the first row the database text
    // ends at the first semicolon, the PFN part is logged and "rest" is dropped. In the last row
    // "server!!ann/guid=1234" is split into server "server" and user "ann", without the part from
    // the slash on.
    struct {
        const char *name;
        LogonCall call;
        int result;
        const char *logLine;
    } const cases[] = {
        {"ServiceNameCutFromDatabase",
         {"", "", "Outlook;PFN=Other Store;rest"},
         LogonOk,
         "Database=Outlook, PFN=Other Store"},
        {"OverlongDatabase", {"", "", std::string(1023, 'D')}, LogonNoConnection, ""},
        {"OverlongMisc", {"", "", "Outlook", std::string(1023, '/'), 2}, LogonOk, ""},
        {"MailboxAfterBangs",
         {"", "", "server!!ann/guid=1234"},
         LogonNoConnection,
         "At configure msg service: UserId=ann, server=server"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorRun run;
        EXPECT_EQ(run.logon(c.call), c.result) << run.logText();
        if (*c.logLine) {
            EXPECT_TRUE(run.job.logHas(c.logLine)) << run.logText();
        }
    }
}

} // namespace
} // namespace qp::exh::test
