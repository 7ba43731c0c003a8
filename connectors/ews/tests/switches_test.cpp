// The connector's switch table: every switch with its default and what it
// sets, the value rules (a switch as a value, a missing value, numbers out
// of range and their fallbacks), the reader's and the writer's twins, the
// scrambled passwords and proxy values, and the small text services of the
// switches (ConvertFolderPath, ParseProxyField, the computer's proxy).
#include "connectors/ews/switches.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "qp/com_registry.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::ews {
namespace {

// Splits a switch line at white space, so a test can write its tokens as one string. An empty text
// gives no tokens, which is how the defaults are observed. A value holding a blank can't be
// written this way and needs the vector form of apply.
std::vector<std::string> tokensOf(const std::string &text) {
    std::vector<std::string> tokens;
    std::istringstream words(text);
    std::string word;
    // Stream extraction skips runs of blanks and so can't yield an empty word. The two quotes
    // stand in for an empty value: "/PROXY ''" becomes the tokens "/PROXY" and "".
    while (words >> word)
        tokens.push_back(word == "''" ? std::string() : word);
    return tokens;
}

// Holds both targets of ReadSwitches together, because one switch can write to both: /DEBUG sets
// debug here and ToolkitDebug in the toolkit settings.
struct Applied {
    EwsSettings settings;
    toolkit::ToolkitSettings toolkit;
};

// Starts from newly constructed settings on each call, so nothing set by one token list carries
// over into the next observation.
Applied apply(const std::vector<std::string> &tokens) {
    Applied a;
    ReadSwitches(a.settings, a.toolkit, tokens);
    return a;
}
// Convenience form for lines without blanks inside a value; the splitting rules are those of
// tokensOf.
Applied apply(const std::string &tokens) { return apply(tokensOf(tokens)); }

// The scrambled form the console hands ("~" and hex), made by the engine.
std::string scrambled(const std::string &text) {
    // Room for the "~", two hex digits per character and the closing zero: the 10 characters of
    // "imp-secret" need 1 + 20 + 1 = 22 bytes. The zero fill also terminates the plain text copied
    // in below.
    std::vector<char> buffer(text.size() * 2 + 2, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    // Works in place: the buffer holds the plain text before the call and the scrambled text after
    // it. The return then copies up to the first zero, before the buffer is destroyed.
    encrypt2(1, buffer.data());
    return buffer.data();
}

// Turns a flag into one character so that several flags can be joined into a single expected text,
// such as "10" for the first on and the second off.
std::string yes(bool on) { return on ? "1" : "0"; }

using Observe = std::function<std::string(const Applied &)>;
// Builds an observer whose parameter is named a, so the expression must reach the settings through
// that name. It is evaluated each time the observer is called, not when the table is built.
#define SETTING(expression) [](const Applied &a) { return std::string(expression); }
// For flags in EwsSettings; a flag in the toolkit settings needs TOOLKIT_FLAG, since the two live
// in different members of Applied.
#define FLAG(member) [](const Applied &a) { return yes(a.settings.member); }
#define TOOLKIT_FLAG(member) [](const Applied &a) { return yes(a.toolkit.member); }
// Compares numbers as decimal text, so an expected value must be written without leading zeros or
// separators: "2048000".
#define NUMBER(member) [](const Applied &a) { return std::to_string(a.settings.member); }
#define TEXT(member) [](const Applied &a) { return a.settings.member; }

// One line of the table: the tokens to read, an observer that renders the affected settings as
// text, and that text without and with the tokens. Rendering everything as text lets flags,
// numbers and strings share one test body.
struct SwitchCase {
    const char *name;
    // The first token must be the switch under test, because EveryRowIsTested identifies the case
    // by it. The text must therefore not be empty; further tokens may be values or other switches.
    const char *tokens;
    Observe observe;
    const char *byDefault;
    const char *given;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const SwitchCase &c, std::ostream *out) { *out << c.name; }

class EverySwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    // GoogleTest constructs a new fixture for each case, so every row gets its own job, alive from
    // before the first apply until after the last check.
    test::EngineJob job;
};

TEST_P(EverySwitch, HasItsDefaultAndSetsItsSetting) {
    const SwitchCase &c = GetParam();
    // Reads an empty token list, so a changed default fails here even if the switch itself still
    // works.
    EXPECT_EQ(c.observe(apply("")), c.byDefault);
    EXPECT_EQ(c.observe(apply(c.tokens)), c.given);
    // Reading the switches twice gives the same settings.
    Applied twice = apply(c.tokens);
    // Reads into settings that are already filled. A switch that toggled its flag or appended to
    // its text would differ now, although it passed the check above.
    ReadSwitches(twice.settings, twice.toolkit, tokensOf(c.tokens));
    EXPECT_EQ(c.observe(twice), c.given);
}

// Shows both timeouts in one text, so a row also pins the one it doesn't give: "/HTTPTO 900" must
// yield "900,120", with the logon timeout still at its default.
#define TIMEOUTS SETTING(std::to_string(a.settings.CurlTimeout) + "," + std::to_string(a.settings.CurlLogonTimeout))
// The order is HTTP retries, seconds of sleep, post retries, as in the switch's value. "/POSTTO
// 10:2" gives "10,2,3", the last number being the default.
#define RETRIES                                                                                                        \
    SETTING(std::to_string(a.settings.MaxHTTPRetries) + "," + std::to_string(a.settings.SleepSeconds) + "," +          \
            std::to_string(a.settings.MaxPostRetries))
// The arguments are member names, which lets the reader's and the writer's fields use the same
// macro. The bars make visible where the value was split: "contoso.example|app-1|a/b" shows that
// the slash stayed in the secret.
#define TENANT(t, c, s) SETTING(a.settings.t + "|" + a.settings.c + "|" + a.settings.s)
#define ACCOUNT(u, p) SETTING(a.settings.u + "|" + a.settings.p)
// Renders the two flags, the size and the UPN. "11,2000000," means both flags on, the size 2000000
// and an empty UPN.
#define DETACH                                                                                                         \
    SETTING(yes(a.settings.gDetach) + yes(a.settings.gDetachDynamic) + "," + std::to_string(a.settings.gDetachSize) +  \
            "," + a.settings.gUPN)

// Rows that share a switch pin its edge cases. /D304 multiplies by 1024 with a floor of 100: 2000
// gives 2048000, 50 gives 102400, and a switch in place of the number leaves 150000000. The order
// of tokens matters too: /D207 clears d211, which is on by default, and a later /D211 sets it
// again. The "RefusesSwitch" rows show a following switch not being taken as the value but still
// taking effect itself.
const SwitchCase kSwitchCases[] = {
    // Transport and authentication.
    {"HttpTimeouts", "/HTTPTO 300:60", TIMEOUTS, "600,120", "300,60"},
    {"HttpTimeoutAloneKeepsLogonTimeout", "/HTTPTO 900", TIMEOUTS, "600,120", "900,120"},
    {"HttpTimeoutsBelowOneFallBack", "/HTTPTO 0:-4", TIMEOUTS, "600,120", "600,120"},
    {"HttpTimeoutWithoutValue", "/HTTPTO", TIMEOUTS, "600,120", "600,120"},
    {"PostRetriesTwoValues", "/POSTTO 10:2", RETRIES, "5,1,3", "10,2,3"},
    {"PostRetriesThreeValues", "/POSTTO 7:3:9", RETRIES, "5,1,3", "7,3,9"},
    {"PostRetriesZeroFallsBack", "/POSTTO 0", RETRIES, "5,1,3", "5,1,3"},
    {"PostRetriesSleepZeroFallsBack", "/POSTTO 4:0", RETRIES, "5,1,3", "4,1,3"},
    {"Proxy", "/PROXY host=p.example;port=3128", TEXT(gProxy), "", "host=p.example;port=3128"},
    {"NoEwsProxy", "/NOEWSPROXY", FLAG(noEwsProxy), "0", "1"},
    {"NoEwsProxy2", "/NOEWSPROXY2", FLAG(noEwsProxy2), "0", "1"},
    {"Cipher", "/CIPHER ECDHE-RSA-AES256-GCM-SHA384", TEXT(gCipherList), "", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"SslVersion", "/SSLVER 6", NUMBER(gSslVersion), "0", "6"},
    {"SslVersionOutOfRange", "/SSLVER 8", NUMBER(gSslVersion), "0", "0"},
    {"SslVersionNegative", "/SSLVER -1", NUMBER(gSslVersion), "0", "0"},
    {"AuthHttp", "/AUTHHTTP 8", NUMBER(gHttpAuth), "-1", "8"},
    {"AuthHttp2", "/AUTHHTTP2 1", SETTING(std::to_string(a.settings.gHttpAuth2) + yes(a.settings.authHttp2)), "-10",
     "11"},
    {"ModernAuthentication", "/AUTHEWSO", TENANT(gTenant, gClientId, gClientSecret), "||", "||"},
    {"ModernAuthenticationOn", "/AUTHEWSO", FLAG(gOAuth), "0", "1"},
    {"ModernAuthenticationTenantOnly", "/AUTHEWSO contoso.example", TENANT(gTenant, gClientId, gClientSecret), "||",
     "contoso.example||"},
    {"ModernAuthenticationAppOnlySlash", "/AUTHEWSO contoso.example/app-1/s3cr~et",
     TENANT(gTenant, gClientId, gClientSecret), "||", "contoso.example|app-1|s3cr~et"},
    {"ModernAuthenticationAppOnlyBar", "/AUTHEWSO contoso.example|app-1|a/b", TENANT(gTenant, gClientId, gClientSecret),
     "||", "contoso.example|app-1|a/b"},
    {"ModernAuthenticationRefusesSwitch", "/AUTHEWSO /DEBUG",
     SETTING(yes(a.settings.gOAuth) + a.settings.gTenant + yes(a.settings.debug)), "00", "11"},
    {"ModernAuthenticationWriter", "/AUTHEWSO2 t2/c2/s2",
     SETTING(yes(a.settings.gOAuth2) + yes(a.settings.gOAuth) + a.settings.gTenant2 + a.settings.gClientId2 +
             a.settings.gClientSecret2),
     "00", "10t2c2s2"},
    {"ImpersonationBar", "/AUTHEWSI admin@example.org|pw/1", ACCOUNT(gImpersonateUser, gImpersonatePassword), "|",
     "admin@example.org|pw/1"},
    {"ImpersonationSlash", "/AUTHEWSI admin@example.org/pw", ACCOUNT(gImpersonateUser, gImpersonatePassword), "|",
     "admin@example.org|pw"},
    {"ImpersonationWriter", "/AUTHEWSI2 w@example.org|pw2",
     SETTING(a.settings.gImpersonateUser2 + "|" + a.settings.gImpersonatePassword2 + "|" + a.settings.gImpersonateUser),
     "||", "w@example.org|pw2|"},
    {"Delegate", "/AUTHEWSD boss@example.org|dpw", ACCOUNT(gDelegateAdmin, gDelegatePassword), "|",
     "boss@example.org|dpw"},
    {"DelegateWriter", "/AUTHEWSD2 boss2@example.org/dpw2", ACCOUNT(gDelegateAdmin2, gDelegatePassword2), "|",
     "boss2@example.org|dpw2"},
    {"TokenLifetime", "/TOKEXP 1800", NUMBER(gTokenLifetime), "0", "1800"},
    {"NoExpectHeader", "/D198", FLAG(d198), "0", "1"},
    {"ServerVersion", "/D333 Exchange2013",
     SETTING(a.settings.gRequestServerVersion + "," + a.settings.gLegacyServerVersion),
     "Exchange2010_SP1,Exchange2007_SP1", "Exchange2013,Exchange2013"},
    {"ServerVersionRefusesSwitch", "/D333 /D234",
     SETTING(a.settings.gRequestServerVersion + yes(a.settings.gExchange15)), "Exchange2010_SP10", "Exchange2010_SP11"},
    {"Exchange15", "/D234", FLAG(gExchange15), "0", "1"},
    {"HidePassword", "/HPW", FLAG(hpw), "0", "1"},
    {"Interactive", "/QPGUI", FLAG(gInteractive), "0", "1"},
    {"InteractiveLt", "/QPLT", FLAG(gInteractive), "0", "1"},
    // Mode and logon.
    {"UseGraph", "/USEGRAPH", FLAG(gUseGraph), "0", "1"},
    {"UseGraph2", "/USEGRAPH2", SETTING(yes(a.settings.gUseGraph2) + yes(a.settings.gUseGraph)), "00", "10"},
    {"ArchiveSource", "/EWSARCHS", FLAG(ewsArchs), "0", "1"},
    {"ArchiveTarget", "/EWSARCHT", FLAG(ewsArcht), "0", "1"},
    {"PublicFolders", "/EWSPUB", FLAG(ewsPub), "0", "1"},
    {"PublicFolders2", "/EWSPUB2", FLAG(ewsPub2), "0", "1"},
    {"Undo", "/UNDO", FLAG(undo), "0", "1"},
    {"DeleteMsg", "/DELETEMSG", FLAG(deleteMsg), "0", "1"},
    {"DeleteAllGroups", "/DELALLGRPS", FLAG(delAllGrps), "0", "1"},
    {"DeleteEmptiedFolders", "/D336", FLAG(d336), "0", "1"},
    {"TargetUpn", "/TARGETUPN ann@example.org", TEXT(gUPN), "", "ann@example.org"},
    {"TargetUpnWithoutAt", "/TARGETUPN ann", TEXT(gUPN), "", ""},
    {"TargetUpnRefusesSwitch", "/TARGETUPN /USEGRAPH", SETTING(a.settings.gUPN + yes(a.settings.gUseGraph)), "0", "1"},
    {"RootFolderLowerCased", "/D309 ArchiveMsgFolderRoot", TEXT(gRootFolderId), "msgfolderroot",
     "archivemsgfolderroot"},
    {"GroupId", "/D339 0a1b-2c", TEXT(gGroupId), "", "0a1b-2c"},
    {"KqlEscaped", "/KQL from:ann&size>10", TEXT(gKqlQuery), "", "from%3Aann%26size%3E10"},
    {"GroupName", "/GN Archive", TEXT(gGroupName), "root", "Archive"},
    {"ContactsFolderPath", "/CF a//b/c", TEXT(ContactsFolderName), "", "a/b^c"},
    {"CalendarFolderPath", "/CAF Work/Team", TEXT(CalendarFolderName), "", "Work^Team"},
    {"TasksFolderPath", "/CAT Tasks/Mine", TEXT(TasksFolderName), "", "Tasks^Mine"},
    {"NotesFolderPath", "/CAN Old/Notes", TEXT(NotesFolderName), "Notes", "Old^Notes"},
    {"ClassPrefixes", "/D219", FLAG(d219), "0", "1"},
    {"LocalizedNames", "/D264", FLAG(d264), "0", "1"},
    {"ClassFilterOff", "/D282", FLAG(d282), "0", "1"},
    {"OnlyClass", "/D341 IPF.Task", TEXT(d341), "", "IPF.Task"},
    {"SuggestedContacts", "/ULMEX2", FLAG(ulmex2), "0", "1"},
    {"SharedWithMe", "/D319", FLAG(d319), "0", "1"},
    {"SharePointLibraries", "/D319E", FLAG(d319e), "0", "1"},
    // Reader and writer behaviour.
    {"DetachRemote", "/DETACHREMOTE", DETACH, "00,0,", "10,2000000,"},
    {"DetachDynamic", "/DETACHDYNAMIC", DETACH, "00,0,", "11,2000000,"},
    {"DetachValueRemoteDrive", "/DETACH RemoteDrive", DETACH, "00,0,", "10,2000000,"},
    {"DetachValueDynamic", "/DETACH dynamic", DETACH, "00,0,", "11,2000000,"},
    {"DetachValueOther", "/DETACH other", DETACH, "00,0,", "00,2000000,"},
    {"DetachKeepsGivenSize", "/D302 500 /DETACHREMOTE", DETACH, "00,0,", "10,500,"},
    {"DetachSizeBelowOne", "/D302 -3", DETACH, "00,0,", "10,0,"},
    {"AttachFolder", "/D302B root", TEXT(gAttachFolderName), "Detached Migration Attachments", "root"},
    {"MaxAttachSize", "/MAXATTACHSIZE 1000000",
     SETTING(std::to_string(a.settings.gDetachSize) + "," + std::to_string(a.settings.gAttachLimit)), "0,4294900",
     "1000000,1000000"},
    {"ShareUploads", "/D319B", FLAG(d319b), "0", "1"},
    {"ShareInvites", "/D319C", FLAG(d319c), "0", "1"},
    {"BundleItems", "/D251 20", NUMBER(d251), "1", "20"},
    {"BundleItemsBelowOne", "/D251 0", NUMBER(d251), "1", "1"},
    {"BundleSize", "/D304 2000", NUMBER(d304), "150000000", "2048000"},
    {"BundleSizeBelowHundred", "/D304 50", NUMBER(d304), "150000000", "102400"},
    {"BundleSizeWithoutNumber", "/D304 /DEBUG", NUMBER(d304), "150000000", "150000000"},
    {"GetItemIds", "/D252 10", NUMBER(d252), "1", "10"},
    {"GetItemIdsBelowOne", "/D252 -2", NUMBER(d252), "1", "1"},
    {"SyncFile", "/D257 /data/sync.dat", SETTING(yes(a.settings.gSynchFolders) + a.settings.gSyncFile), "0",
     "1/data/sync.dat"},
    {"FailedIds", "/D327 /data/failed.txt", TEXT(gFailedIdsFile), "", "/data/failed.txt"},
    {"FailedIdsOffAgain", "/D327 /data/failed.txt /D327 ''", TEXT(gFailedIdsFile), "", ""},
    {"FailedOnly", "/D328", FLAG(d328), "0", "1"},
    {"SkipSubject", "/D325 [SPAM]", TEXT(d325), "", "[SPAM]"},
    {"CalendarResponses", "/D273", FLAG(d273), "0", "1"},
    {"ChangedOccurrences", "/D271", FLAG(d271), "0", "1"},
    {"SingleOccurrences", "/D179", FLAG(d179), "0", "1"},
    {"SendMeetings", "/D207", SETTING(yes(a.settings.d207) + yes(a.settings.d211)), "01", "10"},
    {"SendMeetingsThenD211", "/D207 /D211", SETTING(yes(a.settings.d207) + yes(a.settings.d211)), "01", "11"},
    {"D211Alone", "/D211", FLAG(d211), "1", "1"},
    {"LocationAttendees", "/D313", FLAG(d313), "0", "1"},
    {"ItemZoneName", "/D324", FLAG(d324), "0", "1"},
    {"UpcomingInvitations", "/D347", FLAG(d347), "0", "1"},
    {"TeamsMeetings", "/D330", FLAG(d330), "0", "1"},
    {"WriterTestMode", "/D329", FLAG(d329), "0", "1"},
    {"ContactNames", "/D263", FLAG(d263), "0", "1"},
    {"ListEditFlag", "/D221", FLAG(d221), "0", "1"},
    {"SuppressedLevels", "/D49 2", NUMBER(d49), "0", "2"},
    {"Sleep", "/SLEEP 250", NUMBER(sleepMilliseconds), "0", "250"},
    {"SleepBelowOne", "/SLEEP -5", NUMBER(sleepMilliseconds), "0", "0"},
    {"MailRules", "/MAILRULES", FLAG(mailRules), "0", "1"},
    {"MailRulesC", "/MAILRULES-C", FLAG(mailRulesC), "0", "1"},
    {"DstOffset", "/DSTOFFSET -30", SETTING(std::to_string(a.settings.gDstOffset) + yes(a.settings.dstOffsetGiven)),
     "00", "-301"},
    {"PassThru", "/D81", SETTING(std::to_string(a.toolkit.RawMessageCopy)), "0", "1"},
    {"PassThruSmime", "/D81B", SETTING(std::to_string(a.toolkit.RawMessageCopy)), "0", "2"},
    // The message toolkit's options.
    {"TextWithHtml", "/D169", TOOLKIT_FLAG(TextWithHtml), "0", "1"},
    {"ReuseHeaderPart", "/D68", TOOLKIT_FLAG(ReuseHeaderPart), "0", "1"},
    {"KeepHeaderPart", "/EIH", TOOLKIT_FLAG(KeepHeaderPart), "0", "1"},
    {"DropCalendarParts", "/D142", TOOLKIT_FLAG(DropCalendarParts), "0", "1"},
    {"HtmlMetaCharsetOff", "/D253", TOOLKIT_FLAG(HtmlMetaCharset), "1", "0"},
    {"DigestMessageId", "/DEDUP", TOOLKIT_FLAG(DigestMessageId), "0", "1"},
    // Debug and test.
    {"Debug", "/DEBUG", SETTING(yes(a.settings.debug) + yes(a.toolkit.ToolkitDebug)), "00", "11"},
    {"CurlDebug", "/CURLDEBUG", FLAG(curlDebug), "0", "1"},
    {"CurlDebugX", "/CURLDEBUGX", FLAG(curlDebugX), "0", "1"},
    {"XCurlDebug", "/XCURLDEBUG", FLAG(xCurlDebug), "0", "1"},
    {"LogUuid", "/LOGUUID", FLAG(logUuid), "0", "1"},
    {"LogSubjects", "/LSUB", SETTING(yes(a.settings.lsub) + yes(a.toolkit.LogSubjects)), "00", "11"},
    {"CalDebug", "/CALDEBUG", FLAG(calDebug), "0", "1"},
    {"MailDebug", "/MAILDEBUG", FLAG(mailDebug), "0", "1"},
    {"ConDebug", "/CONDEBUG", FLAG(conDebug), "0", "1"},
    {"CalDebug2", "/CALDEBUG2", FLAG(calDebug2), "0", "1"},
    {"DataDebug", "/DATADEBUG case7",
     SETTING(yes(a.settings.calDebug) + yes(a.settings.mailDebug) + yes(a.settings.conDebug) +
             a.settings.gDebugSubfolder),
     "000", "111case7"},
    {"DataDebugRefusesSwitch", "/DATADEBUG /LSUB", SETTING(a.settings.gDebugSubfolder + yes(a.settings.lsub)), "0",
     "1"},
    {"CustData", "/CUSTDATA /data/cases", TEXT(custData), "", "/data/cases"},
    {"FakeEws", "/FAKE_EWS", FLAG(fakeEws), "0", "1"},
};

// The case's name becomes the last part of the test's name. GoogleTest requires these names to be
// unique and made of letters, digits and underscores, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Table, EverySwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every row of the table has a case above (by switch name).
TEST(SwitchTableTest, EveryRowIsTested) {
    // Goes from the switch table to the cases, so adding a switch without a case fails here.
    for (const auto &row : switchTable()) {
        bool found = false;
        // Only the first token counts. "/D304 /DEBUG" covers /D304 but is no case for /DEBUG,
        // which needs a row of its own.
        for (const SwitchCase &c : kSwitchCases)
            found = found || tokensOf(c.tokens).front() == row.name;
        // A non-fatal check, so one run reports all switches that lack a case.
        EXPECT_TRUE(found) << row.name;
    }
}

// A token is a switch only when it matches exactly: the engine upper-cases
// switches, so a lower-case word and a value holding a switch's name are
// not switches, and every token is examined as a switch too.
TEST(SwitchTableTest, ValuesAreExaminedAsSwitchesToo) {
    test::EngineJob job;
    // /D325 takes the next token as its text even though it names a switch. That token is then
    // examined in its own right and turns debug on. The lower-case "/cf" matches nothing, so "x"
    // is not taken as a folder.
    Applied a = apply("/D325 /DEBUG /cf x");
    EXPECT_EQ(a.settings.d325, "/DEBUG");
    EXPECT_TRUE(a.settings.debug);
    // Would be "x" if switches were matched without regard to case.
    EXPECT_EQ(a.settings.ContactsFolderName, "");
}

TEST(SwitchTableTest, ScrambledPasswordsAndProxyAreUnscrambled) {
    test::EngineJob job;
    // The semicolons and the "@" in the password check that the text survives the round trip
    // whole, before its fields are looked up.
    const std::string proxy = "host=127.0.0.1;port=3128;user=ann;password=p@ss";
    // Uses the vector form because the impersonation value has a blank before its bar, which
    // tokensOf would split into two tokens. The proxy is scrambled as a whole, the accounts only
    // in the part after the separator.
    Applied a = apply(std::vector<std::string>{"/PROXY", scrambled(proxy), "/AUTHEWSI",
                                               "admin@example.org |" + scrambled("imp-secret"), "/AUTHEWSD",
                                               "boss@example.org/" + scrambled("del-secret")});
    EXPECT_EQ(a.settings.gProxy, proxy);
    EXPECT_EQ(a.settings.gImpersonateUser, "admin@example.org") << "the impersonation user is trimmed";
    EXPECT_EQ(a.settings.gImpersonatePassword, "imp-secret");
    // Here a slash separates the user from the scrambled password, whereas the impersonation value
    // above uses a bar.
    EXPECT_EQ(a.settings.gDelegateAdmin, "boss@example.org");
    EXPECT_EQ(a.settings.gDelegatePassword, "del-secret");
}

// The numbers' lines and the account switches' debug lines, which show no
// password, wherever /DEBUG stands.
TEST(SwitchTableTest, LogsItsLinesAndNoPassword) {
    // Must exist before the switches are read, since the checks below look for the lines in this
    // job's log.
    test::EngineJob job;
    (void)apply("/AUTHEWSI imp@example.org|imp-secret /AUTHEWSI2 imp2@example.org|imp2-secret /AUTHEWSD "
                "del@example.org|del-secret /HTTPTO 900 /POSTTO 10:2 /SSLVER 6 /D327 /x/failed.txt /DEBUG");
    // /DEBUG is the last token of the line, so this text can't depend on the debug flag having
    // been set when /AUTHEWSI was reached.
    EXPECT_TRUE(job.logHas("debug: Source AuthEWS (Impersonate) found, authuser=imp@example.org|"));
    EXPECT_TRUE(job.logHas("debug: Target AuthEWS (Impersonate) found, authuser=imp2@example.org|"));
    EXPECT_TRUE(job.logHas("debug: AuthEWS (Delegate) found, delegate admin=del@example.org, delegate pass=*****"));
    // The line shows the values in effect, not just those given: 120 is the default logon timeout,
    // as "/HTTPTO 900" has no second number.
    EXPECT_TRUE(job.logHas("CurlTimeout=900, CurlLogonTimeout=120"));
    EXPECT_TRUE(job.logHas("EWS: MaxHTTPRetries=10, SleepSeconds=2, MaxPostRetries=3"));
    EXPECT_TRUE(job.logHas("forcing TLS version 1.2"));
    EXPECT_TRUE(job.logHas("Failed Ids to be stored in /x/failed.txt"));
    // All three passwords of the line contain "secret", so one search over every log line covers
    // them. A password added to this test should contain the word as well.
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// The job's parameter list through com_GetParm.
TEST(SwitchTableTest, ReadsTheJobsParameterList) {
    // The caret separates the parameters, giving the tokens "/USEGRAPH", "/D251" and "7".
    test::EngineJob job("/USEGRAPH^/D251^7");
    EwsSettings settings;
    toolkit::ToolkitSettings toolkit;
    // Without a token list the switches come from the current job, so the job has to be
    // constructed first.
    ReadSwitches(settings, toolkit);
    EXPECT_TRUE(settings.gUseGraph);
    // Shows that a switch and its value, separate entries in the job's list, are still paired.
    EXPECT_EQ(settings.d251, 7);
}

TEST(ConvertFolderPathTest, JoinsLevelsWithCaretsAndKeepsDoubledSlashes) {
    // A doubled slash becomes one literal slash inside a name, and a single slash becomes the
    // caret between levels.
    EXPECT_EQ(ConvertFolderPath("a//b/c"), "a/b^c");
    // Slashes at the start and end are not trimmed; each becomes a caret.
    EXPECT_EQ(ConvertFolderPath("/Inbox/"), "^Inbox^");
    // Pairs are taken from the left: the first two of the three slashes give "/", the third gives
    // "^".
    EXPECT_EQ(ConvertFolderPath("x///y"), "x/^y");
    // A path that is too long is cut to 1023 characters rather than refused.
    EXPECT_EQ(ConvertFolderPath(std::string(1500, 'n')).size(), 1023u);
}

TEST(ParseProxyFieldTest, FindsFieldsWithoutRegardToCase) {
    // The field names are in mixed case while the lookups below are in lower case, and the last
    // field has no closing semicolon.
    const std::string proxy = "Host=p.example;PORT=3128;protocol=socks5";
    // The name is passed with its equals sign, and the value ends before the next semicolon.
    EXPECT_EQ(ParseProxyField(proxy, "host="), "p.example");
    EXPECT_EQ(ParseProxyField(proxy, "port="), "3128");
    // The last value runs to the end of the text.
    EXPECT_EQ(ParseProxyField(proxy, "protocol="), "socks5");
    // A field that is absent gives nullopt, which a caller can tell apart from a field with an
    // empty value.
    EXPECT_EQ(ParseProxyField(proxy, "user="), std::nullopt);
}

// /PROXY with an empty value takes the computer's proxy from the current
// user's Internet settings.
TEST(ComputerProxyTest, ComesFromTheInternetSettings) {
    test::EngineJob job;
    const char *key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // Asserts rather than expects, because the results below mean nothing if a registry value was
    // not written.
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyEnable", "dword:0"), 1);
    // The server is set while the proxy is still disabled, so the empty result below comes from
    // ProxyEnable and not from a missing server.
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyServer", "proxy.example:3128"), 1);
    EXPECT_EQ(apply("/PROXY ''").settings.gProxy, "") << "ProxyEnable 0";
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyEnable", "dword:1"), 1);
    // The registry's "host:port" form is rewritten into the fields that /PROXY itself uses, so
    // that ParseProxyField can read either source.
    EXPECT_EQ(apply("/PROXY ''").settings.gProxy, "host=proxy.example;port=3128");
    // Drops the port while ProxyEnable stays at 1 from the step before.
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyServer", "proxy.example"), 1);
    // A server without a port gets 8080. The switch stands alone here, so a missing value acts
    // like the empty one.
    EXPECT_EQ(apply("/PROXY").settings.gProxy, "host=proxy.example;port=8080");
    // The registry still holds an enabled proxy at this point, so this shows that a given value
    // takes precedence over it.
    EXPECT_EQ(apply("/PROXY host=given").settings.gProxy, "host=given");
}

} // namespace
} // namespace qp::ews
