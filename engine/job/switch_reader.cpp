// The engine's switches, read from the job parameter list.
#include "engine/job/switch_reader.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <string>

#include "base/ascii.h"
#include "base/text_buffer.h"
#include "engine/services/proxy_setting.h"
#include "engine/utilities/scramble.h"
#include "platform/folders.h"
#include "platform/registry_store.h"

namespace qp::engine {

namespace {

// ---- Flag switches, compared while the string is split ----

struct FlagSwitch {
    // Written in upper case; the token must match the whole name in any case, so "/D20" never
    // answers for "/D204".
    std::string_view name;
    bool EngineSwitches::*setting;
    bool value; // what the switch sets the flag to
};

// Rows with false clear a flag, as "/D202" does with cutNameAtAt. The first matching row ends the
// search, so each name may stand here only once.
constexpr FlagSwitch kFlagSwitches[] = {
    {"/QPGUI", &EngineSwitches::qpGui, true},
    {"/D202", &EngineSwitches::cutNameAtAt, false},
    {"/D204", &EngineSwitches::d204, true},
    {"/LOGMSGSIZE", &EngineSwitches::logMessageSize, true},
    {"/D20", &EngineSwitches::d20, true},
    {"/D164", &EngineSwitches::d164, true},
    {"/D290", &EngineSwitches::skipRecurringCalendar, true},
    {"/D34", &EngineSwitches::d34, true},
    {"/SHOWLOGFILE", &EngineSwitches::showLogFile, true},
    {"/DLIST", &EngineSwitches::dlist, true},
    {"/NOHTML", &EngineSwitches::noHtml, true},
    {"/HTMLATTACH", &EngineSwitches::htmlAttach, true},
    {"/TEXTATTACH", &EngineSwitches::textAttach, true},
    {"/QPC", &EngineSwitches::qpc, true},
    {"/QPLT", &EngineSwitches::qplt, true},
    {"/D343", &EngineSwitches::d343, true},
    {"/NODATECK", &EngineSwitches::noDateCheck, true},
    {"/NOATTCK", &EngineSwitches::noAttachCheck, true},
    {"/D180", &EngineSwitches::d180, true},
    {"/D5", &EngineSwitches::d5, true},
    {"/D241", &EngineSwitches::d241, true},
    {"/D57", &EngineSwitches::d57, true},
    {"/D58", &EngineSwitches::d58, true},
    {"/LPARTS", &EngineSwitches::logParts, true},
    {"/D107", &EngineSwitches::d107, true},
    {"/D170", &EngineSwitches::d170, true},
    {"/GW6", &EngineSwitches::gw6, true},
    {"/GW5", &EngineSwitches::gw5, true},
    {"/GW8", &EngineSwitches::gw8, true},
    {"/NOTES4", &EngineSwitches::notes4, true},
    {"/D122", &EngineSwitches::d122, true},
    {"/D140", &EngineSwitches::d140, true},
    {"/D148", &EngineSwitches::unpackWinmail, false},
    {"/D306", &EngineSwitches::d306, true},
    {"/D212", &EngineSwitches::removeZeroLengthAttachments, false},
    {"/CURLDEBUG", &EngineSwitches::curlDebug, true},
    {"/UNDO", &EngineSwitches::undo, true},
    {"/API", &EngineSwitches::api, true},
    {"/D127", &EngineSwitches::d127, true},
    {"/D286", &EngineSwitches::rtfConverter, true},
};

// ---- Switches read from the stored list ----

enum class ValueForm {
    None,             // the switch alone
    Next,             // the next token, whatever it is; nothing when there is none
    NextUnlessSwitch, // the next token unless it is a switch; the row runs either way
};

// `value` is null when the switch has no value by its form.
using Apply = void (*)(SwitchTargets &, const std::string *value);

// One row of the list walk: the form decides what readListSwitches passes as value and whether it
// calls apply at all.
struct ListSwitch {
    std::string_view name;
    ValueForm form;
    Apply apply;
};

// Narrows by clamping, not by cutting bits: 5000000000 becomes 2147483647.
int clampToInt(long long n) { return static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, n))); }

int number(const std::string &value) { return clampToInt(readSwitchNumber(value)); }

// Copies a switch's text value into its setting, or refuses a value longer
// than the setting holds. The message names the switch, never the value.
bool takeText(SwitchTargets &t, std::string_view name, const std::string &value, std::string &setting) {
    // Compares the length in bytes. A refused value leaves the setting as it was, so callers that
    // need a default must set it before the call.
    if (value.size() > kMaxSettingText) {
        t.problems.push_back("QP Error: the value of " + std::string(name) + " is " + std::to_string(value.size()) +
                             " characters long, more than the " + std::to_string(kMaxSettingText) +
                             " allowed; the setting is ignored");
        return false;
    }
    setting = value;
    return true;
}

// /LN and /LM: the folder part (up to and including the last "/", empty
// when there is none) and the file name.
void setLogPath(SwitchTargets &t, std::string_view name, const std::string &value) {
    // Goes through a local, so a refused value changes neither folder nor name.
    std::string path;
    if (!takeText(t, name, value, path))
        return;
    std::size_t slash = path.rfind('/');
    // "/logs/a.htm" gives folder "/logs/" and name "a.htm"; "a.htm" gives an empty folder, which
    // also replaces one set earlier by /S or /LD.
    t.log.folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    t.log.name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// /PROXY's value: a "~" value is unscrambled and then never shown.
void setProxy(SwitchTargets &t, const std::string &value) {
    std::string text;
    if (!takeText(t, "/PROXY", value, text))
        return;
    if (!text.empty() && text[0] == '~') {
        // The "~" goes along to UnscrambleHex; the flag travels to the transfers through
        // transferOptions.
        text = UnscrambleHex(text);
        t.switches.proxyScrambled = true;
    }
    // Two copies: transferOptions hands out the one in globals, which a transfer may rewrite,
    // while the one in switches keeps the text for the emptiness test in readSystemProxyWhenEmpty.
    t.switches.proxy = text;
    t.globals.proxy = text;
}

// /PROXY given empty: the machine's own proxy setting, when it has one.
void readSystemProxyWhenEmpty(SwitchTargets &t) {
    // Tests the switch's copy: a /PROXY without value that follows one with text keeps that text.
    // Splitting yields no empty tokens, but a token of blanks is trimmed to an empty value and
    // gets here.
    if (!t.switches.proxy.empty())
        return;
    ReadSystemProxy(platform::registry(), t.globals.proxy);
}

// Both callers use ValueForm::Next, so value can itself be a switch: it then clears the folder
// here, and the walk still handles it as a switch of its own. perUserDetach is set in either case,
// even when the folder text is refused.
void detachTo(SwitchTargets &t, std::string_view name, const std::string &value) {
    t.switches.perUserDetach = true;
    if (isSwitchToken(value)) {
        t.switches.detachFolder.clear();
        return;
    }
    std::string folder;
    if (takeText(t, name, value, folder))
        t.switches.detachFolder = platform::withTrailingSlash(folder);
}

// A lambda without captures converts to the plain function pointer Apply; the unnamed value is
// ignored, so FLAG suits rows of the form ValueForm::None.
#define FLAG(member) [](SwitchTargets &t, const std::string *) { t.switches.member = true; }

// Searched by findListSwitch and applied in the order of the tokens, not of the rows: when two
// switches write the same setting, the later token wins.
const ListSwitch kListSwitches[] = {
    {"/S", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/S", *v, t.log.folder); }},
    {"/ULMEX", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         // The two tokens are appended to the end of the list, or dropped when it already holds
         // 100. They have no rows here, so the walk passes over them, but they stay readable
         // through getJobParameter.
         t.switches.ulmex = true;
         (void)AddJobParameter(t.list, "/D135", true, t.problems);
         (void)AddJobParameter(t.list, "/D150", true, t.problems);
     }},
    {"/LD", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/LD", *v, t.log.folder); }},
    {"/D244", ValueForm::None, [](SwitchTargets &t, const std::string *) { t.globals.vaultMode = 1; }},
    {"/LN", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         // /QPGUI keeps /LN from changing the log path; /LM applies regardless.
         if (!t.switches.qpGui)
             setLogPath(t, "/LN", *v);
     }},
    {"/LM", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { setLogPath(t, "/LM", *v); }},
    {"/D191", ValueForm::None, FLAG(d191)},
    {"/D87", ValueForm::None, FLAG(d87)},
    {"/POSTTO", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) { t.switches.postTries = v ? number(*v) : 0; }},
    {"/DEDUP", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         t.switches.dedup = true;
         // The default path goes in first, so it stands when the value is missing or refused.
         t.switches.dedupPath = "md5.dat";
         if (v)
             takeText(t, "/DEDUP", *v, t.switches.dedupPath);
     }},
    {"/MDSIZE", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         if (v)
             t.switches.mdSize = number(*v);
     }},
    {"/D192", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) { t.switches.dedupMode = v ? number(*v) : 2; }},
    {"/D299", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         if (v)
             t.switches.warningPercent = number(*v);
     }},
    {"/D339", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         if (v)
             takeText(t, "/D339", *v, t.switches.d339);
     }},
    {"/D334", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         // Cleared first: a bare /D334 or a refused value leaves no password, not an earlier one.
         t.switches.keyFilePassword.clear();
         if (v)
             takeText(t, "/D334", *v, t.switches.keyFilePassword);
     }},
    {"/D316", ValueForm::None, FLAG(d316)},
    {"/D215", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/D215", *v, t.switches.subjectPrefix1); }},
    {"/D216", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/D216", *v, t.switches.subjectPrefix2); }},
    {"/D56", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) { takeText(t, "/D56", upperAscii(*v), t.switches.digestFields); }},
    {"/D313", ValueForm::None, FLAG(d313)},
    {"/CHARSET", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         std::string charset;
         if (!takeText(t, "/CHARSET", *v, charset))
             return;
         std::string upper = upperAscii(charset);
         // Searched in the upper-cased copy so that " gw" counts too, but cut from the original:
         // "utf-8 gw" becomes "utf-8" and sets the flag. The index fits both only while upperAscii
         // keeps the length.
         std::size_t gw = upper.find(" GW");
         if (gw != std::string::npos) {
             charset.resize(gw);
             t.switches.charsetGroupWise = true;
         }
         t.switches.charset = charset;
     }},
    {"/SENT", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         t.switches.sent = true;
         if (v)
             takeText(t, "/SENT", *v, t.switches.sentAddress);
     }},
    {"/D155", ValueForm::None, FLAG(d155)},
    {"/EAA", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         if (v)
             takeText(t, "/EAA", *v, t.switches.emailPattern);
     }},
    {"/D41", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { t.switches.recurrenceLimit = number(*v); }},
    {"/CCMAP", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) { takeText(t, "/CCMAP", *v, t.switches.contactCalendarMapPath); }},
    {"/FILTER", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/FILTER", *v, t.switches.filter); }},
    // A following switch is dropped as a value: the list then comes from the
    // default file.
    {"/SKIPSUBS", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         t.switches.skipSubjects = true;
         if (v)
             takeText(t, "/SKIPSUBS", *v, t.switches.skipSubjectsPath);
     }},
    {"/MAXMSGSIZE", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         long long kb = readSwitchNumber(*v);
         // The value is in units of 1024 bytes: 500 becomes 512000. Limiting it to LLONG_MAX /
         // 1024 on both sides first keeps the multiplication from overflowing.
         long long limit = LLONG_MAX / 1024;
         t.switches.maxMessageSize = static_cast<long>(std::max(-limit, std::min(limit, kb)) * 1024);
         t.globals.maxMessageSize = t.switches.maxMessageSize;
     }},
    {"/MAXDLIST", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { t.switches.maxDList = number(*v); }},
    {"/D62", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         t.switches.metadataFile = true;
         if (v)
             t.switches.metadataSetting = number(*v);
     }},
    {"/D185", ValueForm::None, FLAG(d185)},
    {"/D188", ValueForm::None, FLAG(d188)},
    {"/D256", ValueForm::None, FLAG(d256)},
    {"/WT", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) { t.switches.wrapWidth = v ? number(*v) : 65; }},
    {"/D76", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         // takeText must come first, since the comparison reads what it stored. A value of "1"
         // leaves the folder empty; a refused value leaves the earlier folder.
         if (v && takeText(t, "/D76", *v, t.switches.singleTargetFolder) && t.switches.singleTargetFolder == "1")
             t.switches.singleTargetFolder.clear();
     }},
    {"/UADATE", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/UADATE", *v, t.switches.allDateRange); }},
    {"/MSGDATE", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/MSGDATE", *v, t.switches.messageDateRange); }},
    {"/FILEDATE", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/FILEDATE", *v, t.switches.fileDateRange); }},
    {"/CALDATE", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/CALDATE", *v, t.switches.calendarDateRange); }},
    {"/TASKDATE", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/TASKDATE", *v, t.switches.taskDateRange); }},
    {"/D259", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { takeText(t, "/D259", *v, t.switches.breakoutListPath); }},
    {"/MAXTMS", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { t.switches.maxTotalSize = readSwitchNumber(*v); }},
    {"/PROXY", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         if (v)
             setProxy(t, *v);
         readSystemProxyWhenEmpty(t);
     }},
    {"/PROXYUSERPWD", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         std::string text;
         // A missing or refused value keeps the earlier setting, while an empty one clears it.
         if (!v || !takeText(t, "/PROXYUSERPWD", *v, text))
             return;
         t.switches.proxyUserPassword = !text.empty() && text[0] == '~' ? UnscrambleHex(text) : text;
     }},
    {"/D205", ValueForm::None, FLAG(d205)},
    {"/D75", ValueForm::NextUnlessSwitch,
     [](SwitchTargets &t, const std::string *v) {
         t.switches.uniqueNameChoice = true;
         // A blank value counts as none: the choice is on, but uniqueNameParts keeps its content.
         if (v && !v->empty())
             takeText(t, "/D75", upperAscii(*v), t.switches.uniqueNameParts);
     }},
    {"/DSTOFFSET", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         // Records that an offset was given, so that an explicit 0 can be told from no switch. The
         // copy in globals reaches the date options through jobZoneBias.
         t.switches.daylightOffsetGiven = true;
         t.switches.daylightOffset = number(*v);
         t.globals.daylightBias = t.switches.daylightOffset;
     }},
    {"/GMTOFFSET", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         t.switches.gmtOffsetGiven = true;
         t.switches.gmtOffset = number(*v);
         t.globals.timeZoneBias = t.switches.gmtOffset;
     }},
    {"/LNO", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         // /L1 and /L2 set the same log.enabled to true, so the last of the three in the list
         // decides; loggingOff stays set either way.
         t.switches.loggingOff = true;
         t.log.enabled = false;
     }},
    {"/LL", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         t.switches.summaryLog = true;
         t.log.summary = true;
     }},
    {"/LAP", ValueForm::None, FLAG(appendLog)},
    {"/HPW", ValueForm::None, FLAG(hidePasswords)},
    {"/D297", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         takeText(t, "/D297", upperAscii(*v), t.switches.googleScopes);
         t.switches.googleScopesReset = t.switches.googleScopes;
     }},
    {"/D287", ValueForm::None, FLAG(d287)},
    {"/D318", ValueForm::None, [](SwitchTargets &t, const std::string *) { t.switches.systemBrowser = false; }},
    {"/L1", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         t.switches.l1 = true;
         t.log.enabled = true;
     }},
    {"/L2", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         t.switches.l2 = true;
         t.log.enabled = true;
     }},
    {"/NDBG", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         t.switches.noDebug = true;
         t.log.noDebug = true;
     }},
    {"/TRACEMD5", ValueForm::None, FLAG(traceMd5)},
    {"/DEBUG", ValueForm::None, FLAG(debug)},
    {"/RCDEBUG", ValueForm::None, FLAG(rcDebug)},
    {"/TTDEBUG", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         t.switches.translationDebug = true;
         t.globals.translationDebug = 1;
     }},
    {"/TTDEBUG2", ValueForm::None, FLAG(translationDebug2)},
    {"/LTEXT", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         t.switches.textLog = true;
         // /LHTML writes the same log.html, so the later token decides the log's form, while
         // textLog and htmlLog can both end up true.
         t.log.html = false;
     }},
    {"/LOGTZDB", ValueForm::None, FLAG(logTimeZoneDb)},
    {"/LFILES", ValueForm::None, FLAG(logFiles)},
    {"/LHTML", ValueForm::None,
     [](SwitchTargets &t, const std::string *) {
         t.switches.htmlLog = true;
         t.log.html = true;
     }},
    {"/JOBNO", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         t.switches.jobNumber = number(*v);
         t.switches.jobNumberFlag = t.switches.jobNumber != 0;
     }},
    {"/NOXMLREPORT", ValueForm::None, FLAG(noXmlReport)},
    {"/XMLREPORTLEVEL", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         int level = number(*v);
         // Levels outside 1 to 4 fall back to 1 instead of the nearest bound: 7 gives 1, not 4.
         t.switches.reportLevel = level >= 1 && level <= 4 ? level : 1;
     }},
    {"/DETACH", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { detachTo(t, "/DETACH", *v); }},
    {"/DETACHLOCAL", ValueForm::Next, [](SwitchTargets &t, const std::string *v) { detachTo(t, "/DETACHLOCAL", *v); }},
    {"/DETACHREMOTE", ValueForm::None,
     [](SwitchTargets &t, const std::string *) { t.switches.detachFolder = "remotedrive"; }},
    {"/DETACHDYNAMIC", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         // The word replaces any folder in detachFolder at once; the value goes to
         // alternativeDetachFolder, which a switch clears and a refused text leaves as it was.
         t.switches.detachFolder = "dynamic";
         std::string folder;
         if (isSwitchToken(*v))
             t.switches.alternativeDetachFolder.clear();
         else if (takeText(t, "/DETACHDYNAMIC", *v, folder))
             t.switches.alternativeDetachFolder = platform::withTrailingSlash(folder);
     }},
    {"/DETACHEXT", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         // "exe,zip" is stored as "exe,zip,", so the last entry ends in a comma too; an empty
         // value stays empty.
         if (takeText(t, "/DETACHEXT", *v, t.switches.detachExtensions) && !t.switches.detachExtensions.empty())
             t.switches.detachExtensions += ',';
     }},
    // The notice text is cut, not refused: its setting holds 250 characters.
    {"/DETACHMSG", ValueForm::Next,
     [](SwitchTargets &t, const std::string *v) {
         t.switches.detachMessage = cutUtf8(*v, kMaxDetachMessage);
     }},
};

#undef FLAG

// Compares exactly, case included, and relies on switches having been upper-cased when the list
// was built. The result is null for plain values and for switches that only kFlagSwitches knows.
const ListSwitch *findListSwitch(std::string_view token) {
    for (const auto &row : kListSwitches)
        if (row.name == token)
            return &row;
    return nullptr;
}

} // namespace

// Reads leading white space, one sign, then digits up to the first other character. " -12x" gives
// -12; an empty value, "abc" and "--5" give 0.
long long readSwitchNumber(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i])))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        int digit = value[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. At n = 922337203685477580
        // a further 7 still fits and gives LLONG_MAX; an 8 exceeds the limit and is held at
        // LLONG_MAX.
        if (n > (LLONG_MAX - digit) / 10) {
            n = LLONG_MAX;
            break;
        }
        n = n * 10 + digit;
    }
    // n never exceeds LLONG_MAX, so the negation cannot overflow; the lowest result is -LLONG_MAX.
    return negative ? -n : n;
}

bool applyFlagSwitch(EngineSwitches &switches, std::string_view asSplit) {
    for (const auto &row : kFlagSwitches) {
        if (equalsNoCase(row.name, asSplit)) {
            switches.*row.setting = row.value;
            return true;
        }
    }
    return false;
}

// Walks the stored tokens once and runs the matching row for each. A value is not skipped after
// use: with "/S", "/D87" the folder becomes "/D87" and the d87 flag is set as well. Problems pile
// up in targets.problems instead of ending the walk.
void readListSwitches(SwitchTargets &targets) {
    // The count is read again after every token: /ULMEX adds tokens that
    // the walk then reaches too.
    for (std::size_t i = 0; i < targets.list.tokens.size(); ++i) {
        const ListSwitch *row = findListSwitch(targets.list.tokens[i]);
        if (!row)
            continue;
        // A copy, because a row may append to the list, which can move the tokens while apply
        // still holds the pointer.
        std::optional<std::string> next;
        if (i + 1 < targets.list.tokens.size())
            next = targets.list.tokens[i + 1];
        switch (row->form) {
        case ValueForm::None: row->apply(targets, nullptr); break;
        // As the last token such a switch does nothing: a final /DETACH does not even set
        // perUserDetach.
        case ValueForm::Next:
            if (next)
                row->apply(targets, &*next);
            break;
        // A null value lets the row apply its default, such as 65 for /WT.
        case ValueForm::NextUnlessSwitch: row->apply(targets, next && !isSwitchToken(*next) ? &*next : nullptr); break;
        }
    }
}

// Applies just three switches from the list as it now stands and leaves the settings of all others
// alone. The tokens are compared exactly, so this too relies on upper-cased switches. Nothing
// called here adds tokens, which keeps the reference and the loop valid.
void rereadUpdatedSwitches(SwitchTargets &targets) {
    const auto &tokens = targets.list.tokens;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i] == "/D318") {
            targets.switches.systemBrowser = false;
        } else if (tokens[i] == "/QPLT") {
            targets.switches.qplt = true;
        } else if (tokens[i] == "/PROXY") {
            // A following switch is no value: the earlier proxy text stays.
            if (i + 1 < tokens.size() && !isSwitchToken(tokens[i + 1]))
                setProxy(targets, tokens[i + 1]);
            // Runs after setProxy and also without a value, so a bare /PROXY brings in the system
            // proxy if no proxy text was given before.
            readSystemProxyWhenEmpty(targets);
        }
    }
}

} // namespace qp::engine
