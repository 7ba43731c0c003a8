// The switch table: one table of parameter lists with what each sets in
// the state and in the toolkit's settings.
#include "connectors/qpole/switches.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/engine_job.h"

namespace qp::qpole {
namespace {

// One row of the table. The parameter list is already split, so a switch and its value are two
// separate tokens. The check sees the state and the toolkit's settings after both have been
// filled, so one row can cover a switch that ends up in either or both.
struct SwitchCase {
    const char *name;
    std::vector<std::string> tokens;
    std::function<void(const OleState &state, const toolkit::ToolkitSettings &settings)> check;
};

// A new switch needs only a new row here. Each name must be unique and hold only letters, digits
// and underscores, because GoogleTest builds the test's name from it.
const SwitchCase kSwitchCases[] = {
    {"NoSwitchesKeepTheDefaults",
     {},
     [](const OleState &s, const toolkit::ToolkitSettings &t) {
         // With no tokens both structures must hold these defaults. The rows below that expect a
         // default, such as "root" or 9999999, rely on the same values.
         EXPECT_EQ(s.switches.utcFlag, 1);
         EXPECT_EQ(s.switches.cloneStep, 1);
         EXPECT_TRUE(s.switches.organizerFromOwner);
         EXPECT_EQ(s.switches.maxAttachSize, 9999999);
         EXPECT_EQ(s.RootName, "root");
         EXPECT_EQ(t.MessageSeparator, "From -");
         EXPECT_EQ(t.RawMessageCopy, 0);
         EXPECT_FALSE(t.TextWithHtml);
         EXPECT_EQ(t.RecipientLimit, 5000);
     }},
    {"MessageBuilderSwitches",
     {"/D81", "/EIH", "/D68", "/D74", "/DEDUP"},
     [](const OleState &, const toolkit::ToolkitSettings &t) {
         EXPECT_EQ(t.RawMessageCopy, 1);
         EXPECT_TRUE(t.KeepHeaderPart);
         EXPECT_TRUE(t.ReuseHeaderPart);
         EXPECT_TRUE(t.HeadersOnly);
         EXPECT_TRUE(t.DigestMessageId);
         // Nothing in the list asks for these four, so they must stay at false or empty: a switch
         // may not turn on its neighbour's setting.
         EXPECT_FALSE(t.TextWithHtml);
         EXPECT_FALSE(t.GroupRecipients);
         EXPECT_FALSE(t.HeaderBlockMode);
         EXPECT_TRUE(t.PlaceholderAddress.empty());
     }},
    {"CalendarReaderSwitches",
     {"/UTF8", "/CP850", "/D149", "/D220", "/D159", "owner@example.com", "/LSUB"},
     [](const OleState &s, const toolkit::ToolkitSettings &t) {
         EXPECT_TRUE(t.SourceIsUtf8);
         EXPECT_TRUE(t.IcsInputCp850);
         EXPECT_TRUE(t.IndividualAttendeesOnly);
         EXPECT_TRUE(t.ConfidentialIsPrivate);
         // The address given after /D159 has to arrive in two places, the toolkit's settings and
         // the connector's own switches.
         EXPECT_EQ(t.LoggedOnUserAddress, "owner@example.com");
         EXPECT_EQ(s.switches.ownerAddress, "owner@example.com");
         EXPECT_TRUE(t.LogSubjects);
     }},
    {"FlagsThatClearADefault",
     {"/D84", "/D133", "/D242"},
     [](const OleState &s, const toolkit::ToolkitSettings &) {
         // These three start as 1, 1 and true, so here a switch turns something off.
         EXPECT_EQ(s.switches.utcFlag, 0);
         EXPECT_EQ(s.switches.cloneStep, 0);
         EXPECT_FALSE(s.switches.organizerFromOwner);
     }},
    {"PlainFlags",
     {"/LOGUUID", "/CURLDEBUG", "/D179", "/D301", "/D288", "/QPGUI", "/DEBUG", "/NOINVENTORY", "/SSTORE", "/FAS",
      "/ACTDIR", "/CSVTASK", "/XIMIAN", "/OED", "/D77", "/UNID", "/NHS", "/D230", "/D161"},
     [](const OleState &s, const toolkit::ToolkitSettings &t) {
         const OleSwitches &w = s.switches;
         // The flags stand in the order of the tokens above, so /D230 pairs with keepBareUid. A
         // failure prints only "flag"; to find the culprit, compare the lists.
         for (bool flag : {w.logUuid, w.curlDebug, w.d179, w.d301, w.d288, w.qpGui, w.debug, w.noInventory, w.sstore,
                           w.fas, w.actDir, w.csvTask, w.ximian, w.oed, w.d77, w.unid, w.nhs, w.keepBareUid, w.d161})
             EXPECT_TRUE(flag);
         EXPECT_TRUE(t.ToolkitDebug);
     }},
    {"ValueSwitches",
     {"/GN", "Archive", "/D223", "/srv/labels.dat", "/D160", "-//Acme", "/MAXATTACHSIZE", "4096", "/ATTACHDIR",
      "/srv/att", "/D55", "example.org", "/D47", "15"},
     [](const OleState &s, const toolkit::ToolkitSettings &t) {
         EXPECT_EQ(s.RootName, "Archive");
         EXPECT_EQ(s.switches.fieldLabelFile, "/srv/labels.dat");
         EXPECT_EQ(s.switches.prodIdFilter, "-//Acme");
         EXPECT_EQ(s.switches.maxAttachSize, 4096);
         // The folder is given as "/srv/att" and kept with a closing slash, in the state and in
         // the toolkit's settings alike.
         EXPECT_EQ(s.switches.attachDir, "/srv/att/");
         EXPECT_EQ(t.AttachmentFolder, "/srv/att/");
         EXPECT_EQ(s.switches.d55Domain, "example.org");
         EXPECT_EQ(s.switches.d47Reminder, 15);
     }},
    {"ValueSwitchFollowedByASwitchKeepsItsDefault",
     {"/GN", "/DEBUG", "/MAXATTACHSIZE"},
     [](const OleState &s, const toolkit::ToolkitSettings &) {
         // The token after /GN is itself a known switch, so it is not taken as the name: the
         // default stays and /DEBUG still acts. /MAXATTACHSIZE ends the list without a value and
         // keeps its default too. A leading slash alone does not decide this, as the next row's
         // path shows.
         EXPECT_EQ(s.RootName, "root");
         EXPECT_TRUE(s.switches.debug);
         EXPECT_EQ(s.switches.maxAttachSize, 9999999);
     }},
    {"PathValueIsNoSwitch",
     {"/ATTACHDIR", "/home/ann/att"},
     [](const OleState &s, const toolkit::ToolkitSettings &) { EXPECT_EQ(s.switches.attachDir, "/home/ann/att/"); }},
    {"D153WithAddressFirst",
     {"/D153", "1"},
     [](const OleState &s, const toolkit::ToolkitSettings &) {
         EXPECT_TRUE(s.switches.d153);
         // The "1" after /D153 is an optional value that sets this second flag.
         EXPECT_TRUE(s.switches.d153AddressFirst);
     }},
    {"D153Alone",
     {"/D153", "/FAS"},
     [](const OleState &s, const toolkit::ToolkitSettings &) {
         EXPECT_TRUE(s.switches.d153);
         // /FAS is not taken as that optional value, so it is still read as a switch of its own.
         EXPECT_FALSE(s.switches.d153AddressFirst);
         EXPECT_TRUE(s.switches.fas);
     }},
    {"EvcsWithAndWithoutNumber",
     {"/EVCS"},
     [](const OleState &s, const toolkit::ToolkitSettings &) {
         EXPECT_TRUE(s.switches.evcs);
         // Without a number the bits are 3; the next row's "1" replaces them.
         EXPECT_EQ(s.switches.evcsAttachmentBits, 3);
     }},
    {"EvcsNumber",
     {"/EVCS", "1"},
     [](const OleState &s, const toolkit::ToolkitSettings &) { EXPECT_EQ(s.switches.evcsAttachmentBits, 1); }},
    {"DstOffset",
     {"/DSTOFFSET", "-30"},
     [](const OleState &s, const toolkit::ToolkitSettings &t) {
         // A leading minus belongs to the number, and the sign is the same in both places.
         EXPECT_EQ(s.DstOffset, -30);
         EXPECT_EQ(t.LocalDaylightBias, -30);
     }},
    {"CaseMatters",
     {"/debug", "/oed", "/Utf8"},
     [](const OleState &s, const toolkit::ToolkitSettings &) {
         EXPECT_FALSE(s.switches.debug);
         EXPECT_FALSE(s.switches.oed);
         EXPECT_FALSE(s.switches.utf8);
     }},
    {"ZfoldersAbsolutePathStays",
     {"/ZFOLDERS", "/srv/zimbra/folders.txt"},
     [](const OleState &s, const toolkit::ToolkitSettings &) {
         EXPECT_EQ(s.switches.zimbraFoldersFile, "/srv/zimbra/folders.txt");
     }},
};

class QpoleSwitchTable : public ::testing::TestWithParam<SwitchCase> {};

// Runs one row: the tokens are read into the state first, then the settings are derived from that
// state, then the row's check looks at both. Swapping the two calls would derive the settings from
// defaults.
TEST_P(QpoleSwitchTable, StateAndToolkitSettings) {
    const SwitchCase &c = GetParam();
    test::EngineJob job; // com_AddSystemDir for /ZFOLDERS
    toolkit::ToolkitState toolkit;
    OleState state(toolkit);
    ReadSwitches(state, c.tokens);
    applyToolkitSettings(state, toolkit.settings);
    c.check(state, toolkit.settings);
}

INSTANTIATE_TEST_SUITE_P(Cases, QpoleSwitchTable, ::testing::ValuesIn(kSwitchCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The expected path is a plain joining of folder and name, so systemDir() has to end with its
// separator.
TEST(QpoleSwitches, ZfoldersRelativeNameIsCompletedWithTheSystemFolder) {
    test::EngineJob job;
    OleState state;
    ReadSwitches(state, {"/ZFOLDERS", "zfolders.txt"});
    EXPECT_EQ(state.switches.zimbraFoldersFile, job.systemDir() + "zfolders.txt");
}

} // namespace
} // namespace qp::qpole
