// Every engine switch read into its setting, with its default; the value
// forms and the Linux switch rule for values that are paths.
#include <gtest/gtest.h>

#include <functional>

#include "engine/job/switch_reader.h"
#include "engine/tests/engine_test_environment.h"

namespace qp::engine {
namespace {

// The settings a parameter string gives, read the way job start reads
// them, into fresh state.
struct Outcome {
    EngineSwitches s;
    LogSettings log;
    EngineGlobals g;
    JobParameterList list;
    ProblemList problems;
};

// Reading takes two passes over one parameter string. Flags are applied while the string is split
// at "^"; switches with values are then read from the stored list, where a switch can look at the
// token after it. Each call starts from fresh state, so no row of the table can influence another.
Outcome readSwitches(const std::string &parameters) {
    Outcome out;
    // The callback gets each token as it was split, before any trimming. That is why "/SHOWLOGFILE
    // " with a trailing blank is not recognized as a flag, while "/debug ", read from the list,
    // is.
    buildJobParameterList(out.list, parameters, kMaxTokenLength, out.problems,
                          [&](std::string_view asSplit) { applyFlagSwitch(out.s, asSplit); });
    // The targets refer to the parts of out, so what the list pass reads is found in out
    // afterwards.
    SwitchTargets targets{out.s, out.log, out.g, out.list, out.problems};
    // This has to come after the split: it needs the finished list, and some switches depend on
    // flags already set. With /QPGUI given, /LN leaves the log name at qplog.txt, while /LM still
    // changes it.
    readListSwitches(targets);
    return out;
}

struct SwitchCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in the table.
    const char *name;
    const char *parameters;
    // Takes the whole outcome and not just the switches, because many rows check the log settings,
    // the globals or the token list.
    std::function<void(const Outcome &)> check;
};

// GoogleTest finds this function by its argument's type and shows the parameter string in a
// failure; without it the case would be printed as raw bytes.
void PrintTo(const SwitchCase &c, std::ostream *os) { *os << c.parameters; }

class EngineSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EngineSwitchTest, ReadsItsSetting) {
    Outcome out = readSwitches(GetParam().parameters);
    GetParam().check(out);
    // Holds for every row, so an out-of-range report level and the ignored switches must pass
    // without a reported problem. Rows that expect a problem do not belong in this table.
    EXPECT_TRUE(out.problems.empty());
}

// For rows that one condition can check, mostly on the switches s. The cast keeps the compiler
// quiet in a row that does not use s. An expression with a comma outside parentheses would be
// taken as two macro arguments; such a check needs a lambda written out.
#define CHECK(expr)                                                                                                    \
    [](const Outcome &o) {                                                                                             \
        const auto &s = o.s;                                                                                           \
        (void)s;                                                                                                       \
        EXPECT_TRUE(expr);                                                                                             \
    }
// The third argument is the name of a field of EngineSwitches, placed after "o.s.". The value is
// what the field holds after reading: false for a switch that turns off something on by default,
// such as /D148 with unpackWinmail.
#define FLAG_ROW(label, token, member, value)                                                                          \
    SwitchCase {                                                                                                       \
        label, token, [](const Outcome &o) { EXPECT_EQ(o.s.member, value); }                                           \
    }

// A path on Linux begins with "/" just as a switch does. A following token that is a known switch
// is therefore no value: "/DEDUP^/DEBUG" gives the file md5.dat and sets debug, while
// "/DEDUP^/home/ann/store.dat" takes the path. A switch without its value does not always keep the
// default: /POSTTO alone gives 0 and not 5, /WT alone gives 65 and not 0. Where a switch is
// repeated the later one wins, and a second /DETACH without a folder even clears the first one's.
const SwitchCase kSwitchCases[] = {
    // Flags compared while the string is split (any case).
    FLAG_ROW("QPGUI", "/qpgui", qpGui, true),
    FLAG_ROW("D202", "/D202", cutNameAtAt, false),
    FLAG_ROW("D204", "/D204", d204, true),
    FLAG_ROW("LOGMSGSIZE", "/LOGMSGSIZE", logMessageSize, true),
    FLAG_ROW("D20", "/D20", d20, true),
    FLAG_ROW("D164", "/D164", d164, true),
    FLAG_ROW("D290", "/D290", skipRecurringCalendar, true),
    FLAG_ROW("D34", "/D34", d34, true),
    FLAG_ROW("SHOWLOGFILE", "/SHOWLOGFILE", showLogFile, true),
    FLAG_ROW("SHOWLOGFILE_trailing_blank", "/SHOWLOGFILE ", showLogFile, false),
    FLAG_ROW("DLIST", "/DLIST", dlist, true),
    FLAG_ROW("NOHTML", "/NOHTML", noHtml, true),
    FLAG_ROW("HTMLATTACH", "/HTMLATTACH", htmlAttach, true),
    FLAG_ROW("TEXTATTACH", "/TEXTATTACH", textAttach, true),
    FLAG_ROW("QPC", "/QPC", qpc, true),
    FLAG_ROW("QPLT", "/QPLT", qplt, true),
    FLAG_ROW("D343", "/D343", d343, true),
    FLAG_ROW("NODATECK", "/NODATECK", noDateCheck, true),
    FLAG_ROW("NOATTCK", "/NOATTCK", noAttachCheck, true),
    FLAG_ROW("D180", "/D180", d180, true),
    FLAG_ROW("D5", "/D5", d5, true),
    FLAG_ROW("D241", "/D241", d241, true),
    FLAG_ROW("D57", "/D57", d57, true),
    FLAG_ROW("D58", "/D58", d58, true),
    FLAG_ROW("LPARTS", "/LPARTS", logParts, true),
    FLAG_ROW("D107", "/D107", d107, true),
    FLAG_ROW("D170", "/D170", d170, true),
    FLAG_ROW("GW6", "/GW6", gw6, true),
    FLAG_ROW("GW5", "/GW5", gw5, true),
    FLAG_ROW("GW8", "/GW8", gw8, true),
    FLAG_ROW("NOTES4", "/NOTES4", notes4, true),
    FLAG_ROW("D122", "/D122", d122, true),
    FLAG_ROW("D140", "/D140", d140, true),
    FLAG_ROW("D148", "/D148", unpackWinmail, false),
    FLAG_ROW("D306", "/D306", d306, true),
    FLAG_ROW("D212", "/D212", removeZeroLengthAttachments, false),
    FLAG_ROW("CURLDEBUG", "/CURLDEBUG", curlDebug, true),
    FLAG_ROW("UNDO", "/UNDO", undo, true),
    FLAG_ROW("API", "/API", api, true),
    FLAG_ROW("D127", "/D127", d127, true),
    FLAG_ROW("D286", "/d286", rtfConverter, true),

    // Switches read from the stored list.
    {"S", "/S^/srv/logs/", [](const Outcome &o) { EXPECT_EQ(o.log.folder, "/srv/logs/"); }},
    {"ULMEX", "/ULMEX",
     [](const Outcome &o) {
         // The switch sets its own flag and also stands for two others, which are added to the
         // stored list behind it.
         EXPECT_TRUE(o.s.ulmex);
         EXPECT_EQ(o.list.tokens, (std::vector<std::string>{"/ULMEX", "/D135", "/D150"}));
     }},
    {"LD", "/LD^/srv/logs/", [](const Outcome &o) { EXPECT_EQ(o.log.folder, "/srv/logs/"); }},
    {"D244", "/D244", [](const Outcome &o) { EXPECT_EQ(o.g.vaultMode, 1); }},
    {"LN", "/LN^/home/ann/jobs/qplog-12.txt",
     [](const Outcome &o) {
         // The value is cut after its last slash: what comes before, slash included, is the
         // folder, and the rest is the name.
         EXPECT_EQ(o.log.folder, "/home/ann/jobs/");
         EXPECT_EQ(o.log.name, "qplog-12.txt");
     }},
    {"LN_bare_name", "/LN^mine.txt",
     [](const Outcome &o) {
         // Without a slash there is no folder part, so the folder is empty and the whole value is
         // the name.
         EXPECT_EQ(o.log.folder, "");
         EXPECT_EQ(o.log.name, "mine.txt");
     }},
    {"LN_then_DEBUG", "/LN^/DEBUG",
     [](const Outcome &o) {
         // /LN is the exception to the rule for values that look like switches: it takes "/DEBUG"
         // as a path, which splits into the folder "/" and the name "DEBUG".
         EXPECT_EQ(o.log.name, "DEBUG");
         EXPECT_EQ(o.log.folder, "/");
         // The token taken as the value stays in the list and is read again as a switch, so debug
         // is set as well.
         EXPECT_TRUE(o.s.debug);
     }},
    {"LN_under_QPGUI", "/QPGUI^/LN^/tmp/x/other.txt", [](const Outcome &o) { EXPECT_EQ(o.log.name, "qplog.txt"); }},
    {"LM_under_QPGUI", "/QPGUI^/LM^/tmp/x/other.txt", [](const Outcome &o) { EXPECT_EQ(o.log.name, "other.txt"); }},
    {"D191", "/D191", CHECK(s.d191)},
    {"D87", "/D87", CHECK(s.d87)},
    {"POSTTO", "/POSTTO^3:40", CHECK(s.postTries == 3)},
    {"POSTTO_no_value", "/POSTTO", CHECK(s.postTries == 0)},
    {"DEDUP", "/DEDUP^/home/ann/store.dat", CHECK(s.dedup && s.dedupPath == "/home/ann/store.dat")},
    {"DEDUP_then_DEBUG", "/DEDUP^/DEBUG", CHECK(s.dedup && s.dedupPath == "md5.dat" && s.debug)},
    {"MDSIZE", "/MDSIZE^42", CHECK(s.mdSize == 42)},
    {"D192", "/D192^3", CHECK(s.dedupMode == 3)},
    {"D192_no_value", "/D192^/DEBUG", CHECK(s.dedupMode == 2)},
    {"D299", "/D299^25", CHECK(s.warningPercent == 25)},
    {"D339", "/D339^group-17", CHECK(s.d339 == "group-17")},
    {"D334", "/D334^s3cret", CHECK(s.keyFilePassword == "s3cret")},
    {"D334_last", "/D334", CHECK(s.keyFilePassword.empty())},
    {"D316", "/D316", CHECK(s.d316)},
    {"D215", "/D215^[Old]", CHECK(s.subjectPrefix1 == "[Old]")},
    {"D216", "/D216^[Moved]", CHECK(s.subjectPrefix2 == "[Moved]")},
    {"D56", "/D56^bsd", CHECK(s.digestFields == "BSD")},
    {"D313", "/D313", CHECK(s.d313)},
    {"CHARSET", "/CHARSET^iso-8859-1", CHECK(s.charset == "iso-8859-1" && !s.charsetGroupWise)},
    {"CHARSET_gw", "/CHARSET^utf-8 gw", CHECK(s.charset == "utf-8" && s.charsetGroupWise)},
    {"SENT", "/SENT^ann@example.org", CHECK(s.sent && s.sentAddress == "ann@example.org")},
    {"SENT_alone", "/SENT", CHECK(s.sent && s.sentAddress.empty())},
    {"D155", "/D155", CHECK(s.d155)},
    {"EAA", "/EAA^$fname.$lname@example.org", CHECK(s.emailPattern == "$fname.$lname@example.org")},
    {"D41", "/D41^500", CHECK(s.recurrenceLimit == 500)},
    {"CCMAP", "/CCMAP^/home/ann/ccmap.txt", CHECK(s.contactCalendarMapPath == "/home/ann/ccmap.txt")},
    {"FILTER", "/FILTER^subject=Budget", CHECK(s.filter == "subject=Budget")},
    {"SKIPSUBS", "/SKIPSUBS^/home/ann/skip.txt", CHECK(s.skipSubjects && s.skipSubjectsPath == "/home/ann/skip.txt")},
    {"SKIPSUBS_then_switch", "/SKIPSUBS^/DEBUG", CHECK(s.skipSubjects && s.skipSubjectsPath.empty())},
    {"MAXMSGSIZE", "/MAXMSGSIZE^25",
     [](const Outcome &o) {
         // The switch gives the size in units of 1024, so 25 is stored as 25600. The number is
         // kept in two places, and both have to agree.
         EXPECT_EQ(o.s.maxMessageSize, 25 * 1024);
         EXPECT_EQ(o.g.maxMessageSize, 25 * 1024);
     }},
    {"MAXDLIST", "/MAXDLIST^500", CHECK(s.maxDList == 500)},
    {"D62", "/D62^2", CHECK(s.metadataFile && s.metadataSetting == 2)},
    {"D185", "/D185", CHECK(s.d185)},
    {"D188", "/D188", CHECK(s.d188)},
    {"D256", "/D256", CHECK(s.d256)},
    {"WT", "/WT^72", CHECK(s.wrapWidth == 72)},
    {"WT_last", "/WT", CHECK(s.wrapWidth == 65)},
    {"D76", "/D76^Imported", CHECK(s.singleTargetFolder == "Imported")},
    {"D76_one", "/D76^1", CHECK(s.singleTargetFolder.empty())},
    {"UADATE", "/UADATE^1/1/2020-", CHECK(s.allDateRange == "1/1/2020-")},
    {"MSGDATE", "/MSGDATE^1/1/2021-", CHECK(s.messageDateRange == "1/1/2021-")},
    {"FILEDATE", "/FILEDATE^1/1/2022-", CHECK(s.fileDateRange == "1/1/2022-")},
    {"CALDATE", "/CALDATE^1/1/2023-", CHECK(s.calendarDateRange == "1/1/2023-")},
    {"TASKDATE", "/TASKDATE^1/1/2024-", CHECK(s.taskDateRange == "1/1/2024-")},
    {"D259", "/D259^/tmp/breakouts.txt", CHECK(s.breakoutListPath == "/tmp/breakouts.txt")},
    {"MAXTMS", "/MAXTMS^5000000000", CHECK(s.maxTotalSize == 5000000000LL)},
    {"PROXY", "/PROXY^host=proxy.example.org;port=3128",
     [](const Outcome &o) {
         EXPECT_EQ(o.s.proxy, "host=proxy.example.org;port=3128");
         // The proxy text is kept in the globals as well as in the switches; a change that sets
         // only one of them fails here.
         EXPECT_EQ(o.g.proxy, o.s.proxy);
         EXPECT_FALSE(o.s.proxyScrambled);
     }},
    {"PROXY_scrambled", "/PROXY^~6f7474",
     [](const Outcome &o) {
         // A value that begins with "~" is stored in readable form, and the flag records how it
         // was given.
         EXPECT_EQ(o.s.proxy, "hwa");
         EXPECT_TRUE(o.s.proxyScrambled);
     }},
    {"PROXYUSERPWD", "/PROXYUSERPWD^ann:pw", CHECK(s.proxyUserPassword == "ann:pw")},
    {"D205", "/D205", CHECK(s.d205)},
    {"D75", "/D75^dn", CHECK(s.uniqueNameChoice && s.uniqueNameParts == "DN")},
    {"D75_alone", "/D75", CHECK(s.uniqueNameChoice && s.uniqueNameParts == "DNS")},
    {"DSTOFFSET", "/DSTOFFSET^-30", [](const Outcome &o) { EXPECT_EQ(o.g.daylightBias, -30); }},
    {"GMTOFFSET", "/GMTOFFSET^ -480 min", [](const Outcome &o) { EXPECT_EQ(o.g.timeZoneBias, -480); }},
    {"LNO", "/LNO", [](const Outcome &o) { EXPECT_FALSE(o.log.enabled); }},
    {"LNO_then_L1", "/LNO^/L1", [](const Outcome &o) { EXPECT_TRUE(o.log.enabled && o.s.l1); }},
    {"L2", "/LNO^/L2", [](const Outcome &o) { EXPECT_TRUE(o.log.enabled && o.s.l2); }},
    {"LL", "/LL", [](const Outcome &o) { EXPECT_TRUE(o.log.summary); }},
    {"LAP", "/LAP", CHECK(s.appendLog)},
    {"HPW", "/HPW", CHECK(s.hidePasswords)},
    {"D297", "/D297^mct", CHECK(s.googleScopes == "MCT" && s.googleScopesReset == "MCT")},
    {"D287", "/D287", CHECK(s.d287)},
    {"D318", "/D318", CHECK(!s.systemBrowser)},
    {"NDBG", "/NDBG", [](const Outcome &o) { EXPECT_TRUE(o.log.noDebug); }},
    {"TRACEMD5", "/TRACEMD5", CHECK(s.traceMd5)},
    {"DEBUG", "/debug ", CHECK(s.debug)},
    {"RCDEBUG", "/RCDEBUG", CHECK(s.rcDebug)},
    {"TTDEBUG", "/TTDEBUG", [](const Outcome &o) { EXPECT_EQ(o.g.translationDebug, 1); }},
    {"TTDEBUG2", "/TTDEBUG2", CHECK(s.translationDebug2)},
    {"LTEXT", "/LTEXT", [](const Outcome &o) { EXPECT_FALSE(o.log.html); }},
    {"LHTML", "/LTEXT^/LHTML", [](const Outcome &o) { EXPECT_TRUE(o.log.html); }},
    {"LOGTZDB", "/LOGTZDB", CHECK(s.logTimeZoneDb)},
    {"LFILES", "/LFILES", CHECK(s.logFiles)},
    {"JOBNO", "/JOBNO^12", CHECK(s.jobNumber == 12 && s.jobNumberFlag)},
    {"NOXMLREPORT", "/NOXMLREPORT", CHECK(s.noXmlReport)},
    {"XMLREPORTLEVEL", "/XMLREPORTLEVEL^3", CHECK(s.reportLevel == 3)},
    {"XMLREPORTLEVEL_out_of_range", "/XMLREPORTLEVEL^7", CHECK(s.reportLevel == 1)},
    {"DETACH", "/DETACH^/home/ann/att", CHECK(s.detachFolder == "/home/ann/att/" && s.perUserDetach)},
    {"DETACHLOCAL", "/DETACHLOCAL^/home/ann/att/", CHECK(s.detachFolder == "/home/ann/att/")},
    {"DETACH_then_switch", "/DETACH^/home/x/^/DETACH^/LTEXT", CHECK(s.detachFolder.empty())},
    {"DETACHREMOTE", "/DETACHREMOTE", CHECK(s.detachFolder == "remotedrive")},
    {"DETACHDYNAMIC", "/DETACHDYNAMIC^/home/ann/att",
     CHECK(s.detachFolder == "dynamic" && s.alternativeDetachFolder == "/home/ann/att/")},
    {"DETACHEXT", "/DETACHEXT^pdf,doc", CHECK(s.detachExtensions == "pdf,doc,")},
    {"DETACHMSG", "/DETACHMSG^Moved to the archive", CHECK(s.detachMessage == "Moved to the archive")},
    {"later_wins", "/WT^60^/WT^70", CHECK(s.wrapWidth == 70)},
    {"ignored_switches", "/MAILRULES^/OL32^/TT^table.txt", CHECK(s.wrapWidth == 0)},
};

// Turns each row into a test of its own, named after the row, so a failure names the switch and a
// single switch can be run with a filter.
INSTANTIATE_TEST_SUITE_P(AllSwitches, EngineSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(EngineSwitchDefaults, EverySettingStartsAtItsDefault) {
    // defaultSwitches() looks into the installation's settings, so an empty store is put in place
    // first; otherwise the values expected below could depend on the machine.
    platform::MemorySettings settings;
    platform::setSettings(&settings);
    Outcome out = readSwitches("");
    // The empty parameter string supplies the log defaults checked at the end. The switches are
    // replaced by those of defaultSwitches(), which also takes the settings store into account.
    out.s = defaultSwitches();
    const EngineSwitches &s = out.s;
    // These four start as true; their switches /D202, /D148, /D212 and /D318 turn them off.
    EXPECT_TRUE(s.cutNameAtAt && s.unpackWinmail && s.removeZeroLengthAttachments && s.systemBrowser);
    EXPECT_FALSE(s.qpGui || s.debug || s.dedup || s.sent || s.skipSubjects || s.metadataFile || s.rtfConverter);
    EXPECT_EQ(s.postTries, 5);
    EXPECT_EQ(s.digestFields, "BSDNRH");
    EXPECT_EQ(s.recurrenceLimit, 1825);
    EXPECT_EQ(s.uniqueNameParts, "DNS");
    EXPECT_EQ(s.googleScopes, "MCTADRE");
    // Job numbers come from /JOBNO; -1 stands for none given, so that 0 remains usable as a
    // number.
    EXPECT_EQ(s.jobNumber, -1);
    EXPECT_EQ(s.reportLevel, 1);
    EXPECT_EQ(s.wrapWidth, 0);
    EXPECT_EQ(s.keyFilePassword, "notasecret");
    EXPECT_TRUE(out.log.enabled && out.log.html);
    EXPECT_EQ(out.log.name, "qplog.txt");

    // The installation's settings file can change the key-file password.
    settings.set("GoogleServiceAccountKeyPassword", "site-password");
    EXPECT_EQ(defaultSwitches().keyFilePassword, "site-password");
    // The store is a local object, so the pointer to it is taken back before the test ends.
    platform::setSettings(nullptr);
}

// Three kinds of overlong text are mixed with one good value. A path and a password beyond 255
// characters are refused with a problem each; the notice text is shortened to 250 without one,
// which is why two problems are expected and not three.
TEST(EngineSwitchLimits, OverlongTextIsRefusedAndNamesOnlyTheSwitch) {
    std::string secret(300, 'k');
    Outcome out = readSwitches("/CCMAP^/home/ann/map.txt^/CCMAP^" + std::string(400, 'x') + "^/D334^" + secret +
                               "^/DETACHMSG^" + std::string(300, 'm'));
    // The refused second /CCMAP must not wipe out the value that the first one set.
    EXPECT_EQ(out.s.contactCalendarMapPath, "/home/ann/map.txt");
    EXPECT_EQ(out.s.keyFilePassword, "");
    EXPECT_EQ(out.s.detachMessage, std::string(250, 'm')) << "the notice text is cut to 250";
    // An assertion that ends the test, because the lines below index into the list.
    ASSERT_EQ(out.problems.size(), 2u);
    EXPECT_EQ(
        out.problems[0],
        "QP Error: the value of /CCMAP is 400 characters long, more than the 255 allowed; the setting is ignored");
    // The problem text may give the switch and the length but must never repeat the value, which
    // for this switch is a password.
    EXPECT_EQ(out.problems[1].find(secret), std::string::npos);
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is no
// digit: "  -7x" gives -7. Text without leading digits gives 0, and a number too large for the
// type stops at the largest value instead of wrapping.
TEST(EngineSwitchNumbers, LeadingDigitsCount) {
    struct Row {
        const char *text;
        long long value;
    } rows[] = {{"42", 42}, {"  -7x", -7}, {"+3", 3}, {"abc", 0}, {"", 0}, {"99999999999999999999999", LLONG_MAX}};
    for (const auto &row : rows)
        EXPECT_EQ(readSwitchNumber(row.text), row.value) << row.text;
}

// The first read sets a width and a proxy. A new token list is then put in directly, without a
// split, and read again over the same settings, so that anything not meant to be read again must
// keep its old value.
TEST(EngineSwitchUpdate, OnlyBrowserProxyAndSignInSwitchesAreReadAgain) {
    Outcome out = readSwitches("/WT^60^/PROXY^host=a");
    // /WT and /DEBUG are here to be passed over. /PROXY is followed by a switch on purpose, so
    // that it has no value.
    out.list.tokens = {"/D318", "/WT", "/QPLT", "/PROXY", "/DEBUG"};
    SwitchTargets targets{out.s, out.log, out.g, out.list, out.problems};
    rereadUpdatedSwitches(targets);
    EXPECT_FALSE(out.s.systemBrowser);
    EXPECT_TRUE(out.s.qplt);
    EXPECT_EQ(out.s.proxy, "host=a") << "a following switch is no value: the proxy stays";
    // The width is still the 60 of the first read, although /WT is in the new list.
    EXPECT_EQ(out.s.wrapWidth, 60);
    EXPECT_FALSE(out.s.debug);
}

} // namespace
} // namespace qp::engine
