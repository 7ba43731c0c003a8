// The connector's switch table: each switch into the state it sets and the
// toolkit settings that follow, as one table of cases.
#include "connectors/qpnet/switches.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qp::qpnet {
namespace {

// Runs switch strings through the connector's real path and checks what comes out at both ends.
// Each row of the table pairs a token string with a check; the parameterized test splits the
// string, lets ReadSwitches fill a fresh NetState, has applyToolkitSettings carry the result into
// the toolkit settings, and hands both to the row's check. Rows share no state, so their order
// does not matter. A separate test at the end calls ReadSwitches twice on one state to show that
// the calls add up.
struct SwitchCase {
    const char *name;
    const char *tokens; // blank-separated parameter tokens
    std::function<void(const NetState &, const toolkit::ToolkitSettings &)> check;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of SwitchCase. Without it a failing case would be shown as raw bytes instead of
// its name.
std::ostream &operator<<(std::ostream &out, const SwitchCase &c) { return out << c.name; }

// Extraction with >> skips any run of blanks, so an empty string gives an empty vector, which is
// how the Defaults case runs with no switches. A value can therefore never contain a blank here.
std::vector<std::string> tokensOf(const std::string &text) {
    std::vector<std::string> tokens;
    std::istringstream in(text);
    for (std::string token; in >> token;)
        tokens.push_back(token);
    return tokens;
}

class SwitchTable : public ::testing::TestWithParam<SwitchCase> {};

// The toolkit is declared first because the state is constructed from it. The settings must be
// applied after the switches are read, or the check would see toolkit values that do not reflect
// the tokens.
TEST_P(SwitchTable, SetsStateAndToolkit) {
    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    ReadSwitches(state, tokensOf(GetParam().tokens));
    applyToolkitSettings(state, toolkit.settings);
    GetParam().check(state, toolkit.settings);
}

// Longer than the 63 characters that are kept, so the cut shows: 80 go in and 17 are dropped.
const std::string kLongDelimiter(80, 'x');
// The table row keeps only a pointer into this string, so it needs static lifetime and must be
// defined above the table, which is initialized in order after it.
const std::string kLongDelimiterTokens = "/MSGDELIM " + kLongDelimiter;

// Row names become part of the test names, so each must be unique and made of letters and digits.
// A new switch needs a row here, and a changed default also shows up in the first row.
const SwitchCase kSwitchCases[] = {
    {"Defaults", "",
     [](const NetState &s, const toolkit::ToolkitSettings &t) {
         EXPECT_EQ(s.MessageDelimiter(), "From ");
         EXPECT_FALSE(s.CustomDelimiter);
         EXPECT_FALSE(s.GenericMboxMode);
         EXPECT_FALSE(s.MixMode);
         EXPECT_EQ(s.RootFolderName, "root");
         EXPECT_EQ(s.switches.maxAttachSize, 4294900);
         EXPECT_EQ(t.IncludeNameCodePage, 850);
         EXPECT_TRUE(t.HtmlMetaCharset);
         EXPECT_EQ(t.RawMessageCopy, 0);
     }},
    {"MsgDelimTurnsUnderscoresIntoBlanks", "/MSGDELIM From_-",
     [](const NetState &s, const toolkit::ToolkitSettings &t) {
         EXPECT_EQ(s.MessageDelimiter(), "From -");
         EXPECT_EQ(t.MessageSeparator, "From -"); // one value
         EXPECT_TRUE(s.CustomDelimiter);
     }},
    {"MsgDelimFourDashes", "/MSGDELIM ----",
     [](const NetState &s, const toolkit::ToolkitSettings &) {
         // Dashes pass through unchanged, and a value that starts with a dash is still taken as
         // the value.
         EXPECT_EQ(s.MessageDelimiter(), "----");
         EXPECT_TRUE(s.CustomDelimiter);
     }},
    {"MsgDelimWithoutValue", "/MSGDELIM",
     [](const NetState &s, const toolkit::ToolkitSettings &) {
         // With no token after the switch the default delimiter stays, and it does not count as a
         // custom one.
         EXPECT_EQ(s.MessageDelimiter(), "From ");
         EXPECT_FALSE(s.CustomDelimiter);
     }},
    {"MsgDelimKeeps63Characters", kLongDelimiterTokens.c_str(),
     [](const NetState &s, const toolkit::ToolkitSettings &) {
         EXPECT_EQ(s.MessageDelimiter(), std::string(63, 'x'));
     }},
    {"DeThenMboxClearsTheExtensionAndMboxApplies", "/DE mbox /DE /MBOX",
     [](const NetState &s, const toolkit::ToolkitSettings &) {
         // The second /DE is followed by /MBOX, which is read as a switch and not as the
         // extension. So "mbox" is replaced by an empty extension, and generic mbox mode is still
         // turned on.
         EXPECT_EQ(s.switches.folderExtension, "");
         EXPECT_TRUE(s.GenericMboxMode);
     }},
    {"DeWithExtension", "/DE mbox",
     [](const NetState &s, const toolkit::ToolkitSettings &) { EXPECT_EQ(s.switches.folderExtension, "mbox"); }},
    {"LowerCaseIsNoSwitch", "/mbox /d68 /Mix",
     [](const NetState &s, const toolkit::ToolkitSettings &t) {
         EXPECT_FALSE(s.GenericMboxMode);
         EXPECT_FALSE(s.MixMode);
         // /D68 in capitals sets this in the BuilderSettings case, so false here means /d68 was
         // not recognized.
         EXPECT_FALSE(t.ReuseHeaderPart);
     }},
    {"WholeTokensOnly", "/MBOXES /D681 /OINVX",
     [](const NetState &s, const toolkit::ToolkitSettings &) {
         // Each token begins with a real switch, such as /D68 in /D681, so matching by prefix
         // would set these flags.
         EXPECT_FALSE(s.GenericMboxMode);
         EXPECT_FALSE(s.switches.d68);
         EXPECT_FALSE(s.switches.oinv);
     }},
    {"ModesAndFolderSwitches", "/MIX /D342 /D157 /NOINVENTORY /OINV /D114 /LOGUUID /TRACEPATH",
     [](const NetState &s, const toolkit::ToolkitSettings &) {
         EXPECT_TRUE(s.MixMode);
         EXPECT_TRUE(s.switches.d342 && s.switches.d157 && s.switches.noInventory && s.switches.oinv);
         EXPECT_TRUE(s.switches.d114 && s.switches.logUuid && s.switches.tracePath);
     }},
    {"RootFolderName", "/GN Archive",
     [](const NetState &s, const toolkit::ToolkitSettings &) { EXPECT_EQ(s.RootFolderName, "Archive"); }},
    {"RootFolderNameWithoutValue", "/GN",
     [](const NetState &s, const toolkit::ToolkitSettings &) { EXPECT_EQ(s.RootFolderName, "root"); }},
    {"Numbers", "/MAXATTACHSIZE 1000 /OEMCP 1252",
     [](const NetState &s, const toolkit::ToolkitSettings &t) {
         EXPECT_EQ(s.switches.maxAttachSize, 1000);
         EXPECT_EQ(t.IncludeNameCodePage, 1252);
     }},
    {"VaultModeSwitch", "/D244", [](const NetState &s, const toolkit::ToolkitSettings &) { EXPECT_TRUE(s.VaultMode); }},
    {"AddressBookSwitches", "/NOBLANK /D201 /D163 /D26 /UNDELETE /LSUB",
     [](const NetState &s, const toolkit::ToolkitSettings &t) {
         EXPECT_TRUE(s.switches.noBlank && s.switches.d201 && s.switches.d163 && s.switches.d26);
         EXPECT_TRUE(t.KeepDeletedMessages);
         EXPECT_TRUE(t.LogSubjects);
     }},
    {"ParserSettings", "/CHARSET koi8-r /ATTACHDIR /data/att /D188 /D253 /UTF8 /D81 /UNIX /DEBUG",
     [](const NetState &, const toolkit::ToolkitSettings &t) {
         EXPECT_EQ(t.DefaultCharset, "koi8-r");
         // The folder is given without a final slash and gains one on its way into the settings.
         EXPECT_EQ(t.AttachmentFolder, "/data/att/");
         EXPECT_TRUE(t.QpUmlautLatin1);
         // True in the Defaults case, so this is a setting that the switches turn off.
         EXPECT_FALSE(t.HtmlMetaCharset);
         EXPECT_TRUE(t.SourceIsUtf8);
         // One of three values the table covers: 0 by default, 1 here, and 2 with /D81B.
         EXPECT_EQ(t.RawMessageCopy, 1);
         EXPECT_TRUE(t.RawCopyAddCR);
         EXPECT_TRUE(t.ToolkitDebug);
     }},
    {"RawCopyForSmimeOnly", "/D81B",
     [](const NetState &, const toolkit::ToolkitSettings &t) { EXPECT_EQ(t.RawMessageCopy, 2); }},
    // /D68 reuses the header part; no switch of this connector writes plain
    // addresses.
    {"BuilderSettings", "/D167 /D169 /D74 /D110 /EIH /D68 /DEDUP",
     [](const NetState &, const toolkit::ToolkitSettings &t) {
         EXPECT_TRUE(t.HtmlAsBase64 && t.TextWithHtml && t.HeadersOnly && t.GroupRecipients);
         EXPECT_TRUE(t.KeepHeaderPart && t.ReuseHeaderPart && t.DigestMessageId);
         EXPECT_FALSE(t.PlainAddresses);
     }},
};

// The generator gives readable names such as Qpnet/SwitchTable.SetsStateAndToolkit/Defaults in
// place of a row index.
INSTANTIATE_TEST_SUITE_P(Qpnet, SwitchTable, ::testing::ValuesIn(kSwitchCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SwitchTable, SwitchesStayOnceSeen) {
    toolkit::ToolkitState toolkit;
    NetState state(toolkit);
    ReadSwitches(state, {"/MSGDELIM", "From_-", "/MBOX"});
    // The second list names only /DE, so the delimiter and mbox mode checked below can only come
    // from the first call.
    ReadSwitches(state, {"/DE", "eml"});
    EXPECT_TRUE(state.GenericMboxMode);
    EXPECT_TRUE(state.CustomDelimiter);
    EXPECT_EQ(state.MessageDelimiter(), "From -");
    EXPECT_EQ(state.switches.folderExtension, "eml");
}

} // namespace
} // namespace qp::qpnet
