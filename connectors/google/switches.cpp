// The connector's switch table.
#include "connectors/google/switches.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/ascii.h"
#include "base/switch_token.h"
#include "connectors/kit/job_switches.h"
#include "connectors/kit/proxy_endpoint.h"
#include "connectors/kit/scrambled_text.h"
#include "platform/settings.h"
#include "qp/com_log.h"

namespace qp::google {

namespace {

using connector::SwitchRow;
using S = GoogleSwitches;

constexpr int kDetachSizeDefault = 2'000'000;
constexpr std::size_t kListItems = 4;

// The value's leading decimal digits after blanks and a sign; 0 without.
int numberOf(std::string_view value) {
    // strtol needs a terminating NUL, which a string_view does not promise, hence the copy.
    const std::string text(value);
    errno = 0;
    const long number = std::strtol(text.c_str(), nullptr, 10);
    // strtol stops at the limits of long when the digits overflow, and these two checks bring that
    // down to the limits of int. "12abc" gives 12, "abc" gives 0, and "99999999999" gives INT_MAX.
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

// Whether a value fits a global of `width` bytes (its NUL included); one
// "QP Error:" line names the switch when it does not. The value itself
// stays out of the log: it may be a password.
bool fits(const SwitchTarget &t, std::string_view value, std::size_t width) {
    // The comparison is strict because the width counts the NUL: a width of 256 takes 255
    // characters, the number the log line prints.
    if (value.size() < width)
        return true;
    com_Log("QP Error: the value of %s is longer than %d characters; it was not taken",
            std::string(t.switchName).c_str(), static_cast<int>(width - 1));
    return false;
}

// A value that a "no slash" row ignores: a switch.
std::string_view unlessSwitch(std::string_view value) { return isSwitchToken(value) ? std::string_view() : value; }

// Presence alone counts; the value is ignored. Rows with On = false clear their flag instead of
// setting it.
template <bool S::*Flag, bool On = true>
void flag(SwitchTarget &t, std::string_view) {
    t.switches.*Flag = On;
}

// An empty or overlong value leaves the member as it was, so a default or an earlier value
// survives. Handlers that test the member after this call see that kept value.
template <std::string S::*Member, std::size_t Width>
void text(SwitchTarget &t, std::string_view value) {
    if (!value.empty() && fits(t, value, Width))
        t.switches.*Member = value;
}

// A value that is itself a switch becomes empty here and so changes nothing. Plain text rows store
// such a value like any other.
template <std::string S::*Member, std::size_t Width>
void textNoSlash(SwitchTarget &t, std::string_view value) {
    text<Member, Width>(t, unlessSwitch(value));
}

template <int S::*Member>
void number(SwitchTarget &t, std::string_view value) {
    // No value keeps the old number, but a value without digits stores 0.
    if (!value.empty())
        t.switches.*Member = numberOf(value);
}

template <int S::*Member>
void numberNoSlash(SwitchTarget &t, std::string_view value) {
    number<Member>(t, unlessSwitch(value));
}

// A pair: the value into the first global, cut there at its first "|",
// the rest into the second.
template <std::string S::*First, std::string S::*Second, std::size_t FirstWidth>
void pair(SwitchTarget &t, std::string_view value) {
    // The width limits the whole "first|second" text, not each half. "key|secret" is stored whole,
    // then split at position 3 into "key" and "secret"; "a|b|c" gives "a" and "b|c". Without a bar
    // the second member keeps what it had.
    text<First, FirstWidth>(t, value);
    std::string &first = t.switches.*First;
    const std::size_t bar = first.find('|');
    if (bar == std::string::npos)
        return;
    // The second half must be copied out before the resize below cuts it off.
    t.switches.*Second = first.substr(bar + 1);
    first.resize(bar);
}

// ---- Sign-in, proxy and logon ----

void serviceAccount(SwitchTarget &t, std::string_view value) {
    // The flag is set even without a usable value. The account then stays the one defaultSwitches
    // read from the settings, and pair still splits that text at a bar, so the setting can supply
    // the key file too.
    t.switches.gUseServiceAccount = true;
    pair<&S::gServiceAccount, &S::gKeyFile, 256>(t, unlessSwitch(value));
}

void serviceAccountWriter(SwitchTarget &t, std::string_view value) {
    t.switches.gUseServiceAccount2 = true;
    pair<&S::gServiceAccount2, &S::gKeyFile2, 256>(t, value);
}

void googleLogin(SwitchTarget &t, std::string_view value) {
    if (value.empty() || !fits(t, value, 256))
        return;
    // Only the part before the first bar is kept, or the whole value when there is none. The
    // length check above still counts what follows the bar.
    t.switches.gGoogleLogin = value.substr(0, value.find('|'));
}

void proxySwitch(SwitchTarget &t, std::string_view value) {
    if (value.empty() || !fits(t, value, 512))
        return;
    std::string proxy(value);
    // A value without a leading "~" passes through unchanged. Since the value is not empty here,
    // the proxy can only be empty below when unscrambling left nothing.
    ScrambleProxyText(2, proxy);
    if (proxy.empty()) {
        proxy = connector::computerProxy();
        // The computer's proxy has not been measured yet, so it meets the same limit; one that is
        // too long is logged and gProxy ends up empty.
        if (!fits(t, proxy, 512))
            proxy.clear();
    }
    t.switches.gProxy = proxy;
}

// ---- Diagnostics and Vault ----

void dataDebug(SwitchTarget &t, std::string_view value) {
    t.switches.gMailDebug = t.switches.gCalDebug = t.switches.gConDebug = true;
    textNoSlash<&S::gDebugName, 256>(t, value);
}

void vault(SwitchTarget &t, std::string_view value) {
    // Vault mode goes on even when no login follows. Authenticate then signs in for gVaultLogin
    // instead of gUser, whatever that member holds.
    t.switches.gVault = true;
    textNoSlash<&S::gVaultLogin, 256>(t, value);
}

void vaultScope(SwitchTarget &t, std::string_view value) {
    value = unlessSwitch(value);
    // Only the first character counts: "2" and "2x" both give 2, while "3" or an empty value
    // leaves the scope unchanged.
    if (!value.empty() && (value.front() == '1' || value.front() == '2'))
        t.switches.gVaultScope = value.front() - '0';
}

// ---- Gmail reader and writer ----

void historyFile(SwitchTarget &t, std::string_view value) {
    text<&S::gHistoryFile, 256>(t, value);
    // The test is on the member, not the value: a refused value leaves history mode off unless a
    // file name was already held.
    if (!t.switches.gHistoryFile.empty())
        t.switches.gHistoryMode = true;
}

void groupAddress(SwitchTarget &t, std::string_view value) {
    if (value.empty() || !fits(t, value, 1024))
        return;
    // Address and mode change together; a refused address does not turn groups mode on.
    t.switches.gGroupAddress = value;
    t.switches.gGroupsMode = true;
}

void threadFile(SwitchTarget &t, std::string_view value) {
    t.switches.gThreadSync = true;
    textNoSlash<&S::gThreadFile, 256>(t, value);
    com_Log("Using thread file %s", t.switches.gThreadFile.c_str());
}

void failedIds(SwitchTarget &t, std::string_view value) {
    t.switches.gFailedIds = true;
    text<&S::gFailedIdsFile, 256>(t, value);
    // The flag follows the file name: with no name held there is nowhere to store the ids, so it
    // goes off again.
    if (t.switches.gFailedIdsFile.empty())
        t.switches.gFailedIds = false;
    else
        com_Log("Failed Ids to be stored in %s", t.switches.gFailedIdsFile.c_str());
}

void sleepSwitch(SwitchTarget &t, std::string_view value) {
    number<&S::gSleepMs>(t, value);
    // Negative numbers become 0: "-5" gives 0, "250" stays 250.
    if (t.switches.gSleepMs < 1)
        t.switches.gSleepMs = 0;
}

// ---- Attachments on Drive ----

void detachDefaultSize(GoogleSwitches &s) {
    // Zero counts as no size chosen. A size of 500000 already set by detachSize is kept, while an
    // explicit 0 is replaced by 2000000.
    if (s.gDetachSize == 0)
        s.gDetachSize = kDetachSizeDefault;
}

void detachSize(SwitchTarget &t, std::string_view value) {
    t.switches.gDetach = true;
    // Unlike the other detach handlers, this one does not fill in the default: a missing value
    // keeps the size held, and anything below 1 becomes 0.
    number<&S::gDetachSize>(t, value);
    if (t.switches.gDetachSize < 1)
        t.switches.gDetachSize = 0;
}

// /DETACH reads the next parameter whatever it is; only "remotedrive"
// turns Drive uploads on.
void detachSwitch(SwitchTarget &t, std::string_view value) {
    if (equalsNoCase(value, "remotedrive"))
        t.switches.gDetach = true;
    // The default size is filled in even when the value is not "remotedrive" and the flag stays as
    // it was.
    detachDefaultSize(t.switches);
}

void detachRemote(SwitchTarget &t, std::string_view) {
    t.switches.gDetach = true;
    detachDefaultSize(t.switches);
}

void attachFolderName(SwitchTarget &t, std::string_view value) {
    text<&S::gAttachFolderName, 256>(t, value);
    // The name "root" in any case is stored as an empty name.
    if (equalsNoCase(t.switches.gAttachFolderName, "root"))
        t.switches.gAttachFolderName.clear();
}

// Up to four export formats separated by "/", "," or ";".
void exportFormats(SwitchTarget &t, std::string_view value) {
    // Position decides the format: the first item is for documents, then sheets, slides and
    // drawings.
    std::string S::*const kFormats[kListItems] = {&S::gExportDoc, &S::gExportSheet, &S::gExportSlides,
                                                  &S::gExportDrawing};
    std::vector<std::string_view> items;
    std::size_t at = 0;
    while (at < value.size() && items.size() < kListItems) {
        // Without a further separator the item runs to the end of the value. Empty items are
        // skipped and hold no place: "docx/xlsx,,pdf" gives three items, so "pdf" becomes the
        // slides format. Items after the fourth are ignored.
        const std::size_t end = std::min(value.find_first_of("/,;", at), value.size());
        if (end > at)
            items.push_back(value.substr(at, end - at));
        at = end + 1;
    }
    // All items are checked before one is stored, so a single overlong item refuses the whole
    // list.
    for (std::string_view item : items)
        if (!fits(t, item, 256))
            return;
    // A shorter list leaves the remaining formats unchanged.
    for (std::size_t i = 0; i < items.size(); ++i)
        t.switches.*kFormats[i] = items[i];
}

void attachDir(SwitchTarget &t, std::string_view value) {
    if (value.empty() || !fits(t, value, 256))
        return;
    std::string folder(value);
    if (folder.back() != '/')
        folder += '/';
    // The added slash can break the limit: a value of 255 characters without one passes the first
    // check, grows to 256 and is refused here.
    if (fits(t, folder, 256))
        t.switches.gAttachDir = folder;
}

// ---- Calendar ----

void calendarName(SwitchTarget &t, std::string_view value) {
    if (value.empty() || !fits(t, value, 256))
        return;
    t.switches.gCalendarName = value;
    t.switches.gCalendarFolderName = value;
}

void calendarResource(SwitchTarget &t, std::string_view value) {
    // The resource flag does not depend on an email address; without one the log line shows what
    // the member already held.
    t.switches.gCalResource = true;
    textNoSlash<&S::gCalResourceEmail, 256>(t, value);
    com_Log("Calendar resource email: %s", t.switches.gCalResourceEmail.c_str());
}

void invitationsExternalOnly(SwitchTarget &t, std::string_view) {
    t.switches.gSendInvitations = true;
    t.switches.gExternalOnly = true;
}

using Row = SwitchRow<SwitchTarget>;

// Each row ties a switch to its handler, and the template arguments name the member it changes.
// Widths include the NUL, so 512 admits 511 characters. Several switches may share a handler, as
// /DETACHREMOTE and /DETACHDYNAMIC do.
constexpr Row kSwitchTable[] = {
    // Sign-in, proxy and logon.
    {"/XOAUTH", pair<&S::gConsumerKey, &S::gConsumerSecret, 256>},
    {"/XOAUTH2", pair<&S::gConsumerKey2, &S::gConsumerSecret2, 256>},
    {"/XOAUTHSA", serviceAccount},
    {"/XOAUTHSA2", serviceAccountWriter},
    {"/GOOGLELOGIN", googleLogin},
    {"/PROXY", proxySwitch},
    {"/HPW", flag<&S::gHidePassword>},
    {"/D350", flag<&S::gSkipProfileCheck>},
    {"/UNDO", flag<&S::gUndo>},
    {"/DELETEMSG", flag<&S::gDeleteMigrated>},
    // Diagnostics.
    {"/DEBUG", flag<&S::gDebug>},
    {"/CURLDEBUG", flag<&S::gCurlDebug>},
    {"/MAILDEBUG", flag<&S::gMailDebug>},
    {"/CALDEBUG", flag<&S::gCalDebug>},
    {"/CONDEBUG", flag<&S::gConDebug>},
    {"/DATADEBUG", dataDebug},
    {"/LSUB", flag<&S::gLogSubjects>},
    {"/LOGUUID", flag<&S::gLogUuid>},
    // Vault export.
    {"/D244", vault},
    {"/D244B", textNoSlash<&S::gVaultQuery, 1024>},
    {"/D244C", vaultScope},
    {"/D244D", numberNoSlash<&S::gD244D>},
    // Folder lists and the read root.
    {"/SHOWVIEWS", flag<&S::gShowViews>},
    {"/NOINVENTORY", flag<&S::gNoInventory>},
    {"/GN", text<&S::gRootFolderId, 512>},
    {"/D319", flag<&S::gIncludeShared>},
    // Gmail reader and mail rules.
    {"/MSGDATE", text<&S::gMsgDate, 512>},
    {"/D243", flag<&S::gSkipInboxLabeled>},
    {"/D280", historyFile},
    {"/D328", flag<&S::gRetryFailed>},
    {"/D336", flag<&S::gDeleteEmptyFolder>},
    {"/D355", flag<&S::gD355, false>},
    {"/MAILRULES", flag<&S::gMailRules>},
    // Gmail writer.
    {"/D256", groupAddress},
    {"/D320", threadFile},
    {"/D327", failedIds},
    {"/D344", flag<&S::gD344>},
    {"/SLEEP", sleepSwitch},
    {"/DEDUP", flag<&S::gDedup>},
    // Attachments on Drive.
    {"/D302", detachSize},
    {"/DETACH", detachSwitch},
    {"/DETACHREMOTE", detachRemote},
    {"/DETACHDYNAMIC", detachRemote},
    {"/D302B", attachFolderName},
    {"/D319B", flag<&S::gShareFiles>},
    {"/D319C", flag<&S::gShareNotify>},
    // Drive source.
    {"/D319D", exportFormats},
    {"/D319F", text<&S::gD319F, 256>},
    // Message composer and parser.
    {"/D184", flag<&S::gD184, false>},
    {"/D81", flag<&S::gD81>},
    {"/D253", flag<&S::gMetaCharset, false>},
    {"/ATTACHDIR", attachDir},
    // Contacts, tasks and calendar readers.
    {"/MAXATTACHSIZE", number<&S::gMaxAttachSize>},
    // Calendar reader.
    {"/D179", flag<&S::gForceExpansion>},
    {"/ICALUID", text<&S::gICalUid, 256>},
    {"/D330", flag<&S::gD330>},
    {"/D247", flag<&S::gD247>},
    {"/D247B", flag<&S::gD247B>},
    {"/D247C", flag<&S::gD247C>},
    {"/D272", flag<&S::gD272>},
    // Calendar writer.
    {"/CAF", calendarName},
    {"/CAF-T", calendarName},
    {"/D283", flag<&S::gD283>},
    {"/D287", calendarResource},
    {"/D207", flag<&S::gSendInvitations>},
    {"/D207B", invitationsExternalOnly},
    {"/D347B", flag<&S::gNoInvitesForPast>},
    {"/D296", flag<&S::gSkipRecurringNotOrganizer>},
    {"/D292", flag<&S::gEventAttachments, false>},
    {"/D338", flag<&S::gWriteBreakouts, false>},
    {"/D308", flag<&S::gD308>},
    {"/D346", flag<&S::gD346>},
    {"/D345", text<&S::gD345, 512>},
    {"/D356", flag<&S::gD356>},
};

} // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const connector::SwitchRow<SwitchTarget>> switchTable() { return kSwitchTable; }

GoogleSwitches defaultSwitches() {
    GoogleSwitches switches;
    // This supplies only the name. Authenticate uses a service account when gUseServiceAccount is
    // set, which the /XOAUTHSA handler does.
    switches.gServiceAccount = platform::settings().get("GoogleServiceAccount", "");
    return switches;
}

// The handlers change the caller's object in place, so whatever the tokens do not touch keeps its
// earlier value, such as one from defaultSwitches.
void ReadSwitches(GoogleSwitches &switches, const std::vector<std::string> &tokens) {
    SwitchTarget target{switches, {}};
    connector::applySwitchTable<SwitchTarget>(kSwitchTable, target, tokens);
}

void ReadSwitches(GoogleSwitches &switches) { ReadSwitches(switches, connector::jobParameterTokens()); }

void ScrambleProxyText(int mode, std::string &text) {
    // Text without the "~" mark, or a mode other than 2, is left exactly as it came.
    if (mode != 2 || text.empty() || text.front() != '~')
        return;
    text = connector::UnscrambleHex(text);
    // A std::string can hold NULs, so the text is cut at the first one. If that is the first
    // character the result is empty, and proxySwitch turns to the computer's proxy.
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
}

} // namespace qp::google
