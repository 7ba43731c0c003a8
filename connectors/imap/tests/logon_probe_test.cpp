// The IMAP connector's probe logon, logon dialog and server dialects: what
// the probe takes from the engine and the machine (dump path, zone text
// under several zones and dates, the Inbox name, the toolkit's zone
// values), the dialog's texts per data type, address type and tag, and the
// dialect marks of greetings and capability lines.
#include <gtest/gtest.h>

#include <string>

#include "connectors/imap/logon.h"
#include "connectors/imap/logon_parameters.h"
#include "connectors/imap/server_dialect.h"
#include "platform/clock.h"
#include "platform/filetime.h"
#include "platform/settings.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::imap {
namespace {

TEST(ZoneOffsetText, IsSignHoursAndMinutesOfTheBias) {
    // The bias counts minutes west of UTC, so the sign turns round in the text: 300 gives -0500
    // and -330 gives +0530. What is left after whole hours is written as minutes, as in 765 = 12 *
    // 60 + 45 for +1245.
    const std::pair<int, const char *> cases[] = {{0, "+0000"},   {300, "-0500"}, {-330, "+0530"}, {240, "-0400"},
                                                  {-60, "+0100"}, {210, "-0330"}, {-765, "+1245"}};
    for (auto [bias, text] : cases)
        EXPECT_EQ(zoneOffsetText(bias), text) << bias;
}

// 2024-01-15 and 2024-07-15, 12:00 UTC, in FILETIME ticks.
constexpr std::uint64_t kWinterNoon = 133497648000000000ULL;
constexpr std::uint64_t kSummerNoon = 133654896000000000ULL;

// Text and bias part ways in summer: the text includes daylight saving, the bias is that of
// standard time. New York in July has the text -0400 but still the bias 300, and Sydney, where
// January is summer, has +1100 with -600.
TEST(ProbeLogon, ZoneTextFollowsTheMachinesZoneAndDate) {
    struct Case {
        const char *zone;
        std::uint64_t now;
        const char *text;
        int bias;
    };
    const Case cases[] = {
        {"UTC", kSummerNoon, "+0000", 0},
        {"America/New_York", kWinterNoon, "-0500", 300},
        {"America/New_York", kSummerNoon, "-0400", 300},
        {"Asia/Kolkata", kSummerNoon, "+0530", -330},
        {"Europe/Berlin", kWinterNoon, "+0100", -60},
        {"Europe/Berlin", kSummerNoon, "+0200", -60},
        {"Australia/Sydney", kWinterNoon, "+1100", -600},
    };
    test::EngineJob job;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        test::ScopedEnv zone("TZ", c.zone);
        platform::ManualClock clock(c.now);
        // setClock is given the address of a clock local to this loop pass, so it has to be taken
        // back before the pass ends. The reset below stands ahead of the checks, and EXPECT_EQ
        // does not leave the function.
        platform::setClock(&clock);
        ImapState state;
        toolkit::ToolkitSettings toolkit;
        EXPECT_EQ(probeLogon(state, toolkit, "IMAP", 1), LogonContinue);
        platform::setClock(nullptr);
        EXPECT_EQ(state.settings.gTzOffsetText, c.text);
        EXPECT_EQ(state.settings.gTzBias, c.bias);
        EXPECT_EQ(toolkit.ZoneText, c.text);
        EXPECT_EQ(toolkit.LocalBias, c.bias);
    }
}

TEST(ProbeLogon, TakesTheEnginesFoldersAndTheJobsSwitches) {
    test::EngineJob job("/DEBUG^/GN^Archive^/D81B");
    ImapState state;
    state.settings.gGroupName = "left over";
    toolkit::ToolkitSettings toolkit;
    // The last argument picks the side: 0 gives the dump file tcpdump.out, 1 in the second probe
    // gives tcpdump.in. The IceWarp flag comes from the tag IMAP9.
    EXPECT_EQ(probeLogon(state, toolkit, "IMAP9", 0), LogonContinue);
    const ImapSettings &s = state.settings;
    EXPECT_EQ(s.gWorkDir, job.workDir());
    EXPECT_FALSE(s.gLogDir.empty());
    EXPECT_EQ(s.gTcpDumpPath, s.gLogDir + "tcpdump.out");
    EXPECT_EQ(s.gInboxName, "INBOX^");
    EXPECT_EQ(s.gGroupName, "Archive");
    EXPECT_TRUE(s.gDebug);
    EXPECT_TRUE(s.gIceWarp);
    EXPECT_TRUE(toolkit.ToolkitDebug);
    EXPECT_EQ(toolkit.RawMessageCopy, 2);
    EXPECT_EQ(toolkit.MessageSeparator, "From ");

    // A fresh state under the same job and with the same toolkit differs only in tag and side, so
    // the missing IceWarp flag shows that no job switch sets it. The reference s still belongs to
    // the first state.
    ImapState reader;
    EXPECT_EQ(probeLogon(reader, toolkit, "IMAP", 1), LogonContinue);
    EXPECT_EQ(reader.settings.gTcpDumpPath, s.gLogDir + "tcpdump.in");
    EXPECT_FALSE(reader.settings.gIceWarp);
}

TEST(ServerDialect, EveryMarkSetsItsFlagInAnyCase) {
    for (const DialectMark &mark : dialectMarks()) {
        SCOPED_TRACE(std::string(mark.mark));
        ImapSettings settings;
        std::string text = "* OK [CAPABILITY IMAP4rev1] ";
        // Letters change case and other characters stay: * binds tighter than ^, so a letter is
        // combined with 0x20 ('G' 0x47 becomes 'g' 0x67) and anything else with 0.
        for (char c : mark.mark)
            text += static_cast<char>(c ^ 0x20 * ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')));
        text += " ready";
        DetectServerDialect(settings, text);
        EXPECT_TRUE(settings.*mark.flag);
        // The sum must be 1, so a mark's text may not contain another entry's mark, and two
        // entries may not share a flag, which would be counted twice.
        int set = 0;
        for (const DialectMark &other : dialectMarks())
            set += settings.*other.flag;
        EXPECT_EQ(set, 1);
        EXPECT_EQ(settings.gAllowReconnect, mark.flag == &ImapSettings::gGmail);
    }
    ImapSettings plain;
    DetectServerDialect(plain, "* OK [CAPABILITY IMAP4rev1 SASL-IR] Dovecot ready.");
    for (const DialectMark &mark : dialectMarks())
        EXPECT_FALSE(plain.*mark.flag) << mark.mark;
    // Flags are never cleared.
    DetectServerDialect(plain, "* OK Zimbra IMAP4rev1 server ready");
    // This second line has no mark of its own; the Zimbra flag set by the greeting has to survive
    // it.
    DetectServerDialect(plain, "* CAPABILITY IMAP4rev1");
    EXPECT_TRUE(plain.gZimbra);
}

TEST(ServerDialect, CommuniGateDecodesQuotedPrintableTwice) {
    ImapSettings settings;
    toolkit::ToolkitSettings toolkit;
    DetectServerDialect(settings, "* OK CommuniGate Pro IMAP Server 6.3 ready");
    applyDialectToToolkit(settings, toolkit);
    EXPECT_TRUE(toolkit.DoubleQuotedPrintable);
}

struct DialogCase {
    const char *name;
    int dataType;
    int adrType;
    const char *tag;
    LogonDialog expected; // "?" stands for the caller's text, left alone
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const DialogCase &c, std::ostream *out) { *out << c.name; }

class LogonDialogTexts : public ::testing::TestWithParam<DialogCase> {
protected:
    LogonDialogTexts() { platform::setSettings(&settings); }
    // The destructor body runs before the members are destroyed, so the global settings pointer is
    // cleared while the object it points to still exists.
    ~LogonDialogTexts() override { platform::setSettings(nullptr); }
    platform::MemorySettings settings;
};

TEST_P(LogonDialogTexts, AreThoseOfTheDataTypeAndTag) {
    const DialogCase &c = GetParam();
    settings.set("ImapPlaceholderServer", "imap.placeholder.example");
    settings.set("ImapPlaceholderUser", "you");
    // The fields start as "?" apart from defaultUser and defaultDatabase, which start empty
    // because a filled one is kept. A "?" still there after the call means that fillLogonDialog
    // left the field alone.
    LogonDialog dialog{"?", "?", "?", "?", "?", "", "", "?", "?", "?"};
    ImapSettings imap;
    fillLogonDialog(imap, c.dataType, c.adrType, c.tag, dialog);
    const LogonDialog &e = c.expected;
    EXPECT_EQ(dialog.switchList, e.switchList);
    EXPECT_EQ(dialog.userLabel, e.userLabel);
    EXPECT_EQ(dialog.passwordLabel, e.passwordLabel);
    EXPECT_EQ(dialog.databaseLabel, e.databaseLabel);
    EXPECT_EQ(dialog.miscLabel, e.miscLabel);
    EXPECT_EQ(dialog.checkLabel, e.checkLabel);
    EXPECT_EQ(dialog.defaultUser, e.defaultUser);
    EXPECT_EQ(dialog.defaultDatabase, e.defaultDatabase);
    EXPECT_EQ(dialog.defaultMisc, e.defaultMisc);
    EXPECT_EQ(dialog.browseFilter, e.browseFilter);
    // Filling the dialog also changes the settings: COMG sets gCommuniGate when the address type
    // is not 0. Here that is the CommuniGateCalendar row with 99; the other rows must leave it
    // false.
    EXPECT_EQ(imap.gCommuniGate, std::string(c.tag) == "COMG" && c.adrType != 0);
}

// The switches for a mail source (data type 0) and a mail target (data type 1). The target's two
// authentication switches carry a 2 at the end, and it has no /MAXIMAP or /IMAPSEARCH.
const char *kSource = "/TO;/MAXIMAP;/AUTHPLAIN;/AUTHEXTERNAL;/SSL;/IMAPSEARCH";
const char *kTarget = "/TO;/AUTHPLAIN2;/AUTHEXTERNAL2;/SSL";

// Fields: userLabel, passwordLabel, databaseLabel, miscLabel, checkLabel,
// defaultUser, defaultDatabase, defaultMisc, browseFilter, switchList.
const DialogCase kDialogCases[] = {
    {"MailSource",
     0,
     0,
     "IMAP",
     {"User Name:", "Password:", "IMAP Server:", "", "", "userid", "imap.placeholder.example", "?", "", kSource}},
    {"MailTarget",
     1,
     0,
     "IMAP",
     {"User Name:", "Password:", "IMAP Server:", "", "", "userid", "imap.placeholder.example", "?", "", kTarget}},
    {"TrustedAppSource",
     0,
     0,
     "IMAP25",
     {"User Name:", "Password:", "IMAP Server:", "", "", "userid", "imap.placeholder.example", "?", "", "/GWTRUSTED"}},
    {"GoogleSource",
     0,
     0,
     "GOOGLE",
     {"Google Email Address:", "?", "Gmail IMAP Server:", "", "", "you@gmail.com", "imap.gmail.com;993", "?", "",
      "/TO;/MAXIMAP;/SHOWVIEWS"}},
    {"GoogleTarget",
     1,
     0,
     "GOOGLE",
     {"Google Email Address:", "?", "Gmail IMAP Server:", "", "", "you@gmail.com", "imap.gmail.com;993", "?", "",
      "/TO"}},
    {"GappsSource",
     0,
     0,
     "GAPPS",
     {"Google Email Address:", "OAuth Consumer Key:", "Gmail IMAP Server:", "OAuth Consumer Secret:", "",
      "you@gmail.com", "imap.gmail.com;993", "?", "", "/XOAUTH;/XOAUTHSA;/TO;/MAXIMAP;/SHOWVIEWS"}},
    {"GimapsaTarget",
     1,
     0,
     "GIMAPSA",
     {"Google Email Address:", "Optional Service Acct Email:", "Gmail IMAP Server:", "Optional Private Key File:", "",
      "you@gmail.com", "imap.gmail.com;993", "?", "", "/XOAUTH2;/XOAUTHSA2;/TO"}},
    {"GimapxIsGoogleForTheSwitchesOnly",
     0,
     0,
     "GIMAPX",
     {"User Name:", "Password:", "IMAP Server:", "", "", "userid", "imap.placeholder.example", "?", "",
      "/XOAUTH;/XOAUTHSA;/TO;/MAXIMAP;/SHOWVIEWS"}},
    {"Yahoo",
     0,
     0,
     "YAHOO",
     {"Yahoo Address:", "Password:", "Yahoo IMAP Server:", "", "", "you@yahoo.com", "imap.mail.yahoo.com;993", "?", "",
      kSource}},
    {"ContactsOtherDataType", 2, 1, "IMAP", {"?", "?", "?", "?", "?", "", "", "?", "?", ""}},
    {"WorldClientCalendar",
     2,
     99,
     "WC",
     {"", "", "Mdaemon/WorldClient file:", "", "", "", "c:\\Calendar.mrk", "",
      "F,MRK files (*.mrk)|*.mrk|XML files (*.xml)|*.xml", ""}},
    {"WorldClientTasks",
     2,
     100,
     "WC",
     {"", "", "Mdaemon/WorldClient file:", "", "", "", "c:\\TaskList.mrk", "",
      "F,MRK files (*.mrk)|*.mrk|XML files (*.xml)|*.xml", ""}},
    {"WorldClientContacts",
     2,
     1,
     "WC",
     {"", "", "Mdaemon/WorldClient file:", "", "", "", "c:\\Addrbook.mrk", "",
      "F,MRK files (*.mrk)|*.mrk|XML files (*.xml)|*.xml", ""}},
    {"ScalixContacts",
     2,
     1,
     "SCLX",
     {"User Name:", "Password:", "IMAP Server:", "", "", "", "imap.placeholder.example", "?", "", ""}},
    {"CommuniGateCalendar",
     2,
     99,
     "COMG",
     {"User Name:", "Password:", "IMAP Server:", "", "", "", "imap.placeholder.example", "?", "", ""}},
};

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Imap, LogonDialogTexts, ::testing::ValuesIn(kDialogCases),
                         [](const ::testing::TestParamInfo<DialogCase> &info) { return info.param.name; });

TEST(LogonDialog, CallersDefaultsStay) {
    LogonDialog dialog;
    dialog.defaultUser = "ann";
    dialog.defaultDatabase = "mail.example.org;143";
    ImapSettings imap;
    // Both defaults are filled before the call, unlike in the table's test, and neither the user
    // nor the server text, port included, may be replaced.
    fillLogonDialog(imap, 0, 0, "GIMAP", dialog);
    EXPECT_EQ(dialog.defaultUser, "ann");
    EXPECT_EQ(dialog.defaultDatabase, "mail.example.org;143");
}

} // namespace
} // namespace qp::imap
