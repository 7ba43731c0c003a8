// The switch table and the logon dialog's texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/zoho/logon_parameters.h"
#include "connectors/zoho/zoho_switches.h"
#include "tests/support/engine_job.h"

namespace qp::zoho {
namespace {

// Checks how a list of job tokens fills a ZohoSwitches and how fillLogonDialog relabels the logon
// dialog by its tag. The token tests call ReadZohoSwitches directly on fresh structs, while the
// dialog test goes through an EngineJob, whose switch text has to reach state.switches by way of
// fillLogonDialog. A table of tags drives the dialog test: ZOHO for an account logon, the others
// for report only.
TEST(ZohoSwitches, EachSwitchSetsItsValueAndOnlyAnExactTokenCounts) {
    ZohoSwitches s;
    ReadZohoSwitches(s, {"/DEBUG", "/LSUB", "/CURLDEBUG", "/MAXATTACHSIZE", "1000", "/GN", "Zoho Import", "/lsub"});
    EXPECT_TRUE(s.debug);
    EXPECT_TRUE(s.lsub);
    EXPECT_TRUE(s.curlDebug);
    EXPECT_FALSE(s.dumps());
    EXPECT_EQ(s.maxAttachSize, 1000);
    EXPECT_EQ(s.groupFolder, "Zoho Import");

    // Near misses: a longer token and one in lower case both leave debug off, and /GN ends the
    // list with no value after it to take.
    ZohoSwitches other;
    ReadZohoSwitches(other, {"/DEBUGX", "/debug", "/MAXATTACHSIZE", "", "/GN"});
    EXPECT_FALSE(other.debug);
    EXPECT_EQ(other.maxAttachSize, kDefaultMaxAttachSize) << "an empty value leaves the default";
    EXPECT_EQ(other.groupFolder, "");
}

TEST(ZohoSwitches, DataDebugTurnsOnEveryDump) {
    ZohoSwitches s;
    ReadZohoSwitches(s, {"/DATADEBUG"});
    EXPECT_TRUE(s.calDebug && s.contactDebug && s.mailDebug);
    ZohoSwitches one;
    ReadZohoSwitches(one, {"/CONTACTDEBUG"});
    EXPECT_TRUE(one.contactDebug);
    EXPECT_FALSE(one.calDebug || one.mailDebug);
}

struct DialogCase {
    const char *tag;
    const char *defaultDatabase;
    bool reportOnly;
    const char *databaseLabel;
    const char *database;
};

class ZohoLogonDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(ZohoLogonDialog, TagDecidesTheLabels) {
    const DialogCase &c = GetParam();
    qp::test::EngineJob job("/DEBUG");
    ZohoState state;
    // The labels start with text, so one that has to be cleared cannot pass by having been blank
    // from the start.
    LogonDialog dialog{"User:", "Password:", "Server:", "Misc:", "Check:", c.defaultDatabase, "/X"};
    EXPECT_EQ(fillLogonDialog(state, 0, 0, c.tag, dialog), 0);
    EXPECT_EQ(state.logon.reportOnly, c.reportOnly);
    EXPECT_TRUE(state.switches.debug) << "the job's switches are read";
    EXPECT_EQ(dialog.passwordLabel, "");
    EXPECT_EQ(dialog.switchList, "");
    EXPECT_EQ(dialog.databaseLabel, c.databaseLabel);
    EXPECT_EQ(dialog.defaultDatabase, c.database);
    EXPECT_EQ(dialog.userLabel, c.reportOnly ? "" : "User:");
    EXPECT_TRUE(job.logHas(std::string("GetLogonParameters for QPZOH: DataType=0, AdrType=0, Tag=") + c.tag));
}

// gtest needs distinct names and ZOHO occurs twice, so the row with a given address becomes
// ZOHOGiven.
INSTANTIATE_TEST_SUITE_P(
    Tags, ZohoLogonDialog,
    ::testing::Values(DialogCase{"ZOHO", "", false, "Zoho Email Address:", "yourname@zoho.com"},
                      DialogCase{"ZOHO", "ann@zoho.example", false, "Zoho Email Address:", "ann@zoho.example"},
                      DialogCase{"NULL", "", true, "", ""}, DialogCase{"MRO7x", "", true, "", ""}),
    [](const auto &info) { return std::string(info.param.tag) + (info.param.defaultDatabase[0] ? "Given" : ""); });

} // namespace
} // namespace qp::zoho
