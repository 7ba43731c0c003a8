// The switch table: each switch's effect, the value rules (the next token
// whatever it is, when there is one; /DATADEBUG's only when it is no
// switch; a value tested as a switch too), /D276 as a prefix in any case,
// and the defaults a reading starts from.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connectors/groupwise-ws/gws_switches.h"
#include "tests/support/engine_job.h"

namespace qp::gws {
namespace {

// Runs token lists through ReadGwsSwitches and checks the settings that come out. Each row pairs
// its tokens with a predicate over the finished GwsSwitches, and the one parameterized test body
// applies the predicate to the result. A last test takes the other way in, where the tokens come
// from the running job's parameter list instead of a vector.
struct SwitchCase {
    const char *name;
    std::vector<std::string> tokens;
    // A single yes or no for the whole row, so a failing row does not say which of its conditions
    // broke.
    std::function<bool(const GwsSwitches &)> holds;
};

// googletest finds this by argument lookup and shows the row's name in its messages; without it
// the parameter would be printed as raw bytes.
void PrintTo(const SwitchCase &c, std::ostream *out) { *out << c.name; }

class GwsSwitchTable : public testing::TestWithParam<SwitchCase> {};

TEST_P(GwsSwitchTable, SetsWhatTheRowSays) {
    const SwitchCase &c = GetParam();
    EXPECT_TRUE(c.holds(ReadGwsSwitches(c.tokens)));
}

using G = const GwsSwitches &;

// The lambda at the end turns the row names into test names, so they must be unique and hold only
// letters, digits and underscores. Among the rows, /D70 followed by /HPW reads the mask as 0 and
// still hides the password, while /DATADEBUG followed by /HPW keeps an empty name.
INSTANTIATE_TEST_SUITE_P(
    Rows, GwsSwitchTable,
    testing::Values(
        SwitchCase{"Defaults",
                   {},
                   [](G s) {
                       // The starting values matter to the rows below: a switch without a usable
                       // value has to leave exactly these, such as the mask 3 or the name root.
                       return !s.hidePassword && !s.trusted && s.SharedFolderMask == 3 &&
                              s.maxAttachSize == 4'294'900 && s.gwMaxAttachKb == 0 && s.NoEndRecurrenceDays == 0 &&
                              s.rootFolderName == "root" && s.failedIdsPath.empty() && !s.calTest &&
                              s.dataDebugName.empty();
                   }},
        SwitchCase{"Flags",
                   {"/HPW", "/LOGUUID", "/MAILRULES", "/DEBUG", "/CURLDEBUG", "/D127", "/D331", "/D114", "/LSUB",
                    "/TRUSTED", "/D300", "/D332", "/D328"},
                   [](G s) {
                       // The two negated settings at the end show that /DEBUG and /CURLDEBUG alone
                       // turn on neither the mail copies nor the fake server.
                       return s.hidePassword && s.logUuid && s.mailRules && s.debug && s.curlDebug &&
                              s.recurrenceSeries && s.plainTypography && s.folderStructureOnly && s.logSubjects &&
                              s.trusted && s.resourceMailboxCalendar && s.anyCalendarContainer && s.retryFailedIds &&
                              !s.mailDebug && !s.fakeServer;
                   }},
        SwitchCase{
            "DebugCopies", {"/MAILDEBUG", "/CONDEBUG"}, [](G s) { return s.mailDebug && !s.calDebug && s.conDebug; }},
        SwitchCase{"DataDebugNamesTheFolder",
                   {"/DATADEBUG", "ann-run"},
                   [](G s) { return s.mailDebug && s.calDebug && s.conDebug && s.dataDebugName == "ann-run"; }},
        SwitchCase{"DataDebugTakesNoSwitchAsItsName",
                   {"/DATADEBUG", "/HPW"},
                   [](G s) { return s.mailDebug && s.dataDebugName.empty() && s.hidePassword; }},
        SwitchCase{"FakeServerAlsoSetsCalTest", {"/FAKESERVER"}, [](G s) { return s.fakeServer && s.calTest; }},
        SwitchCase{"Values",
                   {"/GWAPPKEY",
                    "/opt/keys/gw.dat",
                    "/D70",
                    "7",
                    "/D327",
                    "/var/qp/failed.txt",
                    "/MAXATTACHSIZE",
                    "1000",
                    "/GWMAXATTACHSIZE",
                    "512",
                    "/D340",
                    "90",
                    "/GN",
                    "GroupWise",
                    "/GWCF",
                    "Friends",
                    "/GWCAF",
                    "Team",
                    "/GWTF",
                    "Todo",
                    "/D159",
                    "ann@example.org"},
                   [](G s) {
                       // Two of the values start with a slash like a switch does and are still
                       // taken whole as paths. The numbers differ from their defaults, for example
                       // 7 against the mask's 3, so a value that was skipped would show.
                       return s.appKeyPath == "/opt/keys/gw.dat" && s.SharedFolderMask == 7 &&
                              s.failedIdsPath == "/var/qp/failed.txt" && s.maxAttachSize == 1000 &&
                              s.gwMaxAttachKb == 512 && s.NoEndRecurrenceDays == 90 &&
                              s.rootFolderName == "GroupWise" && s.ContactsFolderName == "Friends" &&
                              s.CalendarFolderName == "Team" && s.TasksFolderName == "Todo" &&
                              s.OrganizerIdentity == "ann@example.org";
                   }},
        // A value is the next token whatever it holds, and is tested as a
        // switch too.
        SwitchCase{"ValueThatIsASwitchCountsTwice",
                   {"/GN", "/TRUSTED"},
                   [](G s) { return s.rootFolderName == "/TRUSTED" && s.trusted; }},
        SwitchCase{
            "NumberFromASwitch", {"/D70", "/HPW"}, [](G s) { return s.SharedFolderMask == 0 && s.hidePassword; }},
        SwitchCase{"NoValueAtTheEndKeepsTheDefault", {"/D70"}, [](G s) { return s.SharedFolderMask == 3; }},
        SwitchCase{"EmptyValueKeepsTheDefault",
                   {"/GN", "", "/D327", ""},
                   [](G s) { return s.rootFolderName == "root" && s.failedIdsPath.empty(); }},
        SwitchCase{"D276IsAPrefixInAnyCase", {"/d2760"}, [](G s) { return s.frequentContacts; }},
        SwitchCase{
            "OtherNamesAreWholeAndWithCase",
            {"/hpw", "/TRUSTEDX", "/D27", "/GWCFX", "Friends"},
            [](G s) { return !s.hidePassword && !s.trusted && !s.frequentContacts && s.ContactsFolderName.empty(); }}),
    [](const testing::TestParamInfo<SwitchCase> &info) { return std::string(info.param.name); });

// Through the job's parameter list, as the logon reads them.
TEST(GwsSwitchesFromTheJob, ReadsTheParameterList) {
    // The job splits its parameters at the ^ signs into /HPW, /D70, 5, /DATADEBUG and dbg. It has
    // to exist before the call without arguments, which has no other source of tokens.
    test::EngineJob job("/HPW^/D70^5^/DATADEBUG^dbg");
    const GwsSwitches s = ReadGwsSwitches();
    EXPECT_TRUE(s.hidePassword);
    EXPECT_EQ(s.SharedFolderMask, 5);
    EXPECT_EQ(s.dataDebugName, "dbg");
}

} // namespace
} // namespace qp::gws
