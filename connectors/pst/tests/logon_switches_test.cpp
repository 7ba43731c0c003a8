// The PST connector's switch table and its folder paths in '^' form, as
// tables of cases.
#include "connectors/pst/logon_switches.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qp::pst {
namespace {

// Holds two tables of cases, one for ToCaretPath and one for ReadSwitches, and each row becomes a
// test named after its first field. A path row compares input and output text. A switch row feeds
// its tokens to a fresh PstLogonState and then runs its own check on that state.
struct CaretCase {
    const char *name;
    const char *path;
    const char *caret;
};

// Lets the test framework print a failing case by its name instead of dumping the bytes of the
// struct.
std::ostream &operator<<(std::ostream &out, const CaretCase &c) { return out << c.name; }

class QpostCaretPath : public ::testing::TestWithParam<CaretCase> {};

TEST_P(QpostCaretPath, RewritesSlashes) { EXPECT_EQ(ToCaretPath(GetParam().path), GetParam().caret); }

// A single slash becomes a caret and a pair becomes one literal slash, paired from the left: in
// a///b the first two give / and the third gives ^, hence a/^b. Other bytes, carets and UTF-8
// included, pass through.
const CaretCase kCaretCases[] = {
    {"DoubledSlashIsALiteralSlash", "Top/Sub//Name", "Top^Sub/Name"},
    {"Empty", "", ""},
    {"LeadingAndTrailingSlashes", "/Inbox/", "^Inbox^"},
    {"ThreeSlashesPairFromTheLeft", "a///b", "a/^b"},
    {"FourSlashesAreTwoLiteralOnes", "a////b", "a//b"},
    {"CaretsAndOtherBytesStay", "A^B/\xC3\xA9t\xC3\xA9", "A^B^\xC3\xA9t\xC3\xA9"},
};

INSTANTIATE_TEST_SUITE_P(Paths, QpostCaretPath, ::testing::ValuesIn(kCaretCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The check looks at just the fields its row is about, so a new switch needs no change in the
// other rows.
struct SwitchCase {
    const char *name;
    std::vector<std::string> tokens;
    std::function<void(const PstLogonState &)> check;
};

std::ostream &operator<<(std::ostream &out, const SwitchCase &c) { return out << c.name; }

class QpostSwitchTable : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(QpostSwitchTable, SetsTheState) {
    // A new state for each row keeps the defaults in place and stops one row's switches from
    // reaching the next.
    PstLogonState state;
    ReadSwitches(state, GetParam().tokens);
    GetParam().check(state);
}

// A switch with a value takes the token after it, and keeps its default when there is none. Names
// must match exactly. A number is read up to its first non-digit, so 12000kb gives 12000, and a
// root name of 300 characters is cut to 255.
const SwitchCase kSwitchCases[] = {
    {"Defaults",
     {},
     [](const PstLogonState &s) {
         EXPECT_FALSE(s.ListSubjects);
         EXPECT_FALSE(s.LogUuid);
         EXPECT_FALSE(s.DebugLog);
         EXPECT_EQ(s.AttachSizeLimit, 4294900);
         EXPECT_EQ(s.PathCharset, "");
         EXPECT_EQ(s.RootName, "root");
         EXPECT_EQ(s.ContactsFolder, "");
         EXPECT_EQ(s.CalendarFolder, "");
         EXPECT_EQ(s.TasksFolder, "");
     }},
    {"Flags",
     {"/LSUB", "/LOGUUID", "/DEBUG"},
     [](const PstLogonState &s) {
         EXPECT_TRUE(s.ListSubjects);
         EXPECT_TRUE(s.LogUuid);
         EXPECT_TRUE(s.DebugLog);
     }},
    {"NamesCompareExactly",
     {"/lsub", "/Debug", "/DEBUGX"},
     [](const PstLogonState &s) {
         EXPECT_FALSE(s.ListSubjects);
         EXPECT_FALSE(s.DebugLog);
     }},
    {"MaxAttachSizeIsDecimal",
     {"/MAXATTACHSIZE", "12000kb"},
     [](const PstLogonState &s) { EXPECT_EQ(s.AttachSizeLimit, 12000); }},
    {"CharsetWithoutValueStaysEmpty", {"/CHARSET"}, [](const PstLogonState &s) { EXPECT_EQ(s.PathCharset, ""); }},
    {"CharsetUpToItsFirstBlank",
     {"/CHARSET", "ISO-8859-1 trailing"},
     [](const PstLogonState &s) { EXPECT_EQ(s.PathCharset, "ISO-8859-1"); }},
    {"FolderSwitchesInCaretForm",
     {"/CF", "Top/Sub//Name", "/CAF", "Mine/Calendar", "/CAT", "Work/Tasks"},
     [](const PstLogonState &s) {
         EXPECT_EQ(s.ContactsFolder, "Top^Sub/Name");
         EXPECT_EQ(s.CalendarFolder, "Mine^Calendar");
         EXPECT_EQ(s.TasksFolder, "Work^Tasks");
     }},
    // A value is taken as it stands, and then read as a token of its own.
    {"ValueThatIsASwitch",
     {"/GN", "/DEBUG"},
     [](const PstLogonState &s) {
         EXPECT_EQ(s.RootName, "/DEBUG");
         EXPECT_TRUE(s.DebugLog);
     }},
    {"SwitchAtTheEndKeepsTheDefault", {"/GN"}, [](const PstLogonState &s) { EXPECT_EQ(s.RootName, "root"); }},
    {"LongRootNameIsCut",
     {"/GN", std::string(300, 'r')},
     [](const PstLogonState &s) { EXPECT_EQ(s.RootName, std::string(255, 'r')); }},
};

INSTANTIATE_TEST_SUITE_P(Switches, QpostSwitchTable, ::testing::ValuesIn(kSwitchCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace qp::pst
