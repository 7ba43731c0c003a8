// The logon dialog's texts per data type and tag, directly and through
// the engine's com_GetLogonParameters, which loads the plug-in for the
// call; and the probe call of Logon, the one other entry point built so
// far, beside the entry points that say they are not built yet.
#include "connectors/ews/logon_parameters.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "connectors/ews/ews_hosts.h"
#include "connectors/ews/logon.h"
#include "qp/codes.h"
#include "qp/com_loader.h"
#include "qp/connector.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Checks which texts fillLogonDialog writes into a LogonDialog and which it leaves alone, first on
// the struct with a table of inputs and expected texts, then through com_GetLogonParameters with
// plain char buffers. The marker "(kept)", or a buffer filled beforehand, shows what comes back
// untouched. The later tests call probeLogon on a fresh state and read the settings it leaves
// there, then load the plug-in with dlopen and call its exported functions, judging each by its
// result and by the job's log.
struct DialogCase {
    const char *name;
    int dataType;
    const char *tag;
    bool modernAuthentication;
    const char *switchList;
    const char *passwordLabel; // "(kept)": the caller's text stays
    const char *checkLabel;
    std::string (*defaultDatabase)();
};

void PrintTo(const DialogCase &c, std::ostream *out) { *out << c.name; }

// Expected value and marker in one: the test compares a row's function pointer with this function
// to decide whether the dialog starts with a server name.
std::string keptDatabase() { return "(kept)"; }

// The tag decides the expected server: EWS and EWSS give the on-premises hint, EWSR the hosted
// pattern, O365 and ONEDRIVE the worldwide host. The data type decides the switches: 0 expects
// /AUTHEWSI where 1 expects /AUTHEWSI2, and 9 expects an empty list.
const DialogCase kDialogCases[] = {
    {"MailSourceOnPremises", 0, "EWS", false, "/AUTHEWSI;/AUTHEWSD;/EWSARCHS;/AUTHHTTP;/EWSPUB;/D198", "Password:", "",
     onPremisesServerHint},
    {"MailTargetSecure", 1, "EWSS", false, "/AUTHEWSI2;/AUTHEWSD2;/EWSARCHT;/AUTHHTTP2;/EWSPUB2;/D251", "Password:", "",
     onPremisesServerHint},
    {"HostedExchange", 0, "EWSR", false, "/AUTHEWSI;/AUTHEWSD;/EWSARCHS;/AUTHHTTP;/EWSPUB;/D198", "Password:", "",
     hostedExchangePattern},
    {"Office365ModernAuthentication", 0, "O365", true, "/AUTHEWSI;/AUTHEWSD;/EWSARCHS;/AUTHHTTP;/EWSPUB;/D198",
     "(kept)", "", worldwideEwsHost},
    {"ContactSource", 2, "O365", false, "/CF", "Password:", "", worldwideEwsHost},
    {"ContactTarget", 3, "O365", false, "/CF;/LASTFIRST;/D219", "Password:", "", worldwideEwsHost},
    {"CalendarSource", 4, "O365", false, "/CAF", "Password:", "Upcoming events only", worldwideEwsHost},
    {"CalendarTarget", 5, "O365", false, "/CAF;/D127;/D207;/D211;/D219", "Password:", "", worldwideEwsHost},
    {"TaskSource", 6, "O365", false, "/CAT", "Password:", "", worldwideEwsHost},
    {"TaskTarget", 7, "O365", false, "/CAT;/D219", "Password:", "", worldwideEwsHost},
    {"OtherDataType", 9, "O365", false, "", "Password:", "", worldwideEwsHost},
    {"OneDrive", 0, "ONEDRIVE", false, "/AUTHEWSI;/AUTHEWSD;/EWSARCHS;/AUTHHTTP;/EWSPUB;/D198",
     "Password:", "Include Shared", worldwideEwsHost},
    {"GivenServerKept", 0, "EWS", false, "/AUTHEWSI;/AUTHEWSD;/EWSARCHS;/AUTHHTTP;/EWSPUB;/D198", "Password:", "",
     keptDatabase},
};

class LogonDialogTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(LogonDialogTest, FillsTheDialog) {
    const DialogCase &c = GetParam();
    EwsSettings settings;
    settings.gOAuth = c.modernAuthentication;
    LogonDialog dialog;
    // Fields start with the marker so that both outcomes show: miscLabel and browseFilter must
    // come back empty, while defaultUser and defaultMisc must still hold it.
    dialog.passwordLabel = dialog.defaultUser = dialog.defaultMisc = dialog.miscLabel = dialog.browseFilter = "(kept)";
    // Compares function addresses, not texts. Only GivenServerKept starts with a server name,
    // which the call must not replace; the other rows expect the tag's default.
    if (c.defaultDatabase == keptDatabase)
        dialog.defaultDatabase = "(kept)";
    fillLogonDialog(settings, c.dataType, c.tag, dialog);
    EXPECT_EQ(dialog.switchList, c.switchList);
    EXPECT_EQ(dialog.userLabel, "User Email:");
    EXPECT_EQ(dialog.passwordLabel, c.passwordLabel);
    EXPECT_EQ(dialog.databaseLabel, "Server Name:");
    EXPECT_EQ(dialog.miscLabel, "");
    EXPECT_EQ(dialog.checkLabel, c.checkLabel);
    EXPECT_EQ(dialog.browseFilter, "");
    EXPECT_EQ(dialog.defaultDatabase, c.defaultDatabase());
    EXPECT_EQ(dialog.defaultUser, "(kept)");
    EXPECT_EQ(dialog.defaultMisc, "(kept)");
}

// The row's name becomes part of the test's name, so it must be unique and hold only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Table, LogonDialogTest, ::testing::ValuesIn(kDialogCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Through the engine, which loads qpews.so (row 40) for the call: the
// switches of the job are read, so /AUTHEWSO leaves the password label.
TEST(LogonParametersExportTest, AnswersThroughTheEngine) {
    test::EngineJob job("/AUTHEWSO");
    char tag[] = "EWS";
    // Buffers that must be cleared start as "x", so an empty result proves a write; "keep" in the
    // password label proves that none took place.
    char user[256] = "", password[256] = "keep", database[256] = "", misc[256] = "x", check[256] = "x";
    char defaultUser[256] = "ann@example.org", defaultPassword[256] = "pw", defaultDatabase[256] = "";
    char defaultMisc[256] = "m", filter[256] = "x", switches[256] = "";
    int browse = 7;
    // The 1 after the row number is the data type: the switches expected below are those of the
    // MailTargetSecure row, with their 2 at the end, not those of type 0.
    ASSERT_EQ(com_GetLogonParameters(40, 1, 0, tag, user, password, database, misc, check, defaultUser, defaultPassword,
                                     defaultDatabase, defaultMisc, filter, &browse, switches),
              0);
    EXPECT_STREQ(user, "User Email:");
    EXPECT_STREQ(password, "keep");
    EXPECT_STREQ(database, "Server Name:");
    EXPECT_STREQ(misc, "");
    EXPECT_STREQ(check, "");
    EXPECT_STREQ(filter, "");
    EXPECT_STREQ(switches, "/AUTHEWSI2;/AUTHEWSD2;/EWSARCHT;/AUTHHTTP2;/EWSPUB2;/D251");
    EXPECT_EQ(std::string(defaultDatabase), onPremisesServerHint());
    EXPECT_STREQ(defaultUser, "ann@example.org");
    EXPECT_STREQ(defaultPassword, "pw");
    EXPECT_STREQ(defaultMisc, "m");
    EXPECT_EQ(browse, 7);
}

TEST(ProbeLogonTest, ChoosesTheAuthenticationByTagAndKeepsALongPasswordAsRefreshToken) {
    // One state serves all the calls, so each check reads what the latest call left behind.
    EwsState state;
    EXPECT_EQ(probeLogon(state, "pw", "EWS"), LogonContinue);
    EXPECT_EQ(state.settings.gHttpAuth, 8);
    EXPECT_EQ(probeLogon(state, "pw", "EWSS"), LogonContinue);
    EXPECT_EQ(state.settings.gHttpAuth, 8);
    EXPECT_EQ(probeLogon(state, "pw", "O365"), LogonContinue);
    EXPECT_EQ(state.settings.gHttpAuth, 1);
    EXPECT_EQ(state.logon.gPassword, "pw");
    // At 101 characters the password is taken as a refresh token: it lands in gRefreshToken and
    // gPassword is emptied. The two characters of "pw" stayed in gPassword.
    const std::string refreshKey(101, 'r');
    EXPECT_EQ(probeLogon(state, refreshKey, "O365"), LogonContinue);
    EXPECT_EQ(state.logon.gRefreshToken, refreshKey);
    EXPECT_EQ(state.logon.gPassword, "");
    EXPECT_EQ(state.transport.gCurl, nullptr) << "the probe opens nothing";
}

// The plug-in itself: the probe call succeeds, a real call without a user
// is refused, every entry point not built yet says so and fails.
TEST(PluginTest, ProbesAndNamesWhatIsNotBuiltYet) {
    test::EngineJob job;
    // RTLD_NOW resolves the plug-in's functions while loading, so an unresolved one fails here
    // with dlerror's text and not in the middle of a later call.
    void *plugin = dlopen((test::binDir() + "/qpews.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto logon = reinterpret_cast<LogonProc>(dlsym(plugin, "Logon"));
    auto writeMsg = reinterpret_cast<WriteMsgProc>(dlsym(plugin, "WriteMsg"));
    auto getUserList = reinterpret_cast<GetUserListProc>(dlsym(plugin, "GetUserList"));
    ASSERT_TRUE(logon && writeMsg && getUserList);
    char empty[8] = "", tag[] = "EWS";
    // The two logon calls differ only in their thirteenth argument: 0 makes this one a probe, 1
    // makes the next one a real logon, which the empty user then fails.
    EXPECT_EQ(
        logon(empty, empty, empty, empty, empty, empty, empty, empty, nullptr, empty, empty, 0, 0, 1, 0, tag, nullptr),
        LogonContinue);
    EXPECT_FALSE(job.logHas("QP Error: Logon is not built yet"));
    EXPECT_EQ(
        logon(empty, empty, empty, empty, empty, empty, empty, empty, nullptr, empty, empty, 0, 1, 1, 0, tag, nullptr),
        LogonBadUser);
    // The result alone could also come from an entry point that merely fails; the absent log line
    // tells the two apart.
    EXPECT_FALSE(job.logHas("QP Error: Logon is not built yet"));
    EXPECT_EQ(writeMsg(nullptr, empty, empty, 0), WriteMsgItemFailed) << "no record: the item fails";
    EXPECT_FALSE(job.logHas("QP Error: WriteMsg is not built yet"));
    EXPECT_EQ(getUserList(empty, empty), 0) << "no listing to open";
    EXPECT_FALSE(job.logHas("QP Error: GetUserList is not built yet"));
    // Unloads the plug-in while the job still exists, as `job` ends only with the scope. The three
    // function pointers are invalid from here on.
    dlclose(plugin);
}

} // namespace
} // namespace qp::ews
