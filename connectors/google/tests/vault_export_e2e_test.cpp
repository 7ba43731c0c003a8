// GVAULT to MBOX through qpcmd against the fake Google service: the matter
// found over pages, created, reopened or undeleted; the export polled
// until it completes; its archive downloaded from Cloud Storage and
// unpacked into the mbox writer's folder, where Python's mailbox reads
// the mailbox; the export deleted. Every Vault request is checked against
// vault.v1, the downloads against storage.v1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/google/tests/vault_job_fixture.h"

namespace qp::test {
namespace {

namespace fs = std::filesystem;
using namespace vault;

struct MatterCase {
    const char *name;
    const char *vaultJson;
    int creates, undeletes, reopens, listPages;
};

class VaultMatter : public testing::TestWithParam<MatterCase> {};

TEST_P(VaultMatter, ExportIsUnpackedIntoTheMboxFolder) {
    const MatterCase &c = GetParam();
    VaultJob job(7, c.vaultJson);
    FakeGoogleService fake(job.seed.path());
    QP_REQUIRE_PEER(fake);
    const CommandResult run = job.run(fake);
    const std::string log = job.log();
    ASSERT_FALSE(log.empty()) << run.output << run.errors;
    EXPECT_EQ(log.find("QP Error"), std::string::npos) << log;
    EXPECT_EQ(run.exitCode, 2) << run.output << run.errors;
    EXPECT_NE(log.find("QP Info: found matter '"), std::string::npos) << log;

    EXPECT_EQ(job.outputNames(), (std::vector<std::string>{"ann@example.org.csv", "ann@example.org.mbox"})) << log;
    EXPECT_EQ(readFile(job.output + "ann@example.org.mbox"), job.mbox);
    const CommandResult read =
        runCommand({python3(), "-c", "import mailbox,sys; print(len(mailbox.mbox(sys.argv[1], create=False)))",
                    job.output + "ann@example.org.mbox"});
    EXPECT_EQ(read.output, "7\n") << read.errors;

    const auto requests = fake.requests();
    EXPECT_EQ(count(requests, "vault.matters.list"), c.listPages);
    EXPECT_EQ(count(requests, "vault.matters.create"), c.creates);
    EXPECT_EQ(count(requests, "vault.matters.undelete"), c.undeletes);
    EXPECT_EQ(count(requests, "vault.matters.reopen"), c.reopens);
    EXPECT_EQ(count(requests, "vault.matters.exports.create"), 1);
    EXPECT_EQ(count(requests, "vault.matters.exports.get"), 3) << "IN_PROGRESS twice, then COMPLETED";
    EXPECT_EQ(count(requests, "vault.matters.exports.delete"), 1);
    EXPECT_EQ(count(requests, "storage.objects.get"), 2) << "the archive and the metadata file";
    for (const auto &request : requests) {
        EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
        EXPECT_NE(request.mark, "unserved") << request.operation;
        EXPECT_EQ(request.query.find("access_token"), std::string::npos) << request.path;
    }
    EXPECT_EQ(fs::exists(job.dir.file("work/exportfile.zip")), false);
    EXPECT_NE(log.find("Folder Google Vault Data: Msgs=7,"), std::string::npos) << log;
}

// Our matter behind three others with two on a page; a closed one; a
// deleted one; none.
INSTANTIATE_TEST_SUITE_P(
    Cases, VaultMatter,
    testing::Values(
        MatterCase{"FoundOnTheSecondPage",
                   R"({"pageSize": 2, "zip64": true, "statusRun": ["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"],
                       "matters": [{"name": "Case 1"}, {"name": "Case 2"}, {"name": "quorvane EXPORTS"}]})",
                   0, 0, 0, 2},
        MatterCase{"Created", R"({"statusRun": ["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"]})", 1, 0, 0, 1},
        MatterCase{"ClosedIsReopened",
                   R"({"statusRun": ["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"],
                       "matters": [{"name": "Quorvane Exports", "state": "CLOSED"}]})",
                   0, 0, 1, 1},
        MatterCase{"DeletedIsUndeletedAndReopened",
                   R"({"statusRun": ["IN_PROGRESS", "IN_PROGRESS", "COMPLETED"],
                       "matters": [{"name": "Quorvane Exports", "state": "DELETED"}]})",
                   0, 1, 1, 1}),
    [](const testing::TestParamInfo<MatterCase> &info) { return std::string(info.param.name); });

// Exports that go wrong, and inputs that must not: each failure names its
// cause in a "QP Error:" line, leaves the export in Vault and no mailbox
// file (whole or partial) under its output name.
struct BadCase {
    const char *name;
    const char *vaultJson;
    const char *script;
    const char *settings; // lines added to settings.conf
    const char *account;
    int result; // of CreateVaultExport; 0 exported
    const char *logLine;
};

class VaultTrouble : public testing::TestWithParam<BadCase> {};

TEST_P(VaultTrouble, EndsAsItShould) {
    const BadCase &c = GetParam();
    VaultJob job(3, c.vaultJson, c.script, c.account);
    FakeGoogleService fake(job.seed.path());
    QP_REQUIRE_PEER(fake);
    const CommandResult run = job.run(fake, c.settings);
    const std::string log = job.log();
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors << log;
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    const auto requests = fake.requests();
    const std::string mailbox = std::string(c.account) + ".mbox";
    if (c.result == 0) {
        EXPECT_EQ(log.find("QP Error"), std::string::npos) << log;
        EXPECT_EQ(readFile(job.output + mailbox), job.mbox);
        EXPECT_EQ(count(requests, "vault.matters.exports.delete"), 1);
    } else {
        EXPECT_NE(log.find("QP Error: error " + std::to_string(c.result) + " returned from CreateVaultExport"),
                  std::string::npos)
            << log;
        EXPECT_EQ(count(requests, "vault.matters.exports.delete"), 0) << "the export stays for a rerun";
        for (const std::string &name : job.outputNames())
            EXPECT_EQ(name.find(".mbox"), std::string::npos) << name;
    }
    for (const auto &request : requests)
        EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
    if (std::string(c.name) == "StaysInProgress") {
        // An hour of polls every 5 seconds, and a new token after 3000 seconds.
        EXPECT_EQ(count(requests, "vault.matters.exports.get"), 721);
        EXPECT_NE(log.find("Reauthenticating (12)..."), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VaultTrouble,
    testing::Values(BadCase{"StaysInProgress", R"({"statusRun": ["IN_PROGRESS"]})", "", "GoogleVaultExportHours=1\n",
                            kAccount, 3, "QP Error: the Vault export of ann@example.org did not finish within 1 hours"},
                    BadCase{"PollsRefused", "{}",
                            R"({"vault.matters.exports.get": [{"status": 403}, {"status": 403}, {"status": 403}]})", "",
                            kAccount, 2, "could not be read 3 times in a row (http response 403)"},
                    BadCase{
                        "OneRefusedPollIsBorne", R"({"statusRun": ["IN_PROGRESS", "COMPLETED"]})",
                        R"({"vault.matters.exports.get": [{"status": 403}]})", "", kAccount, 0,
                        "QP Info: the status of the Vault export could not be read (http response 403), asking again"},
                    BadCase{"NotAZip", R"({"archive": "notzip"})", "", "", kAccount, 7,
                            "QP Error: cannot open downloaded vault file"},
                    BadCase{"DownloadDropped", "{}", R"({"storage.objects.get": [{"drop_after": 10}]})", "", kAccount,
                            6, "QP Warning: unable to download vault file"},
                    // Vault's size text says 3 GB; the archive is small: it is unpacked all the same.
                    BadCase{"SizeTextOverTwoGigabytes", R"({"sizeText": "3221225472"})", "", "", kAccount, 0,
                            "beginning download of results file (size 3221225472)"},
                    BadCase{"AccountWithQuotes", "{}", "", "", "o\"neil@example.org", 0, "debug: created output file"}),
    [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

// "group." before an address exports that group's archive (corpus GROUPS);
// a mailbox entry that is itself a zip archive gives one numbered file per
// member and no unnumbered one.
TEST(VaultGroup, NestedArchiveGivesNumberedMailboxes) {
    VaultJob job(2, R"({"nested": true, "statusRun": ["COMPLETED"]})", "", "team@example.org");
    const std::string second = mboxText(3), third = mboxText(4);
    writeFile(job.seed.file("team@example.org") + "/vault/b.mbox", second);
    writeFile(job.seed.file("team@example.org") + "/vault/c.mbox", third);
    job.account = "group.team@example.org";
    FakeGoogleService fake(job.seed.path());
    QP_REQUIRE_PEER(fake);
    const CommandResult run = job.run(fake);
    const std::string log = job.log();
    ASSERT_EQ(run.exitCode, 2) << run.output << run.errors << log;
    EXPECT_EQ(log.find("QP Error"), std::string::npos) << log;
    EXPECT_EQ(job.outputNames(), (std::vector<std::string>{"team@example.org.csv", "team@example.org_1.mbox",
                                                           "team@example.org_2.mbox", "team@example.org_3.mbox"}))
        << log;
    EXPECT_EQ(readFile(job.output + "team@example.org_1.mbox"), job.mbox);
    EXPECT_EQ(readFile(job.output + "team@example.org_2.mbox"), second);
    EXPECT_EQ(readFile(job.output + "team@example.org_3.mbox"), third);
    EXPECT_NE(log.find("Folder Google Vault Data: Msgs=9,"), std::string::npos) << log;
    for (const auto &request : fake.requests()) {
        EXPECT_NE(request.mark, "refused") << request.operation << ": " << request.schemaError;
        if (request.operation == "vault.matters.exports.create") {
            EXPECT_NE(request.body.find(R"("corpus":"GROUPS")"), std::string::npos) << request.body;
            EXPECT_NE(request.body.find(R"("emails":["team@example.org"])"), std::string::npos) << request.body;
        }
    }
}

// A job stopped while the mailbox is unpacked, then run again: one whole
// mailbox file, and never a partial one under its final name.
TEST(VaultStopped, RunAgainLeavesOneWholeMailbox) {
    VaultJob job(40, "{}");
    FakeGoogleService fake(job.seed.path());
    QP_REQUIRE_PEER(fake);
    const CommandResult killed = job.run(fake, "", "before-close:1:.mbox.part");
    ASSERT_EQ(killed.exitCode, -1) << "the crash point was not reached: " << killed.output << killed.errors;
    EXPECT_FALSE(fs::exists(job.output + "ann@example.org.mbox"));
    const CommandResult again = job.run(fake);
    ASSERT_EQ(again.exitCode, 2) << again.output << again.errors << job.log();
    EXPECT_EQ(job.outputNames(), (std::vector<std::string>{"ann@example.org.csv", "ann@example.org.mbox"}));
    EXPECT_EQ(readFile(job.output + "ann@example.org.mbox"), job.mbox);
    const auto requests = fake.requests();
    EXPECT_EQ(count(requests, "vault.matters.exports.create"), 2);
    EXPECT_EQ(count(requests, "vault.matters.exports.delete"), 1);
}

} // namespace
} // namespace qp::test
