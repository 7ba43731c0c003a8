// The connector's switch table: the defaults, each value syntax, and the
// edge cases of the walk (a value that is a switch, a missing value, a
// value longer than its global), the scrambled /PROXY value and the
// computer's proxy, as one table of cases.
#include "connectors/google/switches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "qp/com_job.h"
#include "qp/com_registry.h"
#include "qp/scramble_offsets.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::google {
namespace {

// Tokens separated by blanks; '' is an empty token.
std::vector<std::string> tokensOf(const std::string &text) {
    // The stream skips runs of blanks, so an empty token cannot come from the spacing and has to
    // be written as ''. A token holding a blank cannot be written here at all; such a case must
    // pass its vector to apply() directly.
    std::vector<std::string> tokens;
    std::istringstream words(text);
    std::string word;
    while (words >> word)
        tokens.push_back(word == "''" ? std::string() : word);
    return tokens;
}

// Starts from defaultSwitches() on each call, so no case sees what an earlier one set.
// ReadSwitches changes the struct in place, and a switch that refuses or lacks its value therefore
// shows the default.
GoogleSwitches apply(const std::vector<std::string> &tokens) {
    GoogleSwitches switches = defaultSwitches();
    ReadSwitches(switches, tokens);
    return switches;
}

// The scrambled form the console hands ("~" and hex), made by the engine.
std::string scrambled(const std::string &text) {
    // Room for "~", two hex digits a character and the ending 0: "abc" needs 1 + 6 + 1 = 8 bytes.
    // The zero fill also ends the clear text that is copied in.
    std::vector<char> buffer(text.size() * 2 + 2, '\0');
    std::copy(text.begin(), text.end(), buffer.begin());
    // Works in place: the clear text in the buffer is replaced by its longer scrambled form, hence
    // the size above. The return then copies up to the first 0.
    encrypt2(1, buffer.data());
    return buffer.data();
}

// One digit a flag lets a row join several flags, numbers and texts into one expected string.
std::string yes(bool on) { return on ? "1" : "0"; }

using Observe = std::function<std::string(const GoogleSwitches &)>;
// The lambda's parameter is called s in all four macros, and SHOW expressions in the table rely on
// that name.
#define FLAG(member) [](const GoogleSwitches &s) { return yes(s.member); }
#define NUMBER(member) [](const GoogleSwitches &s) { return std::to_string(s.member); }
#define TEXT(member) [](const GoogleSwitches &s) { return s.member; }
// For rows that look at several members at once. The std::string around the expression fixes the
// return type, whatever the expression yields.
#define SHOW(expression) [](const GoogleSwitches &s) { return std::string(expression); }

// One row of the table: the tokens are read into fresh switches, observe turns the result into
// text, and that text must equal expected.
struct SwitchCase {
    const char *name;
    // A std::string rather than a literal, because the length rows build their value: 255
    // characters are taken, 256 are refused.
    std::string tokens; // blank-separated; '' an empty token
    // Called after the whole walk, so it sees the final state and not what each switch did on its
    // way.
    Observe observe;
    // Joined without separators unless the row adds one. "02000000" is gDetach 0 followed by
    // gDetachSize 2000000; "1500" is gDetach 1 and size 500; "state.txt1" is the file name and
    // then the mode flag.
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failing parameter is shown as raw bytes.
void PrintTo(const SwitchCase &c, std::ostream *out) { *out << c.name; }

// Several rows lean on the defaults checked first: "/GN" without a value must leave "root", and
// "/D319D docx,xlsx" leaves "ppt" and "jpg" in the last two places. Where a missing value and a
// following switch behave differently, both are listed: "/D256 /DEBUG" stores "/DEBUG" as the
// address and still turns debug on, whereas "/D320 /LSUB" takes no file name. In the detach rows a
// size already given stays (10 after "/D302 10 /DETACHREMOTE"); otherwise it becomes 2000000.
const SwitchCase kCases[] = {
    // Defaults before any switch.
    {"DefaultMaxAttachSize", "", NUMBER(gMaxAttachSize), "4294900"},
    {"DefaultOnFlags", "",
     SHOW(yes(s.gEventAttachments) + yes(s.gMetaCharset) + yes(s.gWriteBreakouts) + yes(s.gD184) + yes(s.gD355)),
     "11111"},
    {"DefaultTexts", "",
     SHOW(s.gAttachFolderName + "|" + s.gExportDoc + s.gExportSheet + s.gExportSlides + s.gExportDrawing + "|" +
          s.gRootFolderId + "|" + s.gCalendarFolderName),
     "Detached Migration Attachments|docxlspptjpg|root|Calendar"},
    {"NoBuiltInServiceAccount", "", TEXT(gServiceAccount), ""},
    {"DefaultOffFlags", "",
     SHOW(yes(s.gDebug) + yes(s.gCurlDebug) + yes(s.gVault) + yes(s.gDetach) + yes(s.gUseServiceAccount)), "00000"},
    // Flags, matched whole and exactly.
    {"FlagOn", "/DEBUG /CURLDEBUG /D350 /UNDO",
     SHOW(yes(s.gDebug) + yes(s.gCurlDebug) + yes(s.gSkipProfileCheck) + yes(s.gUndo)), "1111"},
    {"FlagOff", "/D355 /D184 /D253 /D292 /D338",
     SHOW(yes(s.gD355) + yes(s.gD184) + yes(s.gMetaCharset) + yes(s.gEventAttachments) + yes(s.gWriteBreakouts)),
     "00000"},
    {"PrefixMatchesNothing", "/DEBUGX /DEBU", FLAG(gDebug), "0"},
    {"EngineUpperCasesSwitchesOnly", "/debug", FLAG(gDebug), "0"},
    {"DataDebugSetsAllThree", "/DATADEBUG",
     SHOW(yes(s.gMailDebug) + yes(s.gCalDebug) + yes(s.gConDebug) + s.gDebugName), "111"},
    {"DataDebugName", "/DATADEBUG ann-debug", TEXT(gDebugName), "ann-debug"},
    {"DataDebugSwitchIsNoName", "/DATADEBUG /LSUB", SHOW(s.gDebugName + yes(s.gLogSubjects)), "1"},
    {"InvitationsExternalOnly", "/D207B", SHOW(yes(s.gSendInvitations) + yes(s.gExternalOnly)), "11"},
    // Text: taken whole, also when it is a switch.
    {"TextKeepsItsCase", "/MSGDATE Jan-2020", TEXT(gMsgDate), "Jan-2020"},
    {"TextTakesASwitchAndTheSwitchActs", "/D256 /DEBUG",
     SHOW(s.gGroupAddress + "|" + yes(s.gGroupsMode) + yes(s.gDebug)), "/DEBUG|11"},
    {"GroupsModeOnlyWithAValue", "/D256", SHOW(s.gGroupAddress + yes(s.gGroupsMode)), "0"},
    {"TextMissingKeepsValue", "/GN", TEXT(gRootFolderId), "root"},
    {"TextEmptyKeepsValue", "/GN ''", TEXT(gRootFolderId), "root"},
    {"LaterSwitchDecides", "/CAF Work /CAF-T Home", SHOW(s.gCalendarName + "|" + s.gCalendarFolderName), "Home|Home"},
    {"HistoryFileSetsMode", "/D280 state.txt", SHOW(s.gHistoryFile + yes(s.gHistoryMode)), "state.txt1"},
    {"HistoryWithoutFile", "/D280", SHOW(s.gHistoryFile + yes(s.gHistoryMode)), "0"},
    {"ThreadFileAlwaysSync", "/D320", SHOW(s.gThreadFile + yes(s.gThreadSync)), "1"},
    {"ThreadFileNoSwitch", "/D320 /LSUB", SHOW(s.gThreadFile + yes(s.gThreadSync) + yes(s.gLogSubjects)), "11"},
    {"ThreadFileAbsolutePathIsAValue", "/D320 /tmp/x.thr", SHOW(s.gThreadFile + yes(s.gThreadSync)), "/tmp/x.thr1"},
    {"ThreadFileNamed", "/D320 job.thr", SHOW(s.gThreadFile + yes(s.gThreadSync)), "job.thr1"},
    {"FailedIdsLast", "/D327", SHOW(s.gFailedIdsFile + yes(s.gFailedIds)), "0"},
    {"FailedIdsNamed", "/D327 failed.txt", SHOW(s.gFailedIdsFile + yes(s.gFailedIds)), "failed.txt1"},
    {"AttachFolderRootIsEmpty", "/D302B ROOT", TEXT(gAttachFolderName), ""},
    {"AttachFolderNamed", "/D302B Files", TEXT(gAttachFolderName), "Files"},
    {"AttachDirGetsSeparator", "/ATTACHDIR /data/att", TEXT(gAttachDir), "/data/att/"},
    {"ResourceAlwaysOn", "/D287 /DEBUG", SHOW(s.gCalResourceEmail + yes(s.gCalResource) + yes(s.gDebug)), "11"},
    {"ResourceNamed", "/D287 room_1@example.org", SHOW(s.gCalResourceEmail + yes(s.gCalResource)),
     "room_1@example.org1"},
    // Vault: "no slash" values.
    {"VaultThenQuery", "/D244 /D244B word", SHOW(yes(s.gVault) + s.gVaultLogin + "|" + s.gVaultQuery), "1|word"},
    {"VaultLogin", "/D244 admin@example.org", SHOW(yes(s.gVault) + s.gVaultLogin), "1admin@example.org"},
    {"VaultScopeDigit", "/D244C 2", NUMBER(gVaultScope), "2"},
    {"VaultScopeOtherDigit", "/D244C 3", NUMBER(gVaultScope), "0"},
    {"VaultScopeWord", "/D244C held", NUMBER(gVaultScope), "0"},
    {"VaultGroups", "/D244D 1", NUMBER(gD244D), "1"},
    // Numbers.
    {"SleepNumber", "/SLEEP 250", NUMBER(gSleepMs), "250"},
    {"SleepNegative", "/SLEEP -5", NUMBER(gSleepMs), "0"},
    {"SleepLetters", "/SLEEP soon", NUMBER(gSleepMs), "0"},
    {"SleepLeadingDigits", "/SLEEP 40ms", NUMBER(gSleepMs), "40"},
    {"MaxAttachSize", "/MAXATTACHSIZE 1000", NUMBER(gMaxAttachSize), "1000"},
    {"HugeNumberIsClamped", "/MAXATTACHSIZE 99999999999999", NUMBER(gMaxAttachSize), "2147483647"},
    // The detach family.
    {"D302Size", "/D302 500", SHOW(yes(s.gDetach) + std::to_string(s.gDetachSize)), "1500"},
    {"D302Negative", "/D302 -3", SHOW(yes(s.gDetach) + std::to_string(s.gDetachSize)), "10"},
    {"DetachFolderPath", "/DETACH /data/att", SHOW(yes(s.gDetach) + std::to_string(s.gDetachSize)), "02000000"},
    {"DetachRemoteDrive", "/DETACH RemoteDrive", SHOW(yes(s.gDetach) + std::to_string(s.gDetachSize)), "12000000"},
    {"DetachLast", "/DETACH", SHOW(yes(s.gDetach) + std::to_string(s.gDetachSize)), "02000000"},
    {"DetachKeepsSizeGiven", "/D302 10 /DETACHREMOTE", SHOW(yes(s.gDetach) + std::to_string(s.gDetachSize)), "110"},
    {"DetachDynamic", "/DETACHDYNAMIC", SHOW(yes(s.gDetach) + std::to_string(s.gDetachSize)), "12000000"},
    // Pairs.
    {"PairBothParts", "/XOAUTH key|secret", SHOW(s.gConsumerKey + "+" + s.gConsumerSecret), "key+secret"},
    {"PairKeyOnlyKeepsSecret", "/XOAUTH k1|s1 /XOAUTH k2", SHOW(s.gConsumerKey + "+" + s.gConsumerSecret), "k2+s1"},
    {"PairWriter", "/XOAUTH2 key2|secret2", SHOW(s.gConsumerKey2 + "+" + s.gConsumerSecret2), "key2+secret2"},
    {"ServiceAccountAlone", "/XOAUTHSA", SHOW(yes(s.gUseServiceAccount) + s.gServiceAccount + "+" + s.gKeyFile), "1+"},
    {"ServiceAccountNoSlash", "/XOAUTHSA /DEBUG", SHOW(yes(s.gUseServiceAccount) + s.gServiceAccount + yes(s.gDebug)),
     "11"},
    {"ServiceAccountAndKey", "/XOAUTHSA sa@p.iam.gserviceaccount.com|/keys/k.json",
     SHOW(s.gServiceAccount + "+" + s.gKeyFile), "sa@p.iam.gserviceaccount.com+/keys/k.json"},
    {"ServiceAccountWriter", "/XOAUTHSA2 sa2|k2", SHOW(yes(s.gUseServiceAccount2) + s.gServiceAccount2 + s.gKeyFile2),
     "1sa2k2"},
    {"GoogleLoginCut", "/GOOGLELOGIN admin@example.org|rest", TEXT(gGoogleLogin), "admin@example.org"},
    // Lists.
    {"ListTwoItems", "/D319D docx,xlsx", SHOW(s.gExportDoc + s.gExportSheet + s.gExportSlides + s.gExportDrawing),
     "docxxlsxpptjpg"},
    {"ListDoubleSeparator", "/D319D pdf;;csv/pptx,png,extra",
     SHOW(s.gExportDoc + s.gExportSheet + s.gExportSlides + s.gExportDrawing), "pdfcsvpptxpng"},
    {"ListSwitchValue", "/D319D /PDF,CSV", SHOW(s.gExportDoc + s.gExportSheet), "PDFCSV"},
    // Values longer than their global are refused.
    {"TooLongText", "/ICALUID " + std::string(256, 'u'), TEXT(gICalUid), ""},
    {"LongestText", "/ICALUID " + std::string(255, 'u'), SHOW(std::to_string(s.gICalUid.size())), "255"},
    {"TooLongPair", "/XOAUTH " + std::string(200, 'k') + "|" + std::string(100, 's'),
     SHOW(s.gConsumerKey + s.gConsumerSecret), ""},
    {"TooLongListItem", "/D319D a," + std::string(300, 'x'), TEXT(gExportDoc), "doc"},
    // The proxy.
    {"ProxyPlain", "/PROXY host=p.example;port=3128", TEXT(gProxy), "host=p.example;port=3128"},
};

// GoogleTest builds a new fixture for each row, so each row walks its switches with a job of its
// own.
class SwitchTableTest : public ::testing::TestWithParam<SwitchCase> {
protected:
    test::EngineJob job_;
};

TEST_P(SwitchTableTest, SetsWhatItsRowSays) {
    const SwitchCase &c = GetParam();
    // The tokens are added to the message, as expected alone does not tell which command line
    // failed.
    EXPECT_EQ(c.observe(apply(tokensOf(c.tokens))), c.expected) << c.tokens;
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, SwitchTableTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every row's name is a switch, and no name is listed twice.
TEST(SwitchTableShapeTest, NamesAreSwitchesAndUnique) {
    std::vector<std::string_view> names;
    for (const auto &row : switchTable()) {
        // The size is tested first: an empty name fails there and name[0] is not read. A bare "/"
        // fails too.
        EXPECT_TRUE(row.name.size() > 1 && row.name[0] == '/') << row.name;
        // Counts among the names collected so far, so a duplicate is reported at its second place
        // in the table, with its name.
        EXPECT_EQ(std::count(names.begin(), names.end(), row.name), 0) << row.name;
        names.push_back(row.name);
    }
    // Pins the size of the table: adding or removing a switch means changing this number as well.
    EXPECT_EQ(names.size(), 74u);
}

TEST(SwitchLogTest, InformationLinesAndRefusals) {
    test::EngineJob job;
    // /D320 is followed by a switch and so gets no file name, yet its line is logged; the other
    // two lines must name the value they took.
    apply(tokensOf("/D320 /D327 failed.txt /D287 room@example.org"));
    EXPECT_TRUE(job.logHas("Using thread file "));
    EXPECT_TRUE(job.logHas("Failed Ids to be stored in failed.txt"));
    EXPECT_TRUE(job.logHas("Calendar resource email: room@example.org"));
    // 9 + 600 = 609 characters, past the limit of 511 that the refusal names.
    const std::string secret = "password=" + std::string(600, 's');
    apply({"/PROXY", secret});
    EXPECT_TRUE(job.logHas("QP Error: the value of /PROXY is longer than 511 characters; it was not taken"));
    // The refusal may name the switch and the limit but not the value: a piece of the password in
    // any log line fails the test.
    for (const std::string &line : job.logLines())
        EXPECT_EQ(line.find("sss"), std::string::npos) << line;
}

TEST(ServiceAccountSettingTest, IsTheDefaultAccount) {
    platform::MemorySettings settings;
    // /XOAUTHSA is given without a value below, so the account can come from this setting alone;
    // the table's rows without it expect an empty account.
    settings.set("GoogleServiceAccount", "sa@project.iam.gserviceaccount.com");
    platform::setSettings(&settings);
    const GoogleSwitches switches = apply(tokensOf("/XOAUTHSA"));
    // The settings object is local to this test, so it is taken out again before it goes out of
    // scope and before other tests run.
    platform::setSettings(nullptr);
    EXPECT_TRUE(switches.gUseServiceAccount);
    EXPECT_EQ(switches.gServiceAccount, "sa@project.iam.gserviceaccount.com");
}

// A "~" value is the engine's scrambled form; a decoded 0 ends it.
TEST(ScrambledProxyTest, IsReadBackInClear) {
    test::EngineJob job;
    const std::string clear = "host=127.0.0.1;port=3128;user=ann;password=pw";
    // The whole way through the switch walk; the calls below test ScrambleProxyText by itself.
    EXPECT_EQ(apply({"/PROXY", scrambled(clear)}).gProxy, clear);
    std::string text = scrambled("abc");
    // Mode 1 must leave a text that is already scrambled as it is. The comparison scrambles "abc"
    // anew, which works because the same text gives the same result each time.
    ScrambleProxyText(1, text);
    EXPECT_EQ(text, scrambled("abc")) << "only mode 2 unscrambles";
    ScrambleProxyText(2, text);
    EXPECT_EQ(text, "abc");
    // "ab", a byte 0, "cd": the clear text ends after "ab".
    std::string withNul = scrambled("abxcd");
    // Two hex digits and the ending 0.
    char digits[3];
    // A clear byte 0 is scrambled to the offset of its place alone, and the third character has
    // index 2. The mask keeps a negative offset to two digits; sign extension would give eight.
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(ScrambleOffsets[2]) & 0xFFu);
    // "~" is at 0, "a" at 1 and 2, "b" at 3 and 4, so the digits of "x" begin at 5. Replacing them
    // turns "abxcd" into "ab", a 0 and "cd".
    withNul.replace(5, 2, digits);
    ScrambleProxyText(2, withNul);
    EXPECT_EQ(withNul, "ab");
}

// /PROXY "~" alone (or a scrambled value that decodes to nothing) takes
// the computer's proxy from the current user's Internet settings.
TEST(ComputerProxyTest, ComesFromTheInternetSettings) {
    test::EngineJob job;
    const char *key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    // ASSERT and not EXPECT: without these values in the registry the comparisons below would say
    // nothing about the switch.
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyEnable", "dword:0"), 1);
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyServer", "proxy.example:3128"), 1);
    // A server is set at this point, so the empty result comes from ProxyEnable alone.
    EXPECT_EQ(apply(tokensOf("/PROXY ~")).gProxy, "") << "ProxyEnable 0";
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyEnable", "dword:1"), 1);
    // The server is split at its colon into the host= and port= form that a typed value has.
    EXPECT_EQ(apply(tokensOf("/PROXY ~")).gProxy, "host=proxy.example;port=3128");
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyServer", "proxy.example"), 1);
    // A server without a port gets 8080.
    EXPECT_EQ(apply(tokensOf("/PROXY ~")).gProxy, "host=proxy.example;port=8080");
    // The proxy is enabled and has a server here, so an empty result shows that only "~" asks for
    // it.
    EXPECT_EQ(apply(tokensOf("/PROXY")).gProxy, "") << "no value: nothing asked";
    // A typed value is used as it stands, even while the computer's proxy is enabled.
    EXPECT_EQ(apply(tokensOf("/PROXY host=given")).gProxy, "host=given");
    // The host alone has 600 characters, more than the 511 that /PROXY takes, so a proxy read from
    // the registry meets the same limit as a typed one.
    ASSERT_EQ(com_SetRegValue(HKEY_CURRENT_USER, key, "ProxyServer", (std::string(600, 'h') + ":1").c_str()), 1);
    EXPECT_EQ(apply(tokensOf("/PROXY ~")).gProxy, "") << "too long for the global";
}

} // namespace
} // namespace qp::google
