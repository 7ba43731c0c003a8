// The connector's switch table.
#include "connectors/amz/switches.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <span>

#include "base/secret_text.h"
#include "base/switch_token.h"
#include "connectors/ews/switches.h"
#include "connectors/kit/scrambled_text.h"
#include "connectors/kit/switch_table.h"
#include "qp/com_log.h"

namespace qp::amz {

namespace {

using connector::splitAt;
using connector::SwitchRow;
using connector::UnscrambleHex;

// Job parameter tokens become values in the connector's state and the toolkit's settings.
// readSwitches binds both to one SwitchTarget and hands it with kSwitches to applySwitchTable, and
// the handlers write through its references; a setting that takes a value stays as it was when the
// value is empty. Steps that depend on two switches or on a final value wait until the table has
// run: the underscores in the root name, the cleared proxy and the debug lines. The seen flags
// serve those debug lines.
struct SwitchTarget {
    AmzState &state;
    toolkit::ToolkitSettings &toolkit;
    std::string_view switchName;
    bool sourceRoleSeen = false, targetRoleSeen = false;
    bool sourceDelegateSeen = false, targetDelegateSeen = false;
};

// The view need not end in a null, so atoi works on a copy. Text without a leading number gives 0
// and trailing text is dropped: "12abc" is 12, "abc" is 0.
int numberOf(std::string_view value) { return std::atoi(std::string(value).c_str()); }

// The member is a template argument, so one body serves the plain on switches. It can turn a
// setting on but not off, and naming a switch twice changes nothing.
template <bool AmzSettings::*Flag>
void flag(SwitchTarget &t, std::string_view) {
    t.state.settings.*Flag = true;
}

template <bool AmzSwitches::*Flag>
void transportFlag(SwitchTarget &t, std::string_view) {
    t.state.switches.*Flag = true;
}

template <bool toolkit::ToolkitSettings::*Flag, bool On>
void toolkitFlag(SwitchTarget &t, std::string_view) {
    t.toolkit.*Flag = On;
}

// A folder value typed with "/": stored as a "^" path.
template <std::string AmzSettings::*Member>
void folder(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.settings.*Member = ews::ConvertFolderPath(value);
}

// One switch sets two places: the connector's own flag and the toolkit setting that goes with it.
// The handlers down to dropCalendarParts have the same shape, so a change to one half needs a look
// at the other.
void rawCopy(SwitchTarget &t, std::string_view) {
    t.state.settings.d81 = true;
    t.toolkit.RawMessageCopy = 2;
}

void keepHeaders(SwitchTarget &t, std::string_view) {
    t.state.settings.eih = true;
    t.toolkit.KeepHeaderPart = true;
}

void reuseHeaders(SwitchTarget &t, std::string_view) {
    t.state.settings.d68 = true;
    t.toolkit.ReuseHeaderPart = true;
}

// The two halves have opposite senses: the connector's flag goes on while the toolkit's
// HtmlMetaCharset goes off.
void noMetaCharset(SwitchTarget &t, std::string_view) {
    t.state.settings.d253 = true;
    t.toolkit.HtmlMetaCharset = false;
}

void dropCalendarParts(SwitchTarget &t, std::string_view) {
    t.state.settings.d142 = true;
    t.toolkit.DropCalendarParts = true;
}

void serverVersionHeader(SwitchTarget &t, std::string_view) { t.state.session.gSendServerVersion = true; }

void publicFolders(SwitchTarget &t, std::string_view) {
    t.state.settings.ewsPub = true;
    t.state.session.gPublicFolders = true;
}

void dataDebug(SwitchTarget &t, std::string_view value) {
    AmzSettings &s = t.state.settings;
    s.mailDebug = s.calDebug = s.conDebug = true;
    // The value is optional here, and the token after /DATADEBUG may be the next switch. In
    // "/DATADEBUG /SLEEP 5" the value is "/SLEEP", so the three debug flags go on and gDebugName
    // stays as it was.
    if (!value.empty() && !isSwitchToken(value))
        s.gDebugName = value;
}

void sleepValue(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.settings.sleepMilliseconds = std::max(0, numberOf(value));
}

// "retries:wait:item retries"; a field that is not there stays.
void postTimes(SwitchTarget &t, std::string_view value) {
    if (value.empty())
        return;
    // "5:10:2" splits into "5" and "10:2", then into "10" and "2": post retries 5, wait 10, item
    // retries 2. "5" alone stops after the first field and leaves the other two settings. A field
    // that is there but empty counts as 0, so "5::2" sets the wait to 0.
    auto [first, rest] = splitAt(value, ':', ':');
    t.state.transport.gPostRetries = numberOf(first);
    if (!rest)
        return;
    auto [second, third] = splitAt(*rest, ':', ':');
    t.state.transport.gPostWait = numberOf(second);
    if (third)
        t.state.settings.gGetItemRetries = numberOf(*third);
}

void createRetries(SwitchTarget &t, std::string_view value) {
    if (value.empty())
        return;
    const int count = numberOf(value);
    // A negative count falls back to 3, while 0 is kept as it is; text without a number also ends
    // as 0.
    t.state.settings.createRetries = count < 0 ? 3 : count;
}

template <int AmzSettings::*Member>
void number(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.settings.*Member = numberOf(value);
}

// A bundle holds at least one item: "0", "-4" and "abc" become 1.
void itemsPerBundle(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.settings.itemsPerBundle = std::max(1, numberOf(value));
}

void dstOffset(SwitchTarget &t, std::string_view value) {
    if (value.empty())
        return;
    t.state.settings.gDstOffset = numberOf(value);
    // The flag tells an offset of 0 that was given from no offset at all.
    t.state.settings.dstOffsetGiven = true;
}

void noProxy(SwitchTarget &t, std::string_view) { t.state.settings.noEwsProxy = true; }

void proxy(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.transport.gProxy = UnscrambleHex(value);
}

void cipher(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.transport.gCipherList = value;
}

void sslVersion(SwitchTarget &t, std::string_view value) {
    if (value.empty())
        return;
    static const char *const kForcing[] = {"Forcing TLS version 1", "Forcing TLS version 2", "forcing SSL version 3"};
    const int version = numberOf(value);
    // Values outside 1 to 3 become 0, which logs nothing and keeps the index below in range: "2"
    // picks kForcing[1], "7" ends as 0.
    t.state.transport.gSslVersion = version >= 1 && version <= 3 ? version : 0;
    if (t.state.transport.gSslVersion != 0)
        com_Log("%s", kForcing[t.state.transport.gSslVersion - 1]);
}

void httpAuth(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.settings.gHttpAuth = numberOf(value);
}

void httpAuthTarget(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.settings.gHttpAuthTarget = numberOf(value);
}

// "role|organization|key|secret": each field present replaces its value.
void impersonation(ImpersonationValues &values, std::string_view value) {
    // The order of the pointers is the order of the fields in the value; swapping two would file a
    // key under the wrong setting.
    std::string *fields[] = {&values.roleId, &values.organizationId, &values.accessKey, &values.accessSecret};
    std::optional<std::string> rest = std::string(value);
    // "r1|o1" sets the role and the organization, then the missing tail ends the loop and both key
    // fields keep their values. An empty field still replaces: "r1||k1" clears the organization.
    for (std::string *field : fields) {
        if (!rest)
            break;
        auto [head, tail] = splitAt(*rest, '|', '|');
        *field = head;
        rest = tail;
    }
}

void sourceRole(SwitchTarget &t, std::string_view value) {
    if (value.empty())
        return;
    impersonation(t.state.settings.source, value);
    t.sourceRoleSeen = true;
}

void targetRole(SwitchTarget &t, std::string_view value) {
    if (value.empty())
        return;
    impersonation(t.state.settings.target, value);
    t.targetRoleSeen = true;
}

// "admin|password", else "admin/password"; a "~" password unscrambled.
void delegate(std::string &admin, std::string &password, std::string_view value) {
    // The "|" is tried first, so "adm|p/w" gives the password text "p/w" uncut. With neither
    // separator the whole value is the admin and an empty text goes through UnscrambleHex.
    auto [account, secret] = splitAt(value, '|', '/');
    admin = account;
    password = UnscrambleHex(secret.value_or(""));
}

void sourceDelegate(SwitchTarget &t, std::string_view value) {
    if (value.empty())
        return;
    delegate(t.state.settings.delegateAdmin, t.state.settings.delegatePassword, value);
    t.sourceDelegateSeen = true;
}

void targetDelegate(SwitchTarget &t, std::string_view value) {
    if (value.empty())
        return;
    delegate(t.state.settings.delegateAdmin2, t.state.settings.delegatePassword2, value);
    t.targetDelegateSeen = true;
}

void rootName(SwitchTarget &t, std::string_view value) {
    if (!value.empty())
        t.state.settings.gRootName = value;
}

// A new switch needs a row here and a handler taking the SwitchTarget and the value. The value is
// handed to flag handlers too, which leave that parameter unnamed.
constexpr SwitchRow<SwitchTarget> kSwitches[] = {
    {"/D219", flag<&AmzSettings::d219>},
    {"/D81", rawCopy},
    {"/D68", reuseHeaders},
    {"/LOGUUID", flag<&AmzSettings::logUuid>},
    {"/EIH", keepHeaders},
    {"/D253", noMetaCharset},
    {"/DEBUG", transportFlag<&AmzSwitches::debug>},
    {"/MAILDEBUG", flag<&AmzSettings::mailDebug>},
    {"/CALDEBUG", flag<&AmzSettings::calDebug>},
    {"/CONDEBUG", flag<&AmzSettings::conDebug>},
    {"/D198", flag<&AmzSettings::d198>},
    {"/LSUB", flag<&AmzSettings::logSubjects>},
    {"/CURLDEBUG", transportFlag<&AmzSwitches::curlDebug>},
    {"/XCURLDEBUG", transportFlag<&AmzSwitches::xCurlDebug>},
    {"/EWSARCHS", flag<&AmzSettings::ewsArchS>},
    {"/EWSARCHT", flag<&AmzSettings::ewsArchT>},
    {"/EWSPUB", publicFolders},
    {"/D207", flag<&AmzSettings::d207>},
    {"/D298", flag<&AmzSettings::d298>},
    {"/D211", flag<&AmzSettings::d211>},
    {"/D142", dropCalendarParts},
    {"/D221", flag<&AmzSettings::d221>},
    {"/D234", serverVersionHeader},
    {"/DATADEBUG", dataDebug},
    {"/SLEEP", sleepValue},
    {"/POSTTO", postTimes},
    {"/D261", createRetries},
    {"/MAXATTACHSIZE", number<&AmzSettings::maxAttachSize>},
    {"/D251", itemsPerBundle},
    {"/DSTOFFSET", dstOffset},
    {"/D49", number<&AmzSettings::folderLevelsLeftOut>},
    {"/NOEWSPROXY", noProxy},
    {"/PROXY", proxy},
    {"/CIPHER", cipher},
    {"/SSLVER", sslVersion},
    {"/AUTHHTTP", httpAuth},
    {"/AUTHHTTP2", httpAuthTarget},
    {"/AUTHAMZI", sourceRole},
    {"/AUTHAMZI2", targetRole},
    {"/AUTHAMZD", sourceDelegate},
    {"/AUTHAMZD2", targetDelegate},
    {"/CF", folder<&AmzSettings::gContactsFolder>},
    {"/CAF", folder<&AmzSettings::gCalendarFolder>},
    {"/CAN", folder<&AmzSettings::gNotesFolder>},
    {"/CAT", folder<&AmzSettings::gTasksFolder>},
    {"/GN", rootName},
};

// The secret access key is never shown: "*****" when one is set.
std::string shownSecret(const std::string &secret) { return secret.empty() ? "" : std::string(kSecretMask); }

void logRole(const char *side, const ImpersonationValues &values) {
    com_Log("debug: %s ImpersonationRoldId=%s, OrganizationId=%s, AccessKey=%s, AccessSecret=%s", side,
            values.roleId.c_str(), values.organizationId.c_str(), values.accessKey.c_str(),
            shownSecret(values.accessSecret).c_str());
}

} // namespace

void readSwitches(AmzState &state, toolkit::ToolkitSettings &toolkit, const std::vector<std::string> &tokens) {
    SwitchTarget target{state, toolkit, {}};
    connector::applySwitchTable(std::span<const SwitchRow<SwitchTarget>>(kSwitches), target, tokens);
    AmzSettings &s = state.settings;
    for (char &c : s.gRootName)
        if (c == '_')
            c = ' ';
    // Done after the table so that /NOEWSPROXY wins wherever it stands in the list, even before a
    // /PROXY.
    if (s.noEwsProxy)
        state.transport.gProxy.clear();
    // Tested after the table has run, so /DEBUG may stand anywhere in the token list and still
    // bring out the lines below.
    if (!state.switches.debug)
        return;
    if (target.sourceRoleSeen)
        logRole("Source", s.source);
    if (target.targetRoleSeen)
        logRole("Target", s.target);
    if (target.sourceDelegateSeen)
        com_Log("debug: AuthAMZD (Delegate) found, delegate admin=%s", s.delegateAdmin.c_str());
    if (target.targetDelegateSeen)
        com_Log("debug: AuthAMZD2 (Delegate) found, delegate admin=%s", s.delegateAdmin2.c_str());
}

void ReadSwitches(AmzState &state, toolkit::ToolkitSettings &toolkit) {
    readSwitches(state, toolkit, connector::jobParameterTokens());
}

} // namespace qp::amz
