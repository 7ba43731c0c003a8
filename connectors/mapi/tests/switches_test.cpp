// The switch table: every switch with its default and value rule, the
// edge cases of the parameter list as one table of token lists, the "/"
// escaping, the .msg folder and the refusal of an overlong value.
#include "connectors/mapi/switches.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::exh {
namespace {

// Each call starts from a fresh ExhState, so no switch carries over from one token list to the
// next, and an empty list yields the defaults. The switches are returned by value because the
// state ends with the call.
ExhSwitches readSwitches(const std::vector<std::string> &tokens) {
    ExhState state;
    ReadSwitches(state, tokens);
    return state.switches;
}

struct FlagRow {
    const char *name;
    // A pointer to member, so one loop can read whichever flag a row names through .* without a
    // getter for each.
    bool ExhSwitches::*member;
};

// A new flag needs a row here to be tested at all; its row is then checked against the others in
// both directions. Near names matter: /D117 and /D1 are both listed, so a parser that matched by
// prefix would set d1 for /D117 and fail.
const FlagRow kFlags[] = {
    {"/DEBUG", &ExhSwitches::debug},
    {"/HPW", &ExhSwitches::hpw},
    {"/TEV", &ExhSwitches::tev},
    {"/D254", &ExhSwitches::d254},
    {"/D208", &ExhSwitches::d208},
    {"/D217", &ExhSwitches::d217},
    {"/NMS", &ExhSwitches::nms},
    {"/FEMS", &ExhSwitches::fems},
    {"/D117", &ExhSwitches::d117},
    {"/NHS", &ExhSwitches::nhs},
    {"/D89", &ExhSwitches::d89},
    {"/OLDPST", &ExhSwitches::oldPst},
    {"/NOUNICODE", &ExhSwitches::noUnicode},
    {"/NOPRPW", &ExhSwitches::noPrPw},
    {"/D32", &ExhSwitches::d32},
    {"/D294", &ExhSwitches::d294},
    {"/D51", &ExhSwitches::d51},
    {"/D151", &ExhSwitches::d151},
    {"/D150", &ExhSwitches::d150},
    {"/SSTORE", &ExhSwitches::sstore},
    {"/NOSUBFOLDER", &ExhSwitches::noSubFolder},
    {"/QPGUI", &ExhSwitches::qpGui},
    {"/D214", &ExhSwitches::d214},
    {"/D90", &ExhSwitches::d90},
    {"/D1", &ExhSwitches::d1},
    {"/D88", &ExhSwitches::d88},
    {"/D33", &ExhSwitches::d33},
    {"/D130", &ExhSwitches::d130},
    {"/D29", &ExhSwitches::d29},
    {"/D218", &ExhSwitches::d218},
    {"/DEDUP", &ExhSwitches::dedup},
    {"/SRCTAG", &ExhSwitches::srcTag},
    {"/D171", &ExhSwitches::d171},
    {"/D125", &ExhSwitches::d125},
    {"/D139", &ExhSwitches::d139},
    {"/ORWEN", &ExhSwitches::orwen},
    {"/TAVELO", &ExhSwitches::tavelo},
    {"/FAKEFULL", &ExhSwitches::fakeFull},
    {"/D120", &ExhSwitches::d120},
    {"/DELETEMSG", &ExhSwitches::deleteMsg},
    {"/UNID", &ExhSwitches::unid},
    {"/LOGUUID", &ExhSwitches::logUuid},
    {"/LSUB", &ExhSwitches::lsub},
    {"/EMPTYFOLDER", &ExhSwitches::emptyFolder},
    {"/API", &ExhSwitches::api},
    {"/D114", &ExhSwitches::d114},
    {"/D224", &ExhSwitches::d224},
    {"/D71", &ExhSwitches::d71},
    {"/RTFATTACH", &ExhSwitches::rtfAttach},
    {"/D106", &ExhSwitches::d106},
    {"/D93", &ExhSwitches::d93},
    {"/MAILDEBUG", &ExhSwitches::mailDebug},
    {"/CONDEBUG", &ExhSwitches::conDebug},
    {"/D174", &ExhSwitches::d174},
    {"/D190", &ExhSwitches::d190},
    {"/D219", &ExhSwitches::d219},
    {"/FAS", &ExhSwitches::fas},
    {"/D17", &ExhSwitches::d17},
    {"/D221", &ExhSwitches::d221},
    {"/D182", &ExhSwitches::d182},
    {"/D110", &ExhSwitches::d110},
    {"/D68", &ExhSwitches::d68},
    {"/D28", &ExhSwitches::d28},
    {"/D50", &ExhSwitches::d50},
    {"/NOHTML", &ExhSwitches::noHtml},
    {"/D87", &ExhSwitches::d87},
    {"/NODELETETEMP", &ExhSwitches::noDeleteTemp},
    {"/D289", &ExhSwitches::d289},
    {"/D230", &ExhSwitches::d230},
    {"/ALLDAY", &ExhSwitches::allDay},
    {"/D121", &ExhSwitches::d121},
    {"/D227", &ExhSwitches::d227},
    {"/D179", &ExhSwitches::d179},
};

// Reads each switch alone in its own state, then checks its flag and the flags of the other rows.
// The inner loop makes this quadratic in the table, which shows up a switch that is wired to the
// wrong member or sets a second one.
TEST(QpexhSwitches, EveryFlagIsOffUntilItsSwitchAndSetsOnlyItself) {
    const ExhSwitches defaults = readSwitches({});
    for (const FlagRow &row : kFlags) {
        EXPECT_FALSE(defaults.*row.member) << row.name;
        const ExhSwitches set = readSwitches({row.name});
        EXPECT_TRUE(set.*row.member) << row.name;
        // Compared exactly: the engine keeps switches upper-case.
        std::string lower = row.name;
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, and plain char may be signed.
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_FALSE(readSwitches({lower}).*row.member) << lower;
        for (const FlagRow &other : kFlags) {
            // Compares members, not names, so a row is not checked against itself, and two
            // spellings of one flag could share the table.
            if (other.member != row.member) {
                EXPECT_FALSE(set.*other.member) << row.name << " set " << other.name;
            }
        }
    }
}

// Switches with a value: the default, and the value of "switch value".
struct ValueRow {
    const char *name;
    // Numbers are turned into text by num(), so that number and string switches fit one table and
    // one comparison.
    std::function<std::string(const ExhSwitches &)> get;
    std::string defaultValue;
    std::string value;
    // Differs from value where the switch rewrites its text: "ISO-8859-2 x" is cut at the blank,
    // "Team/Days" becomes "Team^Days" and "Old_Mail" becomes "Old Mail".
    std::string expected;
    bool valueMayBeASwitch; // else a next switch is not taken as the value
};

std::string num(int n) { return std::to_string(n); }

// The last column decides which branch of the test below a row takes. It must be false for a
// switch that leaves a following switch alone, such as /SMIME or /EID, and true for one that
// swallows it as text, such as /CF.
const ValueRow kValues[] = {
    {"/FAKEIT", [](const ExhSwitches &s) { return num(s.fakeIt); }, "0", "3", "3", true},
    {"/JOBNO", [](const ExhSwitches &s) { return num(s.jobNo); }, "0", "17", "17", true},
    {"/CHARSET", [](const ExhSwitches &s) { return s.charset; }, "", "ISO-8859-2 x", "ISO-8859-2", true},
    {"/PFN", [](const ExhSwitches &s) { return s.pfn; }, "Personal Folders", "Archive", "Archive", true},
    {"/OAPROXY", [](const ExhSwitches &s) { return s.oaProxy; }, "", "proxy.example", "proxy.example", true},
    {"/OAPROXY2", [](const ExhSwitches &s) { return s.oaProxy2; }, "", "proxy2.example", "proxy2.example", true},
    {"/AUTHHTTP", [](const ExhSwitches &s) { return num(s.authHttp); }, "8", "1", "1", true},
    {"/MSN", [](const ExhSwitches &s) { return num(s.msn); }, "1", "2", "2", true},
    {"/MAXPST", [](const ExhSwitches &s) { return num(s.maxPst); }, "0", "20000", "20000", false},
    {"/GAL", [](const ExhSwitches &s) { return s.gal; }, "Global", "Offline", "Offline", true},
    {"/CF", [](const ExhSwitches &s) { return s.cf; }, "", "Kontakte", "Kontakte", true},
    {"/CAF", [](const ExhSwitches &s) { return s.caf; }, "", "Team/Days", "Team^Days", true},
    {"/CAT", [](const ExhSwitches &s) { return s.cat; }, "", "Jobs", "Jobs", true},
    {"/CAN", [](const ExhSwitches &s) { return s.can; }, "Notes", "Memos", "Memos", true},
    {"/CAP", [](const ExhSwitches &s) { return s.cap; }, "All Public Folders", "Shared", "Shared", true},
    {"/GN", [](const ExhSwitches &s) { return s.gn; }, "root", "Old_Mail", "Old Mail", true},
    {"/SKIP", [](const ExhSwitches &s) { return s.skip; }, "", "Public_Folders", "Public Folders", true},
    {"/D49", [](const ExhSwitches &s) { return num(s.d49); }, "0", "2", "2", true},
    {"/SMIME", [](const ExhSwitches &s) { return s.smime; }, "", "ann.pem|pw", "ann.pem|pw", false},
    {"/MINMSGSIZE", [](const ExhSwitches &s) { return num(s.minMsgSize); }, "0", "5", "5", true},
    {"/MAXATTACHSIZE", [](const ExhSwitches &s) { return num(s.maxAttachSize); }, "4294900", "100", "100", true},
    {"/D231", [](const ExhSwitches &s) { return num(s.d231); }, "0", "1251", "1251", false},
    {"/VIAQP", [](const ExhSwitches &s) { return s.viaQp; }, "", "NO", "NO", true},
    {"/EID", [](const ExhSwitches &s) { return s.eid; }, "", "00AB01", "00AB01", false},
    {"/D181", [](const ExhSwitches &s) { return num(s.d181); }, "4000", "12", "12", true},
    {"/D222", [](const ExhSwitches &s) { return s.d222; }, "", "Room", "Room", true},
    {"/DATADEBUG", [](const ExhSwitches &s) { return s.dataDebug; }, "OutlookUser", "Ann", "Ann", false},
    {"/ODF", [](const ExhSwitches &s) { return num(s.odf); }, "800", "10", "10", false},
    {"/D210", [](const ExhSwitches &s) { return num(s.d210); }, "0", "500", "500", true},
    {"/D47", [](const ExhSwitches &s) { return num(s.d47); }, "30", "15", "15", true},
    {"/D226", [](const ExhSwitches &s) { return s.d226; }, "", "meetings.dsn", "meetings.dsn", false},
};

// Tries each row four ways: switch absent, with a value, with an empty token after it, and with
// another switch after it.
TEST(QpexhSwitches, EveryValueSwitchHasItsDefaultAndTakesItsValue) {
    const ExhSwitches defaults = readSwitches({});
    for (const ValueRow &row : kValues) {
        EXPECT_EQ(row.get(defaults), row.defaultValue) << row.name;
        EXPECT_EQ(row.get(readSwitches({row.name, row.value})), row.expected) << row.name;
        // An empty next token is no value.
        EXPECT_EQ(row.get(readSwitches({row.name, ""})),
                  row.name == std::string("/MAXPST") ? "1750000" : row.defaultValue)
            << row.name;
        // A next token that is a switch: taken only where a value may be one;
        // the switch acts in its own turn either way.
        const ExhSwitches next = readSwitches({row.name, "/D1"});
        EXPECT_TRUE(next.d1) << row.name;
        if (!row.valueMayBeASwitch) {
            // /MAXPST is the exception because its default when absent (0) differs from its value
            // when given without a number (1750000). The other rows fall back to the same default
            // in both cases.
            EXPECT_EQ(row.get(next), row.name == std::string("/MAXPST") ? "1750000" : row.defaultValue) << row.name;
        } else if (row.defaultValue != "0") {
            // Taken as the value (a number reads as 0).
            EXPECT_NE(row.get(next), row.defaultValue) << row.name;
        }
    }
}

// The name is only a label for failure messages. The check makes its own EXPECT calls, so one case
// can look at several fields.
struct EdgeCase {
    const char *name;
    std::vector<std::string> tokens;
    std::function<void(const ExhSwitches &)> check;
};

// Several rows depend on token order, because switches act from left to right: /D127 clears d179
// only when /D179 came before it, and a later /D179 sets it again. The two /NOSUBFOL rows fix
// where that prefix match begins: "/NOSUBFOLD" plus any ending acts, one letter less does not.
const EdgeCase kEdgeCases[] = {
    {"SingleSlashJoinsLevelsDoubledSlashStaysInTheName",
     {"/CF", "a/b//c"},
     [](const ExhSwitches &s) { EXPECT_EQ(s.cf, "a^b/c"); }},
    {"MaxPstLastTakesTheDefaultLimit",
     {"/DEBUG", "/MAXPST"},
     [](const ExhSwitches &s) {
         // pstSwitch records that /MAXPST was given at all; the limit comes from the switch
         // itself, since the field is 0 when the switch is absent.
         EXPECT_TRUE(s.pstSwitch);
         EXPECT_EQ(s.maxPst, 1750000);
     }},
    {"MaxPstBeforeOldPstTakesTheDefaultAndOldPstActs",
     {"/MAXPST", "/OLDPST"},
     [](const ExhSwitches &s) {
         // /OLDPST is not taken as the limit, so the result is the same as with /MAXPST in last
         // place, and /OLDPST is then read as a switch.
         EXPECT_TRUE(s.pstSwitch);
         EXPECT_EQ(s.maxPst, 1750000);
         EXPECT_TRUE(s.oldPst);
     }},
    {"RootNameUnderscoresBecomeBlanks",
     {"/GN", "My_Old_Mail"},
     [](const ExhSwitches &s) { EXPECT_EQ(s.gn, "My Old Mail"); }},
    {"AnyNoSubFoldPrefixActs", {"/NOSUBFOLDxyz"}, [](const ExhSwitches &s) { EXPECT_TRUE(s.noSubFolder); }},
    {"ShortOfThePrefixDoesNot", {"/NOSUBFOL"}, [](const ExhSwitches &s) { EXPECT_FALSE(s.noSubFolder); }},
    {"FolderSwitchWithoutValueTakesTheNextSwitchWhichActs",
     {"/CF", "/OLDPST"},
     [](const ExhSwitches &s) {
         // The token is used twice. As the value of /CF its single slash is escaped to "^", and in
         // its own turn it still sets oldPst.
         EXPECT_EQ(s.cf, "^OLDPST");
         EXPECT_TRUE(s.oldPst);
     }},
    {"MeetingDbOnWithOrWithoutADsn",
     {"/D226", "/D1"},
     [](const ExhSwitches &s) {
         // /D226 turns meetingDb on by being present. The following /D1 is not accepted as its
         // value, so d226 stays empty while the flag is on.
         EXPECT_TRUE(s.meetingDb);
         EXPECT_EQ(s.d226, "");
     }},
    {"MeetingDbOffWithoutD226", {"/D1"}, [](const ExhSwitches &s) { EXPECT_FALSE(s.meetingDb); }},
    {"D127AfterD179TurnsItOff", {"/D179", "/D127"}, [](const ExhSwitches &s) { EXPECT_FALSE(s.d179); }},
    {"D127BeforeD179DoesNot", {"/D127", "/D179"}, [](const ExhSwitches &s) { EXPECT_TRUE(s.d179); }},
    {"DataDebugTurnsOnBothDebugFolders",
     {"/DATADEBUG"},
     [](const ExhSwitches &s) {
         // One switch sets the same two flags that /MAILDEBUG and /CONDEBUG set singly. With no
         // token after it, the name keeps its default.
         EXPECT_TRUE(s.mailDebug);
         EXPECT_TRUE(s.conDebug);
         EXPECT_EQ(s.dataDebug, "OutlookUser");
     }},
    {"UnknownTokensAreIgnored",
     {"/NOTASWITCH", "value", "/D1"},
     [](const ExhSwitches &s) {
         // Neither the unknown switch nor the loose word after it stops the reading, so the /D1
         // behind them still acts.
         EXPECT_TRUE(s.d1);
         EXPECT_EQ(s.cf, "");
     }},
    {"OverlongValueIsRefusedNotCut",
     {"/PFN", std::string(128, 'p'), "/CF", std::string(127, 'c')},
     [](const ExhSwitches &s) {
         // The two lengths sit on either side of the limit: 128 characters are refused whole and
         // the default stays, 127 are kept. The refusal does not stop the list either, as /CF
         // after it is still read.
         EXPECT_EQ(s.pfn, "Personal Folders");
         EXPECT_EQ(s.cf, std::string(127, 'c'));
     }},
    {"MsgFolderWithQpGuiIsNeitherTestedNorMade",
     {"/QPGUI", "/D54", "/nonexistent/qpexh/msg"},
     [](const ExhSwitches &s) {
         // The path tells the cases apart: without /QPGUI, a folder that cannot be made leaves d54
         // empty, so a kept path shows that no attempt decided the outcome. The closing slash is
         // added even so.
         EXPECT_TRUE(s.msgFileMode);
         EXPECT_EQ(s.d54, "/nonexistent/qpexh/msg/");
     }},
};

TEST(QpexhSwitches, EdgeCasesOfTheParameterList) {
    for (const EdgeCase &edge : kEdgeCases) {
        // Puts the case name into the message of each failure inside the check, which would
        // otherwise show only the shared lambda line.
        SCOPED_TRACE(edge.name);
        edge.check(readSwitches(edge.tokens));
    }
}

// escapeLevels returns an optional: the escaped text, or nothing when the text is too long. A
// single "/" separates levels and becomes "^", while "//" stands for a slash within a name.
TEST(QpexhSwitches, Escaping) {
    // The first slash is single and gives "^", the pair gives one "/", and the last is single
    // again.
    EXPECT_EQ(escapeLevels("Inbox/2024//25/x"), "Inbox^2024/25^x");
    EXPECT_EQ(escapeLevels("/"), "^");
    // Pairs are taken from the left: the first two slashes give "/", and the third is left single
    // and gives "^".
    EXPECT_EQ(escapeLevels("///"), "/^");
    // 1023 characters is the longest text accepted here, and 1024 gives no value. This limit
    // belongs to escapeLevels and is wider than the 127 characters that switches such as /PFN and
    // /CF allow.
    EXPECT_EQ(escapeLevels(std::string(1023, 'a')), std::string(1023, 'a'));
    EXPECT_FALSE(escapeLevels(std::string(1024, 'a')));
    // Still too long after the pair shrinks to one slash, at 1025 characters.
    EXPECT_EQ(escapeLevels(std::string(1024, 'a') + "//").has_value(), false);
}

// Neither "srv" nor "srv/mail" is created by the test beforehand, so the switch has to make the
// parent levels as well as the last one.
TEST(QpexhSwitches, MsgFolderIsMadeWhenMissing) {
    test::EngineJob job;
    test::TempDir root;
    const std::string folder = root.path() + "srv/mail/x";
    const ExhSwitches s = readSwitches({"/D54", folder});
    EXPECT_TRUE(s.msgFileMode);
    EXPECT_EQ(s.d54, folder + "/");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// A regular file stands where a parent folder would have to be, so the folder cannot be created.
// Code that relies on msgFileMode must therefore expect d54 to be empty.
TEST(QpexhSwitches, MsgFolderThatCannotBeMadeLeavesMsgModeOnWithNoFolder) {
    test::EngineJob job;
    test::TempDir root;
    test::writeFile(root.path() + "file", "a file, not a folder\n");
    const ExhSwitches s = readSwitches({"/D54", root.path() + "file/msg"});
    EXPECT_TRUE(s.msgFileMode);
    EXPECT_EQ(s.d54, "");
}

// The value is dropped, not shortened, and the log line gives the switch, the actual length and
// the limit, so the user can find the token at fault.
TEST(QpexhSwitches, OverlongValueIsRefusedWithALineNamingTheSwitch) {
    test::EngineJob job;
    const ExhSwitches s = readSwitches({"/CAF", std::string(200, 'x')});
    EXPECT_EQ(s.caf, "");
    EXPECT_TRUE(job.logHas("QP Error: switch /CAF: its value of 200 characters is longer than 127 and is not used"));
}

// /SMIME takes a path and a password of up to 255 characters each; a longer
// one is refused without the password reaching the log.
TEST(QpexhSwitches, SmimeTakesLongPathAndPassword) {
    test::EngineJob job;
    // The path is exactly 255 characters: 6 for "/keys/", 245 for the filler and 4 for ".pem".
    // With the password and the "|" the whole value has 511, so /SMIME is not held to the 127 of
    // other switches.
    const std::string path = "/keys/" + std::string(245, 'p') + ".pem", password = std::string(255, 'w');
    EXPECT_EQ(readSwitches({"/SMIME", path + "|" + password}).smime, path + "|" + password);
    // One character more in the password refuses the whole value, including the path, which is
    // still within its limit.
    const ExhSwitches refused = readSwitches({"/SMIME", path + "|" + password + "W"});
    EXPECT_EQ(refused.smime, "");
    EXPECT_TRUE(job.logHas("QP Error: switch /SMIME: its certificate path (255 characters) or password (256 "
                           "characters) is longer than 255 and is not used"));
    // The 255 characters searched for are the start of the refused 256, so this fails if the log
    // holds the password in full or with its last character cut.
    EXPECT_FALSE(job.logHas(password));
}

} // namespace
} // namespace qp::exh
