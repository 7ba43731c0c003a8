// Cloud selection: each cloud name (any case) with its EWS, Graph and
// identity hosts and scope from the installation's settings, a ".us"
// server of its own, a plain one; and the job side's switches (/UNDO, the
// writer's accounts and modern authentication, a consumer address).
#include "connectors/ews/cloud_selection.h"

#include <gtest/gtest.h>

#include "connectors/ews/logon.h"
#include "platform/settings.h"
#include "tests/support/engine_job.h"

namespace qp::ews {
namespace {

// Each test runs with one settings object installed for the whole process. The host names are
// invented and all different, so a host read from the wrong key shows up as a wrong value and not
// as a lucky match. TearDown takes the pointer out again before settings_ is destroyed, so later
// tests in the program don't reach a dead object.
class CloudSelection : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.set("MicrosoftEwsHost", "ews.world.test");
        settings_.set("MicrosoftEwsHostGccHigh", "outlook.gov.test");
        settings_.set("MicrosoftEwsHostDod", "outlook-dod.gov.test.us");
        settings_.set("MicrosoftEwsHostChina", "ews.china.test");
        settings_.set("MicrosoftGraphHost", "graph.world.test");
        settings_.set("MicrosoftGraphHostGccHigh", "graph.gov.test");
        settings_.set("MicrosoftGraphHostDod", "graph.dod.test");
        settings_.set("MicrosoftGraphHostChina", "graph.china.test");
        platform::setSettings(&settings_);
    }
    void TearDown() override { platform::setSettings(nullptr); }
    platform::MemorySettings settings_;
};

// One row of the table: database is the text given to selectCloud, the other fields are what must
// come back. An empty line means that cloudChoiceLine has nothing to announce for this choice.
struct CloudCase {
    const char *database;
    const char *server;
    const char *graphHost;
    bool usGovernmentScope;
    const char *line;
};

// Rows one to four are cloud names, matched in any case, and the log line repeats the name as
// typed. The other rows are server texts, which come back unchanged, even a full URL.
// "mail.agency.US" shows the half-way case: its ending moves Graph to the GCC High host, while
// usGovernmentScope stays false and the line names the Graph server alone.
TEST_F(CloudSelection, EachCloudAndServerText) {
    const CloudCase cases[] = {
        {"worldwide", "ews.world.test", "graph.world.test", false,
         "Using servers ews.world.test, graph.world.test for cloud environment 'worldwide'"},
        {"GCCHIGH", "outlook.gov.test", "graph.gov.test", true,
         "Using servers outlook.gov.test, graph.gov.test for cloud environment 'GCCHIGH'"},
        // The DoD server is a ".us" one, yet DoD keeps its own Graph host.
        {"dod", "outlook-dod.gov.test.us", "graph.dod.test", true,
         "Using servers outlook-dod.gov.test.us, graph.dod.test for cloud environment 'dod'"},
        {"China", "ews.china.test", "graph.china.test", false,
         "Using servers ews.china.test, graph.china.test for cloud environment 'China'"},
        {"mail.agency.US", "mail.agency.US", "graph.gov.test", false, "Using Graph server graph.gov.test"},
        {"exchange.contoso.example", "exchange.contoso.example", "graph.world.test", false, ""},
        {"https://exchange.contoso.example/EWS/Exchange.asmx", "https://exchange.contoso.example/EWS/Exchange.asmx",
         "graph.world.test", false, ""},
    };
    // The checks are EXPECTs tagged with the input text, so one bad row neither hides the later
    // ones nor leaves open which row failed.
    for (const CloudCase &c : cases) {
        const CloudChoice choice = selectCloud(c.database);
        EXPECT_EQ(choice.server, c.server) << c.database;
        EXPECT_EQ(choice.graphHost, c.graphHost) << c.database;
        EXPECT_EQ(choice.usGovernmentScope, c.usGovernmentScope) << c.database;
        EXPECT_EQ(cloudChoiceLine(choice), c.line) << c.database;
    }
}

TEST_F(CloudSelection, TheRealServicesWithoutSettings) {
    platform::setSettings(nullptr);
    platform::MemorySettings none;
    // An empty settings object replaces the fixture's, so the lookups below find no host key and
    // must fall back on the built-in names.
    platform::setSettings(&none);
    EXPECT_EQ(selectCloud("worldwide").server, "outlook.office365.com");
    EXPECT_EQ(selectCloud("gcchigh").graphHost, "graph.microsoft.us");
    EXPECT_EQ(selectCloud("dod").graphHost, "dod-graph.microsoft.us");
    EXPECT_EQ(selectCloud("china").server, "partner.outlook.cn");
    EXPECT_TRUE(namesUsGovernmentExchange("outlook.office365.us"));
    // Feeds the DoD default back in, so the two functions must agree on it without the host being
    // spelled out here.
    EXPECT_TRUE(namesUsGovernmentExchange(selectCloud("dod").server));
    EXPECT_FALSE(namesUsGovernmentExchange("outlook.office365.com"));
    EXPECT_EQ(ewsDefaultScope(false), "https://outlook.office365.com/.default");
    EXPECT_EQ(ewsDefaultScope(true), "https://outlook.office365.us/.default");
}

// ---- The job side ----

EwsState sideOf(const std::string &user, int reader, void (*set)(EwsSettings &)) {
    EwsState state;
    set(state.settings);
    // The switches must be in place before this call, because it settles them in the same state:
    // for the writer the target's values overwrite the unsuffixed ones.
    settleLogonSide(state, user, reader);
    return state;
}

// With reader 1 and no undo the unsuffixed switches stay as given; gOAuth2 set to false must not
// turn gOAuth off.
TEST(LogonSide, TheReaderKeepsItsOwnSwitches) {
    const EwsState state = sideOf("ann@contoso.example", 1, [](EwsSettings &s) {
        s.gOAuth = true;
        s.gTenant = "contoso.example";
        s.gImpersonateUser = "svc";
        s.gHttpAuth = CURLAUTH_NTLM;
        s.gOAuth2 = false;
    });
    EXPECT_EQ(state.logon.gReader, 1);
    EXPECT_TRUE(state.settings.gOAuth);
    EXPECT_EQ(state.settings.gTenant, "contoso.example");
    EXPECT_EQ(state.settings.gImpersonateUser, "svc");
    EXPECT_EQ(state.settings.gHttpAuth, static_cast<long>(CURLAUTH_NTLM));
}

// The writer reads the unsuffixed fields too, so the values ending in 2 are moved into them. A
// switch without a target value must end at its neutral value and not keep the source's: the
// delegate admin becomes empty, Graph goes off and the HTTP method becomes -1.
TEST(LogonSide, TheWriterTakesTheTargetSwitches) {
    const EwsState state = sideOf("ann@contoso.example", 0, [](EwsSettings &s) {
        s.gOAuth = true;
        s.gTenant = "source.example";
        s.gClientId = "source-app";
        s.gOAuth2 = true;
        s.gTenant2 = "target.example";
        s.gImpersonateUser = "svc";
        s.gImpersonateUser2 = "target-svc";
        s.gImpersonatePassword2 = "pw2";
        s.gDelegateAdmin = "boss";
        s.gUseGraph = true;
        s.gHttpAuth = CURLAUTH_NTLM;
    });
    EXPECT_EQ(state.logon.gReader, 0);
    EXPECT_TRUE(state.settings.gOAuth);
    EXPECT_EQ(state.settings.gTenant, "target.example");
    // No target client id was given, so "source-app" must not survive: it belongs to the source
    // tenant's logon.
    EXPECT_EQ(state.settings.gClientId, "") << "the built-in application";
    EXPECT_EQ(state.settings.gImpersonateUser, "target-svc");
    EXPECT_EQ(state.settings.gImpersonatePassword, "pw2");
    EXPECT_EQ(state.settings.gDelegateAdmin, "");
    EXPECT_FALSE(state.settings.gUseGraph);
    EXPECT_EQ(state.settings.gHttpAuth, -1) << "any method";
}

// Undo turns the side round: reader 1 goes in, yet gReader comes out 0 and the target switches
// apply.
TEST(LogonSide, UndoMakesTheSourceCopyTheWriter) {
    const EwsState state = sideOf("ann@contoso.example", 1, [](EwsSettings &s) {
        s.undo = true;
        s.gOAuth = false;
        s.gOAuth2 = true;
        s.gUseGraph2 = true;
        // This flag marks gHttpAuth2 as given. The writer test above leaves it unset and ends with
        // -1; here the Basic method is carried over.
        s.authHttp2 = true;
        s.gHttpAuth2 = CURLAUTH_BASIC;
    });
    EXPECT_EQ(state.logon.gReader, 0);
    EXPECT_TRUE(state.settings.gOAuth);
    EXPECT_TRUE(state.settings.gUseGraph);
    EXPECT_EQ(state.settings.gHttpAuth, static_cast<long>(CURLAUTH_BASIC));
}

// The mixed case of the address checks that the domain is compared without regard to case. Neither
// side asks for Graph itself, so a true gUseGraph can come from the address alone.
TEST(LogonSide, AConsumerAddressForcesGraphOnBothSides) {
    for (int reader : {0, 1}) {
        const EwsState state = sideOf("Ann.Example@Hotmail.com", reader, [](EwsSettings &) {});
        EXPECT_TRUE(state.logon.gConsumerAccount) << reader;
        EXPECT_TRUE(state.settings.gUseGraph) << reader;
    }
    EXPECT_FALSE(sideOf("ann@contoso.example", 1, [](EwsSettings &) {}).logon.gConsumerAccount);
}

TEST(LogonSide, DeleteModeOfTheReaderIsAnnounced) {
    // Has to exist before sideOf runs, as the line is logged while the side is being settled.
    test::EngineJob job;
    (void)sideOf("ann@contoso.example", 1, [](EwsSettings &s) { s.deleteMsg = true; });
    EXPECT_TRUE(job.logHas("QP Info: deleting QPC migrated messages from this source system"));
}

} // namespace
} // namespace qp::ews
