// Logoff on the connector's state: after a logon that never ran, twice;
// with folder states under /D257 (written once, the table then empty);
// the writer's rules import while /MAILRULES is on (no rules file: nothing
// to import), never the reader's.
#include <gtest/gtest.h>

#include <filesystem>

#include "connectors/ews/http_transport.h"
#include "connectors/ews/logoff.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

TEST(EwsLogoff, WithoutALogonAndTwiceDoesNothingHarmful) {
    qp::test::EngineJob job;
    EwsState state;
    state.settings.gSynchFolders = true;
    state.settings.gSyncFile = job.systemDir() + "ann.sync";
    state.settings.gFailedIdsFile = job.systemDir() + "ann.err";
    qp::test::writeFile(state.settings.gFailedIdsFile, "kept\n");
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_FALSE(std::filesystem::exists(state.settings.gSyncFile));
    // No logon: no work folder, so the previous list is left alone.
    EXPECT_EQ(qp::test::readFile(state.settings.gFailedIdsFile), "kept\n");
    EXPECT_EQ(job.logLineStarting("QP Warning:"), "");
}

TEST(EwsLogoff, TheReaderNeverImportsRules) {
    qp::test::EngineJob job;
    EwsState state;
    state.settings.mailRules = true;
    state.logon.gReader = 1;
    state.logon.gWorkDir = job.workDir();
    qp::test::writeFile(job.workDir() + "mboxrules.dat", "Name=r\r\nTypes=1 0 0\r\n^\r\n");
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_EQ(job.logLineStarting("Attempting to import rules"), "");
    EXPECT_TRUE(std::filesystem::exists(job.workDir() + "mboxrules.dat"));
}

TEST(EwsLogoff, HandsOnTheStatesOnceAndReleasesTheLogon) {
    qp::test::EngineJob job;
    EwsState state;
    state.settings.gSynchFolders = true;
    state.settings.gSyncFile = job.systemDir() + "ann.sync";
    state.settings.mailRules = true;
    state.settings.debug = true;
    state.logon.gReader = 0;
    state.logon.gWorkDir = job.workDir();
    ASSERT_TRUE(openTransport(state));
    folder_info inbox, created;
    inbox.FolderId = "AAA";
    inbox.SyncState = "state-1";
    inbox.hasSyncState = true;
    created.FolderId = "NEW";
    state.folders.entries = {inbox, created};
    state.logon.distinguishedFolders.push_back({"Inbox", "Posteingang"});

    EXPECT_EQ(Logoff(state), 0);
    EXPECT_EQ(qp::test::readFile(state.settings.gSyncFile), "AAA;state-1\n");
    EXPECT_TRUE(state.folders.entries.empty());
    EXPECT_TRUE(state.logon.distinguishedFolders.empty());
    EXPECT_EQ(state.transport.gCurl, nullptr);
    EXPECT_NE(job.logLineStarting("debug: at EWS Logoff, gSynchFolders=1, nfolder=2, gSyncFile="), "");
    EXPECT_NE(job.logLineStarting("Attempting to import rules into M365"), "");
    EXPECT_NE(job.logLineStarting("QP Info: Mail rules file not found"), "");
    EXPECT_FALSE(state.settings.mailRules) << "once per job";

    // Again: nothing left to hand on, and the file stays as it is.
    qp::test::writeFile(state.settings.gSyncFile, "AAA;state-1\n");
    EXPECT_EQ(Logoff(state), 0);
    EXPECT_EQ(qp::test::readFile(state.settings.gSyncFile), "AAA;state-1\n");
}

} // namespace
} // namespace qp::ews
