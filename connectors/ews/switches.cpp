// The connector's switch table.
#include "connectors/ews/switches.h"

#include <algorithm>
#include <cstdlib>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "base/switch_token.h"
#include "connectors/ews/graph_url.h"
#include "connectors/kit/scrambled_text.h"
#include "qp/com_log.h"
#include "qp/com_registry.h"

namespace qp::ews {

namespace {

using connector::setFlag;
using connector::splitAt;
using connector::SwitchRow;
using connector::UnscrambleHex;
using S = EwsSettings;

// Turns the job's switch tokens into values in the connector's and the toolkit's settings.
// ReadSwitches wraps both settings in a SwitchTarget and hands it, with the table and the tokens,
// to the kit, which runs the handler of each matching row. The handlers keep no state of their own
// and meet only in the settings fields, so where two switches write one field the later token
// wins. Small templates that take the field as a parameter cover the plain flags, texts and
// numbers; switches with parts, limits or side effects have handlers of their own.
constexpr std::size_t kFolderPathLimit = 1023;
constexpr std::int64_t kDetachSizeDefault = 2'000'000;

// The copy into a string is needed because atoi wants a terminating NUL, which a string_view does
// not promise. Text that does not start with a number gives 0, and several handlers rely on that
// to fall back to their default or lowest value.
int numberOf(std::string_view value) { return std::atoi(std::string(value).c_str()); }

// A value that the row refuses when it is itself a switch: "" then.
std::string_view unlessSwitch(std::string_view value) { return isSwitchToken(value) ? std::string_view() : value; }

// The field is a template argument, so each row gets a function of its own with the common handler
// signature and the table needs no extra data. The value is ignored.
template <bool S::*Flag, bool On = true>
void flag(SwitchTarget &t, std::string_view) {
    t.settings.*Flag = On;
}

// The same as flag for the toolkit's settings. On is false for /D253, whose field is switched off
// by the switch instead of on.
template <bool toolkit::ToolkitSettings::*Flag, bool On = true>
void toolkitFlag(SwitchTarget &t, std::string_view) {
    t.toolkit.*Flag = On;
}

// A text taken as it stands (the next token, whatever it holds).
template <std::string S::*Member>
void text(SwitchTarget &t, std::string_view value) {
    t.settings.*Member = value;
}

// A text that is not taken when it is itself a switch (or missing).
template <std::string S::*Member>
void textUnlessSwitch(SwitchTarget &t, std::string_view value) {
    value = unlessSwitch(value);
    if (!value.empty())
        t.settings.*Member = value;
}

// No range is applied here: a value that is not a number stores 0, and a negative one is stored as
// it is.
template <int S::*Member>
void number(SwitchTarget &t, std::string_view value) {
    t.settings.*Member = numberOf(value);
}

// A count whose values below 1 give 1 (/D251, /D252).
template <int S::*Member>
void atLeastOne(SwitchTarget &t, std::string_view value) {
    t.settings.*Member = std::max(1, numberOf(value));
}

// A folder path typed with "/".
template <std::string S::*Member>
void folderPath(SwitchTarget &t, std::string_view value) {
    t.settings.*Member = ConvertFolderPath(value);
}

// ---- Transport and authentication ----

void httpTimeouts(SwitchTarget &t, std::string_view value) {
    // The value is "first:second" with the second part optional. For example "30:0" gives
    // CurlTimeout 30 and, as 0 is below 1, CurlLogonTimeout 120; "45" alone sets the first and
    // leaves CurlLogonTimeout as it was.
    auto [first, second] = splitAt(value, ':', ':');
    t.settings.CurlTimeout = numberOf(first);
    if (t.settings.CurlTimeout < 1)
        t.settings.CurlTimeout = 600;
    if (second) {
        t.settings.CurlLogonTimeout = numberOf(*second);
        if (t.settings.CurlLogonTimeout < 1)
            t.settings.CurlLogonTimeout = 120;
    }
    com_Log("CurlTimeout=%d, CurlLogonTimeout=%d", t.settings.CurlTimeout, t.settings.CurlLogonTimeout);
}

// Takes up to three numbers joined by ":", so "3:10:2" gives MaxHTTPRetries 3, SleepSeconds 10 and
// MaxPostRetries 2. A part that is left out keeps the value its field already had.
void postRetries(SwitchTarget &t, std::string_view value) {
    auto [first, rest] = splitAt(value, ':', ':');
    t.settings.MaxHTTPRetries = numberOf(first);
    if (rest) {
        auto [second, third] = splitAt(*rest, ':', ':');
        t.settings.SleepSeconds = numberOf(second);
        if (third)
            t.settings.MaxPostRetries = numberOf(*third);
    }
    // These lower limits are checked after the parsing and whether or not the part was given, so a
    // SleepSeconds still at 0 becomes 1 even for the value "3". MaxPostRetries has no such limit.
    if (t.settings.MaxHTTPRetries < 1)
        t.settings.MaxHTTPRetries = 5;
    if (t.settings.SleepSeconds < 1)
        t.settings.SleepSeconds = 1;
    com_Log("EWS: MaxHTTPRetries=%d, SleepSeconds=%d, MaxPostRetries=%d", t.settings.MaxHTTPRetries,
            t.settings.SleepSeconds, t.settings.MaxPostRetries);
}

void proxySwitch(SwitchTarget &t, std::string_view value) {
    // The text goes through UnscrambleHex first, and the test for empty looks at its result. Only
    // when nothing is left is the computer's own proxy used.
    t.settings.gProxy = UnscrambleHex(value);
    if (t.settings.gProxy.empty())
        t.settings.gProxy = computerProxy();
}

void sslVersion(SwitchTarget &t, std::string_view value) {
    static const char *const kForcing[] = {
        "Forcing TLS version 1",   "Forcing SSL version 2",   "forcing SSL version 3",  "forcing TLS version 1.0",
        "forcing TLS version 1.1", "forcing TLS version 1.2", "forcing TLS version 1.3"};
    const int version = numberOf(value);
    // The range check also guards the array access below: kForcing has seven texts for the
    // versions 1 to 7, so version 6 reads kForcing[5], "forcing TLS version 1.2". Anything outside
    // 0 to 7 becomes 0 and logs nothing. A new version needs both a text and a wider range.
    t.settings.gSslVersion = version >= 0 && version <= 7 ? version : 0;
    if (t.settings.gSslVersion != 0)
        com_Log("%s", kForcing[t.settings.gSslVersion - 1]);
}

void httpAuth(SwitchTarget &t, std::string_view value) { t.settings.gHttpAuth = numberOf(value); }

void httpAuthWriter(SwitchTarget &t, std::string_view value) {
    t.settings.gHttpAuth2 = numberOf(value);
    // Records that the switch was given, apart from its number, so that a given 0 can be told from
    // no switch at all.
    t.settings.authHttp2 = true;
}

// /AUTHEWSO and /AUTHEWSO2: on, with an optional tenant, client id and
// client secret joined by "|" (when the value holds one) or "/"; the
// secret is the rest, whatever it holds.
template <bool S::*On, std::string S::*Tenant, std::string S::*ClientId, std::string S::*ClientSecret>
void modernAuthentication(SwitchTarget &t, std::string_view value) {
    // Set before the value is looked at, so the switch works without a value or directly in front
    // of another switch; tenant, client id and secret then keep what they held.
    t.settings.*On = true;
    value = unlessSwitch(value);
    if (value.empty())
        return;
    // One separator is chosen for the whole value and passed to splitAt twice, so that the other
    // character is never taken as a fallback. With "t|c|s/e|x" the tenant is "t", the client id
    // "c" and the secret "s/e|x".
    const char separator = value.find('|') != std::string_view::npos ? '|' : '/';
    auto [tenant, rest] = splitAt(value, separator, separator);
    t.settings.*Tenant = tenant;
    // A value may stop after the tenant or after the client id. The fields of the parts left out
    // are not cleared.
    if (!rest)
        return;
    auto [clientId, secret] = splitAt(*rest, separator, separator);
    t.settings.*ClientId = clientId;
    if (secret)
        t.settings.*ClientSecret = *secret;
}

// An account and its password joined by "|", or by "/" when there is no
// "|"; a password beginning with "~" is unscrambled.
std::pair<std::string, std::string> accountOf(std::string_view value) {
    auto [account, password] = splitAt(value, '|', '/');
    return {account, UnscrambleHex(password.value_or(""))};
}

// Source only picks the log text, true for /AUTHEWSI and false for /AUTHEWSI2; the fields written
// are picked by the two member arguments.
template <std::string S::*User, std::string S::*Password, bool Source>
void impersonation(SwitchTarget &t, std::string_view value) {
    auto [user, password] = accountOf(value);
    // Blanks and tabs are cut from the end of the user only. The password is stored untrimmed,
    // since a blank may belong to it.
    while (!user.empty() && (user.back() == ' ' || user.back() == '\t'))
        user.pop_back();
    t.settings.*User = user;
    t.settings.*Password = password;
    if (t.settings.debug)
        com_Log(Source ? "debug: Source AuthEWS (Impersonate) found, authuser=%s|"
                       : "debug: Target AuthEWS (Impersonate) found, authuser=%s|",
                user.c_str());
}

template <std::string S::*Admin, std::string S::*Password>
void delegateAccount(SwitchTarget &t, std::string_view value) {
    auto [admin, password] = accountOf(value);
    t.settings.*Admin = admin;
    t.settings.*Password = password;
    // The password itself never reaches the log.
    if (t.settings.debug)
        com_Log("debug: AuthEWS (Delegate) found, delegate admin=%s, delegate pass=%s", admin.c_str(),
                std::string(kSecretMask).c_str());
}

void serverVersion(SwitchTarget &t, std::string_view value) {
    value = unlessSwitch(value);
    if (value.empty())
        return;
    // One value feeds both version fields, so they agree after this switch. A missing value, or
    // one that is itself a switch, has returned above and leaves both alone.
    t.settings.gRequestServerVersion = value;
    t.settings.gLegacyServerVersion = value;
}

// ---- Mode and logon ----

void targetUpn(SwitchTarget &t, std::string_view value) {
    // A refused switch becomes an empty text, which holds no "@", so the one test below covers a
    // missing value, a switch and a name without a domain. In each case gUPN stays as it was.
    value = unlessSwitch(value);
    if (value.find('@') != std::string_view::npos)
        t.settings.gUPN = value;
}

void rootFolder(SwitchTarget &t, std::string_view value) { t.settings.gRootFolderId = lowerAscii(value); }

// The field holds the escaped form of the query, not the text as typed, so escaping it again where
// it is used would change the query.
void kqlQuery(SwitchTarget &t, std::string_view value) { t.settings.gKqlQuery = percentEscape(value); }

// ---- Reader and writer behaviour ----

void detachWithDefaultSize(EwsSettings &s) {
    // The default is filled in only while the size is 0, so a size set earlier stays: /D302 5000
    // followed by /DETACHREMOTE keeps 5000, and /DETACHREMOTE alone gives 2,000,000.
    s.gDetach = true;
    if (s.gDetachSize == 0)
        s.gDetachSize = kDetachSizeDefault;
}

void detachRemote(SwitchTarget &t, std::string_view) { detachWithDefaultSize(t.settings); }

void detachDynamic(SwitchTarget &t, std::string_view) {
    detachWithDefaultSize(t.settings);
    t.settings.gDetachDynamic = true;
}

void detachSwitch(SwitchTarget &t, std::string_view value) {
    EwsSettings &s = t.settings;
    if (startsWithNoCase(value, "remotedrive")) {
        s.gDetach = true;
        // "remotedrive" is 11 characters long, so index 11 must be the blank and the account
        // starts at index 12. It is taken only when it holds an "@"; otherwise gUPN is left alone
        // and the detaching is still on.
        if (value.size() > 12 && value[11] == ' ' && value.find('@', 12) != std::string_view::npos)
            s.gUPN = value.substr(12);
    } else if (startsWithNoCase(value, "dynamic")) {
        s.gDetach = true;
        s.gDetachDynamic = true;
    }
    // Runs for any value, also one that matches neither word; such a value leaves gDetach and
    // gDetachDynamic untouched.
    if (s.gDetachSize == 0)
        s.gDetachSize = kDetachSizeDefault;
}

void detachSize(SwitchTarget &t, std::string_view value) {
    t.settings.gDetach = true;
    // Negative sizes and text without a number give 0. Since 0 counts as not set, a later /DETACH,
    // /DETACHREMOTE or /DETACHDYNAMIC replaces it with the default.
    t.settings.gDetachSize = std::max<std::int64_t>(0, std::atoll(std::string(value).c_str()));
}

// Writes the same gDetachSize as /D302, so the later of the two decides, but does not turn gDetach
// on. The number is also kept as gAttachLimit.
void maxAttachSize(SwitchTarget &t, std::string_view value) {
    const std::int64_t size = std::atoll(std::string(value).c_str());
    t.settings.gDetachSize = size;
    t.settings.gAttachLimit = size;
}

void bundleSize(SwitchTarget &t, std::string_view value) {
    // Without a number the limit stays.
    if (value.empty() || value.front() < '0' || value.front() > '9')
        return;
    // At least 100 units of 1,024 bytes: 50 is raised to 100 and gives 102,400. The cast comes
    // before the multiplication because 3,000,000 * 1024 no longer fits a 32-bit int.
    t.settings.d304 = static_cast<std::int64_t>(std::max(100, numberOf(value))) * 1024;
}

void syncFile(SwitchTarget &t, std::string_view value) {
    t.settings.gSynchFolders = true;
    t.settings.gSyncFile = value;
}

void failedIdsFile(SwitchTarget &t, std::string_view value) {
    t.settings.gFailedIdsFile = value;
    if (!value.empty())
        com_Log("Failed Ids to be stored in %s", t.settings.gFailedIdsFile.c_str());
}

void meetingsSent(SwitchTarget &t, std::string_view) {
    // Clears the flag that /D211 sets, so the order of the tokens matters: /D211 then /D207 leaves
    // only d207 on, while /D207 then /D211 leaves both on.
    t.settings.d207 = true;
    t.settings.d211 = false;
}

void sleepSwitch(SwitchTarget &t, std::string_view value) {
    t.settings.sleepMilliseconds = std::max(0, numberOf(value));
}

void dstOffset(SwitchTarget &t, std::string_view value) {
    t.settings.gDstOffset = numberOf(value);
    // An offset of 0 is a possible value, so a flag of its own tells that the switch was given.
    t.settings.dstOffsetGiven = true;
}

// /D81 stores 1 and /D81B stores 2 in the same field; when both are given the later one counts.
template <int Mode>
void rawMessageCopy(SwitchTarget &t, std::string_view) {
    t.toolkit.RawMessageCopy = Mode;
}

// ---- Debug and test ----

void debugSwitch(SwitchTarget &t, std::string_view) {
    // The connector and the toolkit each have their own debug flag, and both must be set.
    // ReadSwitches sets only the connector's one in advance.
    t.settings.debug = true;
    t.toolkit.ToolkitDebug = true;
}

void logSubjects(SwitchTarget &t, std::string_view) {
    t.settings.lsub = true;
    t.toolkit.LogSubjects = true;
}

void dataDebug(SwitchTarget &t, std::string_view value) {
    EwsSettings &s = t.settings;
    // Turns on the calendar, mail and contact debug flags as well, as if /CALDEBUG, /MAILDEBUG and
    // /CONDEBUG were given. The subfolder is optional, so a switch that follows is not mistaken
    // for it.
    s.dataDebug = s.calDebug = s.mailDebug = s.conDebug = true;
    value = unlessSwitch(value);
    if (!value.empty())
        s.gDebugSubfolder = value;
}

using K = toolkit::ToolkitSettings;
using Row = SwitchRow<SwitchTarget>;

// Names are compared whole, so /D319 and /D319E do not get in each other's way. A new name must be
// in upper case, as the tokens arrive that way. Handlers that leave their value parameter unnamed
// take nothing from the next token; for the others, the kind of handler decides whether a
// following switch is refused as a value.
constexpr Row kSwitchTable[] = {
    // Transport and authentication.
    {"/HTTPTO", httpTimeouts},
    {"/POSTTO", postRetries},
    {"/PROXY", proxySwitch},
    {"/NOEWSPROXY", flag<&S::noEwsProxy>},
    {"/NOEWSPROXY2", flag<&S::noEwsProxy2>},
    {"/CIPHER", text<&S::gCipherList>},
    {"/SSLVER", sslVersion},
    {"/AUTHHTTP", httpAuth},
    {"/AUTHHTTP2", httpAuthWriter},
    {"/AUTHEWSO", modernAuthentication<&S::gOAuth, &S::gTenant, &S::gClientId, &S::gClientSecret>},
    {"/AUTHEWSO2", modernAuthentication<&S::gOAuth2, &S::gTenant2, &S::gClientId2, &S::gClientSecret2>},
    {"/AUTHEWSI", impersonation<&S::gImpersonateUser, &S::gImpersonatePassword, true>},
    {"/AUTHEWSI2", impersonation<&S::gImpersonateUser2, &S::gImpersonatePassword2, false>},
    {"/AUTHEWSD", delegateAccount<&S::gDelegateAdmin, &S::gDelegatePassword>},
    {"/AUTHEWSD2", delegateAccount<&S::gDelegateAdmin2, &S::gDelegatePassword2>},
    {"/TOKEXP", number<&S::gTokenLifetime>},
    {"/D198", flag<&S::d198>},
    {"/D333", serverVersion},
    {"/D234", flag<&S::gExchange15>},
    {"/HPW", flag<&S::hpw>},
    {"/QPGUI", flag<&S::gInteractive>},
    {"/QPLT", flag<&S::gInteractive>},
    // Mode and logon.
    {"/USEGRAPH", flag<&S::gUseGraph>},
    {"/USEGRAPH2", flag<&S::gUseGraph2>},
    {"/EWSARCHS", flag<&S::ewsArchs>},
    {"/EWSARCHT", flag<&S::ewsArcht>},
    {"/EWSPUB", flag<&S::ewsPub>},
    {"/EWSPUB2", flag<&S::ewsPub2>},
    {"/UNDO", flag<&S::undo>},
    {"/DELETEMSG", flag<&S::deleteMsg>},
    {"/DELALLGRPS", flag<&S::delAllGrps>},
    {"/D336", flag<&S::d336>},
    {"/TARGETUPN", targetUpn},
    {"/D309", rootFolder},
    {"/D339", text<&S::gGroupId>},
    {"/KQL", kqlQuery},
    {"/GN", text<&S::gGroupName>},
    {"/CF", folderPath<&S::ContactsFolderName>},
    {"/CAF", folderPath<&S::CalendarFolderName>},
    {"/CAT", folderPath<&S::TasksFolderName>},
    {"/CAN", folderPath<&S::NotesFolderName>},
    {"/D219", flag<&S::d219>},
    {"/D264", flag<&S::d264>},
    {"/D282", flag<&S::d282>},
    {"/D341", text<&S::d341>},
    {"/ULMEX2", flag<&S::ulmex2>},
    {"/D319", flag<&S::d319>},
    {"/D319E", flag<&S::d319e>},
    // Reader and writer behaviour.
    {"/DETACHREMOTE", detachRemote},
    {"/DETACHDYNAMIC", detachDynamic},
    {"/DETACH", detachSwitch},
    {"/D302", detachSize},
    {"/D302B", text<&S::gAttachFolderName>},
    {"/MAXATTACHSIZE", maxAttachSize},
    {"/D319B", flag<&S::d319b>},
    {"/D319C", flag<&S::d319c>},
    {"/D251", atLeastOne<&S::d251>},
    {"/D304", bundleSize},
    {"/D252", atLeastOne<&S::d252>},
    {"/D257", syncFile},
    {"/D327", failedIdsFile},
    {"/D328", flag<&S::d328>},
    {"/D325", text<&S::d325>},
    {"/D273", flag<&S::d273>},
    {"/D271", flag<&S::d271>},
    {"/D179", flag<&S::d179>},
    {"/D207", meetingsSent},
    {"/D211", flag<&S::d211>},
    {"/D313", flag<&S::d313>},
    {"/D324", flag<&S::d324>},
    {"/D347", flag<&S::d347>},
    {"/D330", flag<&S::d330>},
    {"/D329", flag<&S::d329>},
    {"/D263", flag<&S::d263>},
    {"/D221", flag<&S::d221>},
    {"/D49", number<&S::d49>},
    {"/SLEEP", sleepSwitch},
    {"/MAILRULES", flag<&S::mailRules>},
    {"/MAILRULES-C", flag<&S::mailRulesC>},
    {"/DSTOFFSET", dstOffset},
    {"/D81", rawMessageCopy<1>},
    {"/D81B", rawMessageCopy<2>},
    // The message toolkit's options.
    {"/D169", toolkitFlag<&K::TextWithHtml>},
    {"/D68", toolkitFlag<&K::ReuseHeaderPart>},
    {"/EIH", toolkitFlag<&K::KeepHeaderPart>},
    {"/D142", toolkitFlag<&K::DropCalendarParts>},
    {"/D253", toolkitFlag<&K::HtmlMetaCharset, false>},
    // A message without a Message-ID gets one made from its digest, so that
    // the mail writer can look it up after a lost answer.
    {"/DEDUP", toolkitFlag<&K::DigestMessageId>},
    // Debug and test.
    {"/DEBUG", debugSwitch},
    {"/CURLDEBUG", flag<&S::curlDebug>},
    {"/CURLDEBUGX", flag<&S::curlDebugX>},
    {"/XCURLDEBUG", flag<&S::xCurlDebug>},
    {"/LOGUUID", flag<&S::logUuid>},
    {"/LSUB", logSubjects},
    {"/CALDEBUG", flag<&S::calDebug>},
    {"/MAILDEBUG", flag<&S::mailDebug>},
    {"/CONDEBUG", flag<&S::conDebug>},
    {"/CALDEBUG2", flag<&S::calDebug2>},
    {"/DATADEBUG", dataDebug},
    {"/CUSTDATA", text<&S::custData>},
    {"/FAKE_EWS", flag<&S::fakeEws>},
};

} // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const connector::SwitchRow<SwitchTarget>> switchTable() { return kSwitchTable; }

// Nothing is reset first: fields that no token touches keep what the caller put in them.
void ReadSwitches(EwsSettings &settings, toolkit::ToolkitSettings &toolkit, const std::vector<std::string> &tokens) {
    // The account switches log under /DEBUG wherever it stands in the list.
    if (std::find(tokens.begin(), tokens.end(), "/DEBUG") != tokens.end())
        settings.debug = true;
    // Holds references, so the handlers write straight into the caller's two settings objects.
    SwitchTarget target{settings, toolkit};
    connector::applySwitchTable<SwitchTarget>(kSwitchTable, target, tokens);
}

void ReadSwitches(EwsSettings &settings, toolkit::ToolkitSettings &toolkit) {
    ReadSwitches(settings, toolkit, connector::jobParameterTokens());
}

// Each round adds exactly one character, so the length test in the loop stops at the limit
// exactly. "a//b/c" becomes "a/b^c", and "///" becomes "/^" because pairs are taken from the left.
std::string ConvertFolderPath(std::string_view path) {
    std::string out;
    for (std::size_t at = 0; at < path.size() && out.size() < kFolderPathLimit; ++at) {
        if (path[at] != '/') {
            out += path[at];
        } else if (at + 1 < path.size() && path[at + 1] == '/') {
            out += '/';
            // Steps over the second "/" of the pair, which would otherwise be read again and add a
            // "^".
            ++at;
        } else {
            out += '^';
        }
    }
    return out;
}

} // namespace qp::ews
