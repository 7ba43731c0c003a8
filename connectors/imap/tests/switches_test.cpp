// The IMAP connector's switch table: every switch with its default and what
// it sets (the connector's settings and the toolkit's), the rules of values
// (a switch word as a value, a missing value, numbers out of range), the
// credentials' separators and scrambled passwords, and values too long for
// their fields, which are refused by name.
#include "connectors/imap/switches.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qp/com_job.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

// Runs command lines, each written as one string, through readSwitches and compares the settings
// that come out. The string is split at white space, applied to fresh default settings, and read
// back as text, so that flags, numbers and strings share one comparison. A parameterised test
// takes each case of the table twice, without switches and with its own, and another test holds
// the connector's switch table against those cases. The remaining tests cover values that are
// missing, out of range, scrambled or too long, and often check the job's log as well.
std::vector<std::string> tokensOf(const std::string &text) {
    std::vector<std::string> tokens;
    std::istringstream words(text);
    std::string word;
    // Extraction skips white space and so cannot yield an empty word; '' in the text stands for
    // one. A value with a blank in it cannot be written at all.
    while (words >> word)
        tokens.push_back(word == "''" ? std::string() : word);
    return tokens;
}

// Holds both groups of settings by value, so one call of apply leaves nothing behind for the next
// and a default can be checked at any point in a test.
struct Applied {
    ImapSettings settings;
    toolkit::ToolkitSettings toolkit;
};

// The target is a temporary through which readSwitches writes into the local settings; they are
// then returned by value. Switches take effect in one call, so "/TO 30 /TO" tests what the second
// does to the first.
Applied apply(const std::string &tokens) {
    Applied a;
    readSwitches(SwitchTarget{a.settings, a.toolkit}, tokensOf(tokens));
    return a;
}

// Gives text so that several flags can be joined into one expected value: /DEBUG, which sets two,
// is checked as "11".
std::string yes(bool on) { return on ? "1" : "0"; }

// One setting as text, read from what the switches set.
using Observe = std::function<std::string(const Applied &)>;
// The expression is written in terms of the lambda's parameter, so it must call it "a". It may be
// a std::string or a join of several, but a comma outside parentheses would split it into two
// macro arguments.
#define SETTING(expression) [](const Applied &a) { return std::string(expression); }
// Only for members that are on or off. A number would be reduced to 1, which is why
// RawMessageCopy, set to 1 by /D81 and to 2 by /D81B, goes through SETTING instead.
#define FLAG(member) [](const Applied &a) { return yes(a.settings.member); }
#define TOOLKIT_FLAG(member) [](const Applied &a) { return yes(a.toolkit.member); }
// Looks in the connector's settings only; a number in the toolkit's settings needs SETTING.
#define NUMBER(member) [](const Applied &a) { return std::to_string(a.settings.member); }

// One switch with a sample value and the text expected before and after it. The two expected texts
// have to differ, or the case would pass even if the switch did nothing; for a switch that turns
// something off, such as /D253, they are "1" and then "0".
struct SwitchCase {
    // Becomes part of the test's name, so it may hold only letters and digits, and no two cases
    // may share it.
    const char *name;
    // The first word must be the switch exactly as the switch table spells it, with or without a
    // slash, because the coverage test looks it up by that word.
    const char *tokens;
    // Where a switch sets more than one thing, the values are joined with commas, so a side effect
    // such as /MAXIMAPSESS turning on reconnection is checked too.
    Observe observe;
    const char *byDefault;
    const char *given;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failed case;
// without it the message would show the raw bytes of the struct.
void PrintTo(const SwitchCase &c, std::ostream *out) { *out << c.name; }

class EverySwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    test::EngineJob job;
};

// The run without switches comes first and pins the default, so a changed default fails here even
// when the switch itself still works.
TEST_P(EverySwitch, HasItsDefaultAndSetsItsSetting) {
    const SwitchCase &c = GetParam();
    EXPECT_EQ(c.observe(apply("")), c.byDefault);
    EXPECT_EQ(c.observe(apply(c.tokens)), c.given);
}

// A new row in the connector's switch table needs a case here. Some expected values are not the
// given ones: /MAXIMAP 100 is stored as 100 * 1024 = 102400, and /LISTDIR and /ATTACHDIR add the
// closing slash to their folder. /AUTHEWSO stops splitting after the second separator, so
// "tenant/app/se/cret" keeps "se/cret" whole as its last part, while /XOAUTH keeps "key|secret"
// unsplit. /XOAUTHSA splits at the bar and leaves the slashes of the key file's path alone.
const SwitchCase kSwitchCases[] = {
    // Connection and transport.
    {"Ssl", "/SSL 2", SETTING(std::to_string(a.settings.gSSL) + "," + std::to_string(a.settings.gSslVersion)), "1,0",
     "1,2"},
    {"ImapSslVer", "/IMAPSSLVER 6", NUMBER(gCurlSslVersion), "0", "6"},
    {"UseCurl", "/USECURL", FLAG(gUseCurl), "0", "1"},
    {"CurlDebug", "/CURLDEBUG", FLAG(gCurlDebug), "0", "1"},
    {"Timeout", "/TO 15", NUMBER(gTimeoutSeconds), "60", "15"},
    {"MaxTimeouts", "/MTO 9", NUMBER(gMaxTimeouts), "5", "9"},
    {"Reconnect", "/D197 7", SETTING(yes(a.settings.gAllowReconnect) + "," + std::to_string(a.settings.gMaxReconnects)),
     "0,3", "1,7"},
    {"MaxImap", "/MAXIMAP 100",
     SETTING(yes(a.settings.gAllowReconnect) + "," + std::to_string(a.settings.gMaxIMAPBytes)), "0,0", "1,102400"},
    {"MaxImapSession", "/MAXIMAPSESS 600",
     SETTING(yes(a.settings.gRenewByTime) + "," + std::to_string(a.settings.gRenewSeconds) + "," +
             yes(a.settings.gAllowReconnect)),
     "0,3000,0", "1,600,1"},
    {"LotusLive", "/LOTUSLIVE", FLAG(gLotusLiveTarget), "0", "1"},
    // Authentication.
    {"ProxyAuth", "/PROXYAUTH ann|pw", SETTING(a.settings.gProxyUser + "," + a.settings.gProxyPassword), ",", "ann,pw"},
    {"ProxyAuth2", "/PROXYAUTH2 bob|pw2", SETTING(a.settings.gProxyUser2 + "," + a.settings.gProxyPassword2), ",",
     "bob,pw2"},
    {"AuthExchange", "/AUTHEXCHANGE adm|pw",
     SETTING(a.settings.gAdminUser + "," + a.settings.gAdminPassword + "," + yes(a.settings.gAuthExchange)), ",,0",
     "adm,pw,1"},
    {"AuthExchange2", "/AUTHEXCHANGE2 adm2|pw",
     SETTING(a.settings.gAdminUser2 + "," + a.settings.gAdminPassword2 + "," + yes(a.settings.gAuthExchange)), ",,0",
     "adm2,pw,1"},
    {"AuthPlain", "/AUTHPLAIN adm/pw",
     SETTING(a.settings.gAdminUser + "," + a.settings.gAdminPassword + "," + yes(a.settings.gAuthPlain)), ",,0",
     "adm,pw,1"},
    {"AuthPlain2", "/AUTHPLAIN2 adm2|pw",
     SETTING(a.settings.gAdminUser2 + "," + a.settings.gAdminPassword2 + "," + yes(a.settings.gAuthPlain)), ",,0",
     "adm2,pw,1"},
    {"AuthExternal", "/AUTHEXTERNAL", FLAG(gAuthExternal), "0", "1"},
    {"AuthExternal2", "/AUTHEXTERNAL2", FLAG(gAuthExternal2), "0", "1"},
    {"XOAuth", "/XOAUTH key|secret", SETTING(a.settings.gXOAuth), "", "key|secret"},
    {"XOAuth2", "/XOAUTH2 key2|secret2", SETTING(a.settings.gXOAuth2), "", "key2|secret2"},
    {"XOAuthSa", "/XOAUTHSA sa@x.example|/keys/k.json", SETTING(a.settings.gServiceAccount + "," + a.settings.gKeyFile),
     ",", "sa@x.example,/keys/k.json"},
    {"XOAuthSa2", "/XOAUTHSA2 sb@x.example|k2", SETTING(a.settings.gServiceAccount2 + "," + a.settings.gKeyFile2), ",",
     "sb@x.example,k2"},
    {"XMasterAuth", "/XMASTERAUTH s3cret", SETTING(a.settings.gMasterSecret), "", "s3cret"},
    {"MasterUser", "/MASTERUSER master", SETTING(a.settings.gMasterUser), "", "master"},
    {"AuthEwso", "/AUTHEWSO tenant/app/se/cret",
     SETTING(a.settings.gTenant + "," + a.settings.gAppId + "," + a.settings.gAppSecret), ",,", "tenant,app,se/cret"},
    {"ImapEwsoToken", "IMAPEWSO tenant|app|secret",
     SETTING(a.settings.gTenant + "," + a.settings.gAppId + "," + a.settings.gAppSecret), ",,", "tenant,app,secret"},
    {"AuthEwso2", "/AUTHEWSO2 t2/a2/s2",
     SETTING(yes(a.settings.gUseEwso2) + "," + a.settings.gTenant2 + "," + a.settings.gAppId2 + "," +
             a.settings.gAppSecret2),
     "0,,,", "1,t2,a2,s2"},
    {"ImapEwso2Token", "IMAPEWSO2 t2", SETTING(yes(a.settings.gUseEwso2) + "," + a.settings.gTenant2), "0,", "1,t2"},
    {"TokenLifetime", "/TOKEXP 600", NUMBER(gTokenLifetime), "0", "600"},
    {"GwTrusted", "/GWTRUSTED", FLAG(gTrustedApp), "0", "1"},
    {"GwTrusted2", "/GWTRUSTED2", FLAG(gTrustedApp2), "0", "1"},
    {"GwAppKey", "/GWAPPKEY /etc/gwappkey.dat", SETTING(a.settings.gAppKeyPath), "", "/etc/gwappkey.dat"},
    {"HidePassword", "/HPW", FLAG(gHidePassword), "0", "1"},
    // Folders and listing.
    {"GroupName", "/GN Archive", SETTING(a.settings.gGroupName), "root", "Archive"},
    {"ImapList", "/IMAPLIST Work*", SETTING(a.settings.gImapList), "", "Work*"},
    {"Namespace", "/NAMESPACE #shared", SETTING(a.settings.gNamespace), "", "#shared"},
    {"ListDir", "/LISTDIR /var/lists", SETTING(a.settings.gListDir), "", "/var/lists/"},
    {"SharedFolders", "/ZFOLDERS /srv/shared.txt", SETTING(a.settings.gSharedFolderPath), "", "/srv/shared.txt"},
    {"D239", "/D239", FLAG(d239), "0", "1"},
    {"D200", "/D200", FLAG(d200), "0", "1"},
    {"D151", "/D151", FLAG(d151), "0", "1"},
    {"D176", "/D176", FLAG(d176), "0", "1"},
    {"D64", "/D64 !Junk", SETTING(a.settings.d64), "", "!Junk"},
    {"ShowViews", "/SHOWVIEWS", FLAG(showViews), "0", "1"},
    {"D237", "/D237", FLAG(d237), "0", "1"},
    {"NoInventory", "/NOINVENTORY", FLAG(noInventory), "0", "1"},
    {"D238", "/D238", FLAG(d238), "0", "1"},
    {"D321", "/D321", FLAG(d321), "0", "1"},
    {"ContactsFolder", "/CF Kontakte", SETTING(a.settings.gContactsFolder), "", "Kontakte"},
    {"CalendarFolder", "/CAF Kalender", SETTING(a.settings.gCalendarFolder), "", "Kalender"},
    {"TasksFolder", "/CAT Aufgaben", SETTING(a.settings.gTasksFolder), "", "Aufgaben"},
    {"Locale", "/LOCALE 1031", NUMBER(gLocale), "0", "1031"},
    // Reader.
    {"ImapSearch", "/IMAPSEARCH UNSEEN", SETTING(a.settings.gImapSearch), "", "UNSEEN"},
    {"MsgDate", "/MSGDATE 1", SETTING(a.settings.gMsgDate), "", "1"},
    {"SubjectFilter", "/CFILTER [list]", SETTING(a.settings.gSubjectFilter), "", "[list]"},
    {"ImapMsg", "/IMAPMSG 40", NUMBER(imapMsg), "1", "40"},
    {"D114", "/D114", FLAG(d114), "0", "1"},
    {"D316", "/D316", FLAG(d316), "0", "1"},
    {"D279", "/D279", FLAG(d279), "0", "1"},
    {"D243", "/D243", FLAG(d243), "0", "1"},
    {"Undelete", "/UNDELETE", FLAG(undelete), "0", "1"},
    {"D137", "/D137", FLAG(d137), "0", "1"},
    {"DeleteMsg", "/DELETEMSG", FLAG(deleteMsg), "0", "1"},
    {"Undo", "/UNDO", FLAG(undo), "0", "1"},
    {"D326", "/D326", FLAG(d326), "0", "1"},
    {"FailedIds", "/D327 /tmp/failed.txt", SETTING(yes(a.settings.gFailedIds) + "," + a.settings.gFailedIdsPath), "0,",
     "1,/tmp/failed.txt"},
    {"D328", "/D328", FLAG(d328), "0", "1"},
    {"D348", "/D348", FLAG(d348), "0", "1"},
    {"D352", "/D352", FLAG(d352), "0", "1"},
    {"SyncState", "/D120 /var/state/uids.txt", SETTING(a.settings.gSyncStatePath), "", "/var/state/uids.txt"},
    {"Recovery", "/D303 /var/state/recover.txt", SETTING(a.settings.gRecoveryPath), "", "/var/state/recover.txt"},
    {"MaxAttachSize", "/MAXATTACHSIZE 1000", SETTING(std::to_string(a.settings.maxAttachSize)), "4294900", "1000"},
    {"D41", "/D41 30", NUMBER(d41), "1825", "30"},
    {"SaveData", "/SAVEDATA", FLAG(gSaveData), "0", "1"},
    {"LocalDebug", "/LDEBUG", FLAG(gLocalDebug), "0", "1"},
    {"LogUuid", "/LOGUUID", FLAG(logUuid), "0", "1"},
    {"QpGui", "/QPGUI", FLAG(qpGui), "0", "1"},
    {"DetachRemote", "/DETACHREMOTE", FLAG(detachRemote), "0", "1"},
    // Writer.
    {"Sleep", "/SLEEP 250", NUMBER(sleepMilliseconds), "0", "250"},
    {"Ic", "/IC", FLAG(ic), "0", "1"},
    {"NoFolderSpace", "/NOFOLDERSPACE", FLAG(noFolderSpace), "0", "1"},
    {"D61", "/D61", FLAG(d61), "0", "1"},
    {"D123", "/D123", FLAG(d123), "0", "1"},
    {"D49", "/D49 2", NUMBER(d49), "0", "2"},
    {"D168", "/D168", FLAG(d168), "0", "1"},
    {"NoMix", "/NOMIX", FLAG(noMix), "0", "1"},
    {"Courier", "/COURIER", FLAG(courier), "0", "1"},
    {"D42", "/D42", FLAG(d42), "0", "1"},
    {"D132", "/D132", FLAG(d132), "0", "1"},
    {"D127", "/D127", FLAG(d127), "0", "1"},
    // The toolkit's settings.
    {"D169", "/D169", TOOLKIT_FLAG(TextWithHtml), "0", "1"},
    {"D167", "/D167", TOOLKIT_FLAG(HtmlAsBase64), "0", "1"},
    {"D110", "/D110", TOOLKIT_FLAG(GroupRecipients), "0", "1"},
    {"Dedup", "/DEDUP", TOOLKIT_FLAG(DigestMessageId), "0", "1"},
    {"Eih", "/EIH", TOOLKIT_FLAG(KeepHeaderPart), "0", "1"},
    {"D68", "/D68", TOOLKIT_FLAG(ReuseHeaderPart), "0", "1"},
    {"D74", "/D74", TOOLKIT_FLAG(HeadersOnly), "0", "1"},
    {"D81", "/D81", SETTING(std::to_string(a.toolkit.RawMessageCopy)), "0", "1"},
    {"D81B", "/D81B", SETTING(std::to_string(a.toolkit.RawMessageCopy)), "0", "2"},
    {"D188", "/D188", TOOLKIT_FLAG(QpUmlautLatin1), "0", "1"},
    {"D142", "/D142", TOOLKIT_FLAG(DropCalendarParts), "0", "1"},
    {"D229", "/D229", TOOLKIT_FLAG(SkipSpamMessages), "0", "1"},
    {"Lsub", "/LSUB", TOOLKIT_FLAG(LogSubjects), "0", "1"},
    {"Nhs", "/NHS", TOOLKIT_FLAG(NhsMode), "0", "1"},
    {"Charset", "/CHARSET windows-1252", SETTING(a.toolkit.DefaultCharset), "", "windows-1252"},
    {"D253", "/D253", TOOLKIT_FLAG(HtmlMetaCharset), "1", "0"},
    {"D177", "/D177", TOOLKIT_FLAG(FindUuencodedText), "0", "1"},
    {"D158", "/D158", TOOLKIT_FLAG(DropBrokenHtml), "0", "1"},
    {"Utf8", "/UTF8", TOOLKIT_FLAG(SourceIsUtf8), "0", "1"},
    {"Cp850", "/CP850", TOOLKIT_FLAG(IcsInputCp850), "0", "1"},
    {"AttachDir", "/ATTACHDIR /srv/att", SETTING(a.toolkit.AttachmentFolder), "", "/srv/att/"},
    // Diagnostics.
    {"Debug", "/DEBUG", SETTING(yes(a.settings.gDebug) + yes(a.toolkit.ToolkitDebug)), "00", "11"},
    {"DataDebug", "/DATADEBUG", FLAG(gDataDebug), "0", "1"},
};

// The last argument names each test after its case, as in
// Imap/EverySwitch.HasItsDefaultAndSetsItsSetting/Ssl, so that one switch can be run by a filter.
// Without it the cases would only be numbered, and the numbers would shift with each insertion.
INSTANTIATE_TEST_SUITE_P(Imap, EverySwitch, ::testing::ValuesIn(kSwitchCases),
                         [](const ::testing::TestParamInfo<SwitchCase> &info) { return info.param.name; });

// Every row of the table is one of the cases above, and no switch is there
// twice. (/DT is tested on its own: it touches a file.)
TEST(SwitchTable, EveryRowIsCoveredOnce) {
    std::set<std::string> covered{"/DT"};
    // Only the leading word counts: "/SSL 2" covers /SSL. Cases with no tokens are not allowed, as
    // front() needs one.
    for (const SwitchCase &c : kSwitchCases)
        covered.insert(tokensOf(c.tokens).front());
    std::set<std::string> rows;
    // insert reports false in its second member when the name is in the set already, which exposes
    // a doubled row. The checks do not stop the loop, so one run lists all the rows that lack a
    // case.
    for (const SwitchRow &row : switchTable()) {
        EXPECT_TRUE(rows.insert(std::string(row.name)).second) << row.name;
        EXPECT_TRUE(covered.count(std::string(row.name))) << row.name << " has no case";
    }
}

// One job lasts for a whole test, so its log gathers the lines of each apply made in that test. A
// check that something was not logged must therefore stand before the call that logs it.
class SwitchRules : public ::testing::Test {
protected:
    test::EngineJob job;
};

TEST_F(SwitchRules, TimeoutBelowOneBecomesSixtyAndIsLogged) {
    struct Case {
        const char *tokens;
        int seconds;
    };
    // Zero, a negative number and a word that is no number end at 60, which is also the default.
    // In "/TO 30 /TO" the second switch has no value and leaves the 30 as it was; alone, it leaves
    // the default.
    const Case cases[] = {{"/TO 0", 60}, {"/TO -5", 60}, {"/TO abc", 60}, {"/TO 30 /TO", 30}, {"/TO", 60}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tokens);
        EXPECT_EQ(apply(c.tokens).settings.gTimeoutSeconds, c.seconds);
    }
    // Checked after the loop because the log holds the lines of all the cases; the 30 can only
    // come from "/TO 30 /TO".
    EXPECT_TRUE(job.logHas("IMAP timeout seconds=60"));
    EXPECT_TRUE(job.logHas("IMAP timeout seconds=30"));
}

TEST_F(SwitchRules, SwitchWordsAsValues) {
    // /D197 refuses a switch as its value: reconnection on, the count kept,
    // and /DEBUG still a switch.
    Applied a = apply("/D197 /DEBUG");
    EXPECT_TRUE(a.settings.gAllowReconnect);
    // Three is the default count: refusing the value does not stop the switch from turning
    // reconnection on.
    EXPECT_EQ(a.settings.gMaxReconnects, 3);
    EXPECT_TRUE(a.settings.gDebug);
    // /GN takes any token, a switch word too, which is then a switch as well.
    a = apply("/GN /DEBUG");
    EXPECT_EQ(a.settings.gGroupName, "/DEBUG");
    EXPECT_TRUE(a.settings.gDebug);
    // A path is a value, not a switch.
    a = apply("/CFILTER /tmp/x");
    EXPECT_EQ(a.settings.gSubjectFilter, "/tmp/x");
    // An empty value is none.
    a = apply("/GN ''");
    EXPECT_EQ(a.settings.gGroupName, "root");
}

TEST_F(SwitchRules, NumbersOutOfRange) {
    // A version out of range falls back to 0, the default, while gSSL stays 1. In the next call
    // the bare /SSL has no value to set and keeps the 3 given before it.
    Applied a = apply("/SSL 7");
    EXPECT_EQ(a.settings.gSSL, 1);
    EXPECT_EQ(a.settings.gSslVersion, 0);
    a = apply("/SSL 3 /SSL");
    EXPECT_EQ(a.settings.gSslVersion, 3);
    a = apply("/IMAPSSLVER 9");
    EXPECT_EQ(a.settings.gCurlSslVersion, 0);
    // Both spellings are looked for, so a change of the first letter cannot hide a line. This has
    // to come before /IMAPSSLVER 6, whose own "forcing" line would stay in the log from then on.
    EXPECT_TRUE(job.logLineStarting("forcing").empty());
    EXPECT_TRUE(job.logLineStarting("Forcing").empty());
    a = apply("/IMAPSSLVER 6");
    EXPECT_TRUE(job.logHas("forcing TLS version 1.2"));
    a = apply("/MAXIMAPSESS 0");
    // Zero seconds is not taken as a period, and the default of 3000 is both kept and logged.
    EXPECT_EQ(a.settings.gRenewSeconds, 3000);
    EXPECT_TRUE(job.logHas("Reconnect timeout seconds=3000"));
    // A negative pause becomes 0, that is, none.
    EXPECT_EQ(apply("/SLEEP -4").settings.sleepMilliseconds, 0);
}

TEST_F(SwitchRules, CredentialSeparatorsAndScrambledPasswords) {
    Applied slash = apply("/AUTHPLAIN admin/secret"), bar = apply("/AUTHPLAIN admin|secret");
    EXPECT_EQ(slash.settings.gAdminUser, "admin");
    EXPECT_EQ(slash.settings.gAdminPassword, "secret");
    EXPECT_EQ(bar.settings.gAdminUser, "admin");
    EXPECT_EQ(bar.settings.gAdminPassword, "secret");
    // /AUTHEXCHANGE splits at "|" only.
    Applied exchange = apply("/AUTHEXCHANGE admin/secret");
    EXPECT_EQ(exchange.settings.gAdminUser, "admin/secret");
    // With no bar in the value, all of it is the user and the password stays empty.
    EXPECT_EQ(exchange.settings.gAdminPassword, "");
    // The engine's scrambling is undone with the same table.
    char scrambled[1024] = "pa|ss wörd";
    // The result is written over the input, hence an array with far more room than the text needs.
    ASSERT_EQ(encrypt2(1, scrambled), 0);
    // The leading tilde shows that the text really was scrambled; without this check the test
    // could pass on a password that went through in the clear.
    ASSERT_EQ(scrambled[0], '~');
    // The password holds a bar, a blank and a letter outside ASCII on purpose. In plain form
    // tokensOf would cut it at the blank; scrambled, it must travel as one word and have its bar
    // restored only after the credential has been split.
    Applied proxy = apply(std::string("/PROXYAUTH2 target|") + scrambled);
    EXPECT_EQ(proxy.settings.gProxyUser2, "target");
    EXPECT_EQ(proxy.settings.gProxyPassword2, "pa|ss wörd");
    // Text without the scrambling comes back as it is, so plain passwords can take the same path.
    EXPECT_EQ(UnscrambleHex("plain"), "plain");
}

TEST_F(SwitchRules, ValuesTooLongForTheirFieldsAreRefusedByName) {
    // kTextSize is 256, and the longest text that fits is one less. So 256 characters are refused
    // here, and the 255 tried further down are taken.
    const std::string longText(kTextSize, 'n');
    Applied a = apply("/GN " + longText + " /IMAPSEARCH " + std::string(kSearchSize - 1, 's'));
    EXPECT_EQ(a.settings.gGroupName, "root");
    // Refusing one value does not end the reading: the switch after it still takes effect, here
    // with the longest search text its own limit allows.
    EXPECT_EQ(a.settings.gImapSearch.size(), kSearchSize - 1);
    EXPECT_FALSE(job.logLineStarting("QP Error: the value given with /GN is 256 characters long").empty());
    EXPECT_EQ(apply("/GN " + std::string(kTextSize - 1, 'n')).settings.gGroupName.size(), kTextSize - 1);
    // A credential: neither part is taken, and the password is not logged.
    a = apply("/PROXYAUTH ann|" + std::string(300, 'p'));
    // The name "ann" would fit by itself, but it is dropped along with the password of 300
    // characters, so no half of a credential is left in force.
    EXPECT_EQ(a.settings.gProxyUser, "");
    EXPECT_EQ(a.settings.gProxyPassword, "");
    EXPECT_FALSE(job.logLineStarting("QP Error: the value given with /PROXYAUTH").empty());
    // Goes through the whole log, not just the error line, since the password must not turn up in
    // any message; five letters in a row are enough to find a shortened copy.
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("ppppp"), std::string::npos);
}

TEST_F(SwitchRules, TcpDumpNamesItsFileAndStartsItEmpty) {
    test::TempDir dir;
    test::writeFile(dir.file("dump.txt"), "old");
    // The folder's path must hold no white space, or tokensOf would cut it in two.
    Applied a = apply("/DT " + dir.file("dump.txt"));
    EXPECT_TRUE(a.settings.gTcpDump);
    EXPECT_EQ(a.settings.gTcpDumpPath, dir.file("dump.txt"));
    // The old dump is gone, not just emptied: opening it for reading fails.
    EXPECT_FALSE(std::ifstream(dir.file("dump.txt")).good());
    EXPECT_TRUE(job.logHas("TCP logging to " + dir.file("dump.txt")));
    // A switch word or "not applicable" keeps the path given before.
    a = apply("/DT /DEBUG");
    // These settings are fresh, so the path kept is the built-in one and not the file used above.
    // The refused word is still read as a switch, as the next check shows.
    EXPECT_EQ(a.settings.gTcpDumpPath, "c:\\tcpdump");
    EXPECT_TRUE(a.settings.gDebug);
}

} // namespace
} // namespace qp::imap
