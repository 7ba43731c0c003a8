// The connector's logon and logoff on the MAPI stand-in: the probe, an
// existing profile, the refusals with their extended errors and results,
// the steps other parts build, the /D294 lists, /FAKEIT, the PST switch
// re-logon, MAPI started and ended once, and the upcoming-events flag.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "connectors/mapi/tests/exh_session_run.h"
#include "qp/codes.h"

namespace qp::exh::test {
namespace {

TEST(QpexhSession, ProbeLogsNothingAndReadsNoSwitch) {
    MapiWorld world;
    ConnectorRun run("/DEBUG");
    // Creating the run may already have logged lines, so the probe is measured against this count
    // and not against zero.
    const std::size_t linesBefore = run.job.logLines().size();
    EXPECT_EQ(run.logon({"", "", "Outlook", "", 0, 0, 1, 0}), LogonContinue);
    EXPECT_EQ(run.job.logLines().size(), linesBefore);
    // The job does carry /DEBUG, so a false flag here shows that the switches were not read.
    EXPECT_FALSE(run.state.switches.debug);
    EXPECT_FALSE(run.state.session.mapiInitialized);
}

struct LogonCase {
    const char *name;
    std::string parameters;
    // Sets up the world for one row and returns the logon to make, since paths such as that of a
    // missing PST are known only once the world exists.
    std::function<LogonCall(MapiWorld &)> prepare;
    int result;
    // 0 does not imply success: the row with /D294 and no domain file is refused with
    // LogonBadDatabase and still reports 0.
    int extendedError;
    const char *logLine; // a line the job log holds ("" for none)
};

const std::string kDescription = R"({"folders": [{"path": "Inbox^Kept", "class": "IPF.Note"}]})";

// Creates the store and a profile on it, and returns the logon that names the profile. Rows use it
// directly as their prepare step or call it before they damage something.
LogonCall existingProfile(MapiWorld &world) {
    world.profile("Outlook", world.store("outlook.mst", kDescription));
    return {"", "", "Outlook"};
}

TEST(QpexhSession, LogonTable) {
    const LogonCase cases[] = {
        {"ExistingProfile", "", existingProfile, LogonOk, 0, "Using MAPI Profile: Outlook"},
        {"EmptyDatabaseTakesTheDefaultProfile", "",
         [](MapiWorld &w) {
             existingProfile(w);
             return LogonCall{"", "", ""};
         },
         LogonOk, 0, "Using MAPI Profile: Outlook"},
        {"UnknownProfile", "",
         [](MapiWorld &w) {
             // The code in the expected log line is an HRESULT printed as unsigned decimal:
             // 2147746063 is 0x8004010F, MAPI_E_NOT_FOUND.
             existingProfile(w);
             return LogonCall{"", "", "Nobody"};
         },
         LogonNoConnection, 210, "QP Error: return from MapiLogonEx: 2147746063"},
        {"PstPathsForbidden", "/D89",
         [](MapiWorld &) {
             return LogonCall{"", "", "/srv/mail/ann.pst"};
         },
         LogonBadDatabase, 203, "QP Error: /D89: creation of PST not allowed"},
        {"ReadersPstMissing", "",
         [](MapiWorld &w) {
             return LogonCall{"", "", w.data.file("missing.pst")};
         },
         LogonBadDatabase, 204, ""},
        {"ReadersRealPstRefusedByItsService", "",
         [](MapiWorld &w) {
             // The file exists, so the check behind error 204 lets it through and the refusal
             // comes later, from the PST service, as 217.
             qp::test::writeFile(w.data.file("ann.pst"), "!BDN");
             return LogonCall{"", "", w.data.file("ann.pst")};
         },
         LogonNoConnection, 217, "   Component=MSUPST MS, error=PST file: bring it in with mapisim import-pst"},
        {"MailboxTheServerLacks", "",
         [](MapiWorld &) {
             return LogonCall{"ann", "", "exchange.example"};
         },
         LogonNoConnection, 217, "   Component=MSEMS, error=server exchange.example has no mailbox ann"},
        {"NoHostedServiceProfile", "",
         [](MapiWorld &) {
             return LogonCall{"", "", "office365"};
         },
         LogonNoConnection, 207, ""},
        {"OutlookAnywhereToAMailboxTheServerLacks", "/OAPROXY^proxy.example",
         [](MapiWorld &) {
             // The same user and server as in MailboxTheServerLacks; the proxy switch alone turns
             // extended error 217 into 206.
             return LogonCall{"ann", "", "exchange.example"};
         },
         LogonNoConnection, 206, "QP Warning: ConfigureMsgService failed (2), hRes = 2147746073"},
        {"DomainFileMissing", "/D294", existingProfile, LogonBadDatabase, 0, ""},
        {"NoStoreOpens", "",
         [](MapiWorld &w) {
             LogonCall call = existingProfile(w);
             // The profile is intact, so the logon gets as far as opening the store. The E_FAIL
             // set here comes back in the log as 2147500037, which is 0x80004005.
             qp::test::writeFile(w.data.file("rules"), "fail OpenMsgStore E_FAIL always\n");
             return call;
         },
         LogonNoConnection, 223, "QP Error: Unable to open message store 0 (Personal Folders), error 2147500037"},
        {"DamagedStore", "",
         [](MapiWorld &w) {
             LogonCall call = existingProfile(w);
             // Must follow existingProfile, which creates the store file that is overwritten here.
             qp::test::writeFile(w.data.file("outlook.mst"), std::string(4096, 'x'));
             return call;
         },
         LogonNoConnection, 223, ""},
    };
    for (const LogonCase &c : cases) {
        SCOPED_TRACE(c.name);
        MapiWorld world;
        const LogonCall call = c.prepare(world);
        // Set for every row, though just the NoStoreOpens row writes the file; for the others the
        // variable names a file that does not exist.
        qp::test::ScopedEnv control("QP_MAPISIM_CONTROL", world.data.file("rules"));
        ConnectorRun run(c.parameters);
        const unsigned long logons = mapiCalls("MAPILogonEx");
        EXPECT_EQ(run.logon(call), c.result);
        std::string text;
        EXPECT_EQ(run.extendedError(&text), c.extendedError) << text;
        if (*c.logLine) {
            EXPECT_TRUE(run.job.logHas(c.logLine)) << c.logLine;
        }
        if (c.result == LogonOk) {
            // Holds for the row with an empty database as well, so the name of the default profile
            // is filled in for the caller.
            EXPECT_STREQ(run.database, "Outlook");
            EXPECT_TRUE(run.state.session.mapiOn);
        }
        // A missing PST is refused before MAPI is asked: the logon counter has not moved, and the
        // error is logged exactly once.
        if (c.extendedError == 204) {
            EXPECT_EQ(text, "File does not exist");
            EXPECT_EQ(mapiCalls("MAPILogonEx"), logons);
            EXPECT_EQ(run.logLinesStarting("QP Error: file '" + call.database + "' does not exist, error=2").size(),
                      1u);
        }
    }
}

TEST(QpexhSession, NoMapiLibraryRefusesWith202) {
    MapiWorld world;
    qp::test::TempDir emptyProgramFolder;
    // An empty program folder leaves the connector no MAPI library to load, so the logon fails at
    // its first MAPI step.
    ConnectorRun run("", emptyProgramFolder.path());
    EXPECT_EQ(run.logon({"", "", "Outlook"}), LogonNoConnection);
    std::string text;
    EXPECT_EQ(run.extendedError(&text), 202);
    EXPECT_EQ(text, "MAPIInitialize");
    EXPECT_FALSE(run.logLinesStarting("QP Error: return from MAPIInitialize: ").empty());
}

TEST(QpexhSession, DomainListsOfTheDataFolder) {
    MapiWorld world;
    const LogonCall call = existingProfile(world);
    // Covers the line rules in one file: CR LF and bare LF both end a line, the empty line is
    // skipped, "@" is added only where it is lacking, 300 characters are cut to 250 after the "@",
    // and a last line without a line end still counts.
    qp::test::writeFile(world.data.file("pstdomains.txt"),
                        "example.com\r\n\r\n@b.example\n" + std::string(300, 'x') + "\nlast.example");
    ConnectorRun run("/D294");
    ASSERT_EQ(run.logon(call), LogonOk) << run.logText();
    EXPECT_EQ(run.state.session.domains,
              (std::vector<std::string>{"@example.com", "@b.example", "@" + std::string(250, 'x'), "@last.example"}));
    EXPECT_TRUE(run.job.logHas("Domain names:"));
    EXPECT_TRUE(run.job.logHas("    @b.example"));
    EXPECT_TRUE(std::filesystem::exists(world.data.file("pstusers_unsorted.txt")));
}

TEST(QpexhSession, FakeItSetsTheJobsFlags) {
    MapiWorld world;
    const LogonCall call = existingProfile(world);
    ConnectorRun run("/FAKEIT^3");
    // The faked error is logged and counted, yet the logon itself still succeeds.
    ASSERT_EQ(run.logon(call), LogonOk) << run.logText();
    EXPECT_TRUE(run.job.logHas("QP Error: this is a fake error message"));
    EXPECT_TRUE(run.job.logHas("QP Warning: this is a fake warning message"));
    EXPECT_GT(com_GetGlobal(12, nullptr), 0);
    EXPECT_GT(com_GetGlobal(13, nullptr), 0);
}

TEST(QpexhSession, RollOverReadsNoSwitchesAndEmptiesTheUser) {
    MapiWorld world;
    LogonCall call = existingProfile(world);
    call.user = "RollOverX";
    call.reader = 0;
    ConnectorRun run("/DEBUG");
    ASSERT_EQ(run.logon(call), LogonOk) << run.logText();
    EXPECT_STREQ(run.user, "");
    // /DEBUG is set for the job but stays unread, as in the probe; unlike the probe, this logon
    // opens a session.
    EXPECT_FALSE(run.state.switches.debug);
    EXPECT_TRUE(run.state.session.rollOver);
    // The writer gets the store list.
    EXPECT_STREQ(run.logonInfo, "Message Store:;Personal Folders;");
}

// MAPI is started once per logon and ended once, whether the logon failed
// before (an unknown profile) or after (no store) the session was opened.
TEST(QpexhSession, FailedLogonThenLogoffEndsMapiOnce) {
    for (const bool unknownProfile : {true, false}) {
        SCOPED_TRACE(unknownProfile);
        MapiWorld world;
        LogonCall call = existingProfile(world);
        if (unknownProfile)
            call.database = "Nobody";
        else
            qp::test::writeFile(world.data.file("rules"), "fail OpenMsgStore E_FAIL always\n");
        ConnectorRun run;
        // This logon must succeed, so it runs before the variable below makes the failure rule
        // active.
        ASSERT_EQ(run.logon({"", "", "Outlook"}), LogonOk) << run.logText(); // loads the stand-in
        (void)Logoff(run.state, 1);
        qp::test::ScopedEnv control("QP_MAPISIM_CONTROL", world.data.file("rules"));
        // Taken after the first logon and logoff, so the differences below cover the failing logon
        // alone.
        const unsigned long started = mapiCalls("MAPIInitialize"), ended = mapiCalls("MAPIUninitialize");
        EXPECT_EQ(run.logon(call), LogonNoConnection);
        (void)Logoff(run.state, 0);
        (void)Logoff(run.state, 0);
        EXPECT_EQ(mapiCalls("MAPIInitialize") - started, 1u);
        // Logoff was called twice, so a count of 1 also shows that a repeated logoff does not end
        // MAPI again.
        EXPECT_EQ(mapiCalls("MAPIUninitialize") - ended, 1u);
    }
}

TEST(QpexhSession, UpcomingEventsAndContactKinds) {
    MapiWorld world;
    const LogonCall base = existingProfile(world);
    struct {
        int adrType, checkValue;
        bool upcoming;
        int keptAdrType;
    } const cases[] = {{99, 1, true, 99}, {99, 0, false, 99}, {100, 1, false, 100}, {1, 1, false, 2}};
    // upcomingOnly needs both values: 99 with 1 sets it, while 99 with 0 and 100 with 1 do not.
    // Address type 1 is kept as 2, the others stay as given.
    for (const auto &c : cases) {
        ConnectorRun run;
        LogonCall call = base;
        call.adrType = c.adrType;
        call.checkValue = c.checkValue;
        ASSERT_EQ(run.logon(call), LogonOk) << run.logText();
        EXPECT_EQ(run.state.session.upcomingOnly, c.upcoming) << c.adrType << "/" << c.checkValue;
        EXPECT_EQ(run.state.session.adrType, c.keptAdrType);
    }
}

} // namespace
} // namespace qp::exh::test
