// The IMAP connector's switch table.
#include "connectors/imap/switches.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/ascii.h"
#include "base/switch_token.h"
#include "connectors/kit/switch_table.h"
#include "qp/com_job.h"
#include "qp/com_log.h"

namespace qp::imap {

namespace {

using Value = std::optional<std::string_view>;
using connector::splitAt;

// The copy gives atoi the NUL that a string_view lacks. Leading digits count and other text reads
// as 0: "12x" gives 12, "abc" gives 0.
int numberOf(std::string_view value) { return std::atoi(std::string(value).c_str()); }

// Whether `text` fits a field of `size` bytes (its NUL included); logs the
// refusal when it does not. The value itself is never logged: it may be a
// password.
bool fits(std::string_view name, std::string_view text, std::size_t size) {
    // Strictly less, because one byte belongs to the NUL: a field of 10 bytes takes 9 characters.
    if (text.size() < size)
        return true;
    // The name is printed with an explicit length because a string_view need not end in a NUL. The
    // limit shown is size - 1, the longest text accepted.
    com_Log("QP Error: the value given with %.*s is %d characters long, longer than the %d it may hold; it was "
            "not taken",
            static_cast<int>(name.size()), name.data(), static_cast<int>(text.size()), static_cast<int>(size - 1));
    return false;
}

// The text of a value: an empty one when none was taken.
std::string_view textOf(Value value) { return value ? *value : std::string_view(); }

// The setting is a template argument, so each instantiation is a plain function that fits a table
// row and needs no data of its own.
template <bool ImapSettings::*Flag, bool On = true>
void flag(SwitchTarget &t, std::string_view, Value) {
    t.settings.*Flag = On;
}

// The toolkit's counterpart of flag. On = false makes a switch that turns a setting off, as /D253
// does with HtmlMetaCharset.
template <bool toolkit::ToolkitSettings::*Flag, bool On = true>
void toolkitFlag(SwitchTarget &t, std::string_view, Value) {
    t.toolkit.*Flag = On;
}

// A number setting: atoi of the value when one was taken.
template <auto Member>
void number(SwitchTarget &t, std::string_view, Value value) {
    // Without a value the setting keeps what it had. A value that is not a number still counts as
    // taken and stores 0.
    if (value)
        t.settings.*Member = numberOf(*value);
}

// A text setting of `Size` bytes, when a value was taken and fits.
template <std::string ImapSettings::*Member, std::size_t Size = kTextSize>
void text(SwitchTarget &t, std::string_view name, Value value) {
    // A value that is too long leaves the earlier setting in place; it is never cut to fit.
    if (value && fits(name, *value, Size))
        t.settings.*Member = *value;
}

// A path setting made absolute with the engine's system folder.
template <std::string ImapSettings::*Member>
void systemPath(SwitchTarget &t, std::string_view name, Value value) {
    // This first check is on the path as given; the finished path is checked again below.
    if (!value || !fits(name, *value, kTextSize))
        return;
    // com_AddSystemDir works on a character buffer in place, so the value is copied into one,
    // bounded and NUL-terminated, instead of being passed as a view.
    char path[1024] = "";
    std::snprintf(path, sizeof path, "%.*s", static_cast<int>(value->size()), value->data());
    (void)com_AddSystemDir(path);
    // The system folder may have made the path longer, so it has to fit once more before it is
    // stored.
    if (fits(name, path, kTextSize))
        t.settings.*Member = path;
}

// A user and a password that may be scrambled, each fitting its field.
struct Credential {
    std::string user, password;
    // Stays false until both parts have passed their length checks; callers store nothing while it
    // is false.
    bool ok = false;
};
// Splits the value into user and password, with `fallback` as the other separator that splitAt is
// given. A value without a second part yields an empty password text to unscramble.
Credential credentialOf(std::string_view name, Value value, char fallback = '|') {
    Credential c;
    auto [user, password] = splitAt(textOf(value), '|', fallback);
    c.user = user;
    c.password = UnscrambleHex(password.value_or(""));
    // The password is measured after unscrambling, since that form is the one stored. A refused
    // user ends the test, so only one refusal is logged.
    c.ok = fits(name, c.user, kTextSize) && fits(name, c.password, kTextSize);
    return c;
}

// A folder path with "/" at its end (one added where it lacks it), when a
// value was taken and the path fits; false when nothing was set.
bool takeFolder(std::string_view name, Value value, std::string &folder) {
    // No value leaves the folder as it was, which differs from an empty value: that one is stored
    // as an empty path without a slash.
    if (!value)
        return false;
    std::string path(*value);
    if (!path.empty() && path.back() != '/')
        path += '/';
    // Checked after the slash is added, so the added character counts towards the limit.
    if (!fits(name, path, kTextSize))
        return false;
    folder = path;
    return true;
}

// ---- Connection and transport ----

void sslSwitch(SwitchTarget &t, std::string_view, Value value) {
    // The switch alone turns SSL on; the value only selects the version.
    t.settings.gSSL = 1;
    if (value) {
        int version = numberOf(*value);
        // Versions 0 to 3 are kept and anything else becomes 0: "3" gives 3, while "7" and "-1"
        // give 0.
        t.settings.gSslVersion = version >= 0 && version <= 3 ? version : 0;
    }
}

void imapSslVersion(SwitchTarget &t, std::string_view, Value value) {
    // Ordered by version number starting at 1, so version 6 logs entry 5, "forcing TLS version
    // 1.2". The upper bound tested below must match the length of this list.
    static const char *const kForcing[] = {
        "Forcing TLS version 1",   "Forcing SSL version 2",   "forcing SSL version 3",  "forcing TLS version 1.0",
        "forcing TLS version 1.1", "forcing TLS version 1.2", "forcing TLS version 1.3"};
    // Without a value the version already set is used, so it goes through the same range check and
    // is logged.
    int version = value ? numberOf(*value) : t.settings.gCurlSslVersion;
    // Out of range resets the version to 0 and returns before the list is indexed.
    if (version < 1 || version > 7) {
        t.settings.gCurlSslVersion = 0;
        return;
    }
    t.settings.gCurlSslVersion = version;
    com_Log("%s", kForcing[version - 1]);
}

void timeoutSwitch(SwitchTarget &t, std::string_view, Value value) {
    if (value)
        t.settings.gTimeoutSeconds = numberOf(*value);
    // Runs with or without a value, so a timeout that is unset, zero, negative or not a number
    // ends up as 60 seconds.
    if (t.settings.gTimeoutSeconds < 1)
        t.settings.gTimeoutSeconds = 60;
    com_Log("IMAP timeout seconds=%d", t.settings.gTimeoutSeconds);
}

// Reconnection is allowed even when no number follows; the limit on reconnections then keeps its
// earlier value.
void reconnectSwitch(SwitchTarget &t, std::string_view, Value value) {
    t.settings.gAllowReconnect = true;
    if (value)
        t.settings.gMaxReconnects = numberOf(*value);
}

void maxImapBytes(SwitchTarget &t, std::string_view, Value value) {
    // A renewal by bytes logs out and in again, so the byte limit brings reconnection with it.
    t.settings.gAllowReconnect = true;
    // The value is in units of 1024 bytes. It is widened before the multiplication, because
    // 3000000 * 1024 = 3072000000 would overflow a 32-bit int. A value of 0 leaves
    // SessionRenewalDue's byte test off.
    if (value)
        t.settings.gMaxIMAPBytes = static_cast<std::int64_t>(numberOf(*value)) * 1024;
}

void maxImapSession(SwitchTarget &t, std::string_view, Value value) {
    if (value)
        t.settings.gRenewSeconds = numberOf(*value);
    // SessionRenewalDue adds this span to the current time, so a span of 0 would make a renewal
    // due at every call. Anything below 1 becomes 3000 seconds, which is 50 minutes.
    if (t.settings.gRenewSeconds < 1)
        t.settings.gRenewSeconds = 3000;
    t.settings.gRenewByTime = true;
    // The renewal logs out and in again: without reconnection it would log
    // out for good and every later folder would fail.
    t.settings.gAllowReconnect = true;
    com_Log("Reconnect timeout seconds=%d", t.settings.gRenewSeconds);
}

void tcpDump(SwitchTarget &t, std::string_view name, Value value) {
    t.settings.gTcpDump = true;
    // The words "not applicable" stand for no path: logging is still turned on, but the path
    // already set is kept.
    if (value && !equalsNoCase(*value, "not applicable") && fits(name, *value, kTextSize))
        t.settings.gTcpDumpPath = *value;
    (void)std::remove(t.settings.gTcpDumpPath.c_str());
    com_Log("TCP logging to %s", t.settings.gTcpDumpPath.c_str());
}

// ---- Authentication ----

// The user and password of the value, each into its setting when both
// fit; false when nothing was set.
template <std::string ImapSettings::*User, std::string ImapSettings::*Password, char Alternative = '|'>
bool takeCredential(SwitchTarget &t, std::string_view name, Value value) {
    // Both parts are checked before either is stored, so a refused password never leaves a new
    // user paired with an old password.
    Credential c = credentialOf(name, value, Alternative);
    if (!c.ok)
        return false;
    t.settings.*User = c.user;
    t.settings.*Password = c.password;
    return true;
}

// Stores the pair and sets no flag, unlike adminAuth.
template <std::string ImapSettings::*User, std::string ImapSettings::*Password>
void proxyAuth(SwitchTarget &t, std::string_view name, Value value) {
    (void)takeCredential<User, Password>(t, name, value);
}

template <std::string ImapSettings::*User, std::string ImapSettings::*Password, bool ImapSettings::*On,
          char Alternative>
void adminAuth(SwitchTarget &t, std::string_view name, Value value) {
    // The method is turned on only when the stored user is not empty. The plain and the "2" form
    // of a switch fill different credentials but set the same flag, and neither clears it.
    if (takeCredential<User, Password, Alternative>(t, name, value) && !(t.settings.*User).empty())
        t.settings.*On = true;
}

// The account is written whenever the lengths fit, but the key file only when the value has a
// second part; a value with the account alone keeps the key file already set.
template <std::string ImapSettings::*Account, std::string ImapSettings::*KeyFile>
void serviceAccount(SwitchTarget &t, std::string_view name, Value value) {
    auto [account, keyFile] = splitAt(textOf(value), '|', '|');
    if (!fits(name, account, kTextSize) || !fits(name, keyFile.value_or(""), kTextSize))
        return;
    t.settings.*Account = account;
    if (keyFile)
        t.settings.*KeyFile = *keyFile;
}

// Reads up to three parts by splitting twice: "tenant/app/secret" gives the tenant and a rest, and
// the rest gives the application id and the secret. Parts missing at the end keep their earlier
// settings.
template <std::string ImapSettings::*Tenant, std::string ImapSettings::*AppId, std::string ImapSettings::*AppSecret>
void appOnly(SwitchTarget &t, std::string_view name, Value value) {
    if (!value)
        return;
    auto [tenant, rest] = splitAt(*value, '/', '|');
    std::pair<std::string, std::optional<std::string>> app;
    if (rest)
        app = splitAt(*rest, '/', '|');
    // All three parts are checked before the first is stored, so the settings never mix an
    // accepted tenant with a refused secret.
    if (!fits(name, tenant, kTextSize) || !fits(name, app.first, kTextSize) ||
        !fits(name, app.second.value_or(""), kTextSize))
        return;
    t.settings.*Tenant = tenant;
    if (rest)
        t.settings.*AppId = app.first;
    if (app.second)
        t.settings.*AppSecret = *app.second;
}

void appOnlyTarget(SwitchTarget &t, std::string_view name, Value value) {
    // Set before the value is read, so it holds even when no value follows or a part is too long.
    t.settings.gUseEwso2 = true;
    appOnly<&ImapSettings::gTenant2, &ImapSettings::gAppId2, &ImapSettings::gAppSecret2>(t, name, value);
}

void appKeyPath(SwitchTarget &t, std::string_view name, Value value) {
    if (value && fits(name, *value, kTextSize)) {
        t.settings.gAppKeyPath = *value;
        com_Log("Alternate trusted mode file: %s", t.settings.gAppKeyPath.c_str());
    }
}

// ---- Folders and listing ----

void listDir(SwitchTarget &t, std::string_view name, Value value) {
    (void)takeFolder(name, value, t.settings.gListDir);
}

// ---- Reader ----

void subjectFilter(SwitchTarget &t, std::string_view name, Value value) {
    // Logged only when the filter was really taken; a refused one leaves the log entry written by
    // fits instead.
    if (value && fits(name, *value, kTextSize)) {
        t.settings.gSubjectFilter = *value;
        com_Log("Custom subject filter: %s", t.settings.gSubjectFilter.c_str());
    }
}

void failedIds(SwitchTarget &t, std::string_view name, Value value) {
    // A missing or refused path leaves the feature off, so gFailedIds is not turned on here
    // without a path to go with it.
    if (!value || !fits(name, *value, kTextSize))
        return;
    t.settings.gFailedIds = true;
    // The failed-items file logs where it keeps the list when the logon
    // starts it.
    t.settings.gFailedIdsPath = *value;
}

void maxAttachSize(SwitchTarget &t, std::string_view, Value value) {
    // Read with atoll instead of numberOf, so that sizes beyond the range of an int can be given.
    if (value)
        t.settings.maxAttachSize = std::atoll(std::string(*value).c_str());
}

// ---- Writer ----

void sleepSwitch(SwitchTarget &t, std::string_view, Value value) {
    if (value)
        t.settings.sleepMilliseconds = numberOf(*value);
    // Also applied when no value was given. Negative numbers and text that is not a number become
    // 0.
    if (t.settings.sleepMilliseconds < 1)
        t.settings.sleepMilliseconds = 0;
}

// ---- The toolkit's settings ----

template <int Mode>
void rawMessageCopy(SwitchTarget &t, std::string_view, Value) {
    // /D81 stores 1 and /D81B stores 2 in the same setting, so the later of the two on the command
    // line decides.
    t.toolkit.RawMessageCopy = Mode;
}

void defaultCharset(SwitchTarget &t, std::string_view name, Value value) {
    if (value && fits(name, *value, kTextSize))
        t.toolkit.DefaultCharset = *value;
}

void attachmentFolder(SwitchTarget &t, std::string_view name, Value value) {
    (void)takeFolder(name, value, t.toolkit.AttachmentFolder);
}

// Turns on debugging for the connector and the toolkit together, since each reads its own flag.
void debugSwitch(SwitchTarget &t, std::string_view, Value) {
    t.settings.gDebug = true;
    t.toolkit.ToolkitDebug = true;
}

using S = ImapSettings;
using K = toolkit::ToolkitSettings;
// None never looks at the next token, Any takes whatever non-empty token follows, and NotSwitch
// takes it only when isSwitchToken does not recognise it as a switch.
constexpr SwitchValueRule None = SwitchValueRule::None;
constexpr SwitchValueRule Any = SwitchValueRule::Any;
constexpr SwitchValueRule NotSwitch = SwitchValueRule::NotSwitch;

// One row per switch: its exact name, its rule for the following token and the function that
// applies it. The first row with an equal name is the one used, so a second row for the same name
// would have no effect. Names are compared whole, so /MAXIMAP and /MAXIMAPSESS do not collide
// whatever their order. Two names, IMAPEWSO and IMAPEWSO2, have no slash.
constexpr SwitchRow kSwitchTable[] = {
    // Connection and transport.
    {"/SSL", Any, sslSwitch},
    {"/IMAPSSLVER", Any, imapSslVersion},
    {"/USECURL", None, flag<&S::gUseCurl>},
    {"/CURLDEBUG", None, flag<&S::gCurlDebug>},
    {"/TO", Any, timeoutSwitch},
    {"/MTO", Any, number<&S::gMaxTimeouts>},
    {"/D197", NotSwitch, reconnectSwitch},
    {"/MAXIMAP", Any, maxImapBytes},
    {"/MAXIMAPSESS", Any, maxImapSession},
    {"/DT", NotSwitch, tcpDump},
    {"/LOTUSLIVE", None, flag<&S::gLotusLiveTarget>},
    // Authentication.
    {"/PROXYAUTH", Any, proxyAuth<&S::gProxyUser, &S::gProxyPassword>},
    {"/PROXYAUTH2", Any, proxyAuth<&S::gProxyUser2, &S::gProxyPassword2>},
    {"/AUTHEXCHANGE", Any, adminAuth<&S::gAdminUser, &S::gAdminPassword, &S::gAuthExchange, '|'>},
    {"/AUTHEXCHANGE2", Any, adminAuth<&S::gAdminUser2, &S::gAdminPassword2, &S::gAuthExchange, '|'>},
    {"/AUTHPLAIN", Any, adminAuth<&S::gAdminUser, &S::gAdminPassword, &S::gAuthPlain, '/'>},
    {"/AUTHPLAIN2", Any, adminAuth<&S::gAdminUser2, &S::gAdminPassword2, &S::gAuthPlain, '/'>},
    {"/AUTHEXTERNAL", None, flag<&S::gAuthExternal>},
    {"/AUTHEXTERNAL2", None, flag<&S::gAuthExternal2>},
    {"/XOAUTH", Any, text<&S::gXOAuth>},
    {"/XOAUTH2", Any, text<&S::gXOAuth2>},
    {"/XOAUTHSA", Any, serviceAccount<&S::gServiceAccount, &S::gKeyFile>},
    {"/XOAUTHSA2", Any, serviceAccount<&S::gServiceAccount2, &S::gKeyFile2>},
    {"/XMASTERAUTH", Any, text<&S::gMasterSecret>},
    {"/MASTERUSER", Any, text<&S::gMasterUser>},
    {"/AUTHEWSO", NotSwitch, appOnly<&S::gTenant, &S::gAppId, &S::gAppSecret>},
    {"IMAPEWSO", NotSwitch, appOnly<&S::gTenant, &S::gAppId, &S::gAppSecret>},
    {"/AUTHEWSO2", NotSwitch, appOnlyTarget},
    {"IMAPEWSO2", NotSwitch, appOnlyTarget},
    {"/TOKEXP", Any, number<&S::gTokenLifetime>},
    {"/GWTRUSTED", None, flag<&S::gTrustedApp>},
    {"/GWTRUSTED2", None, flag<&S::gTrustedApp2>},
    {"/GWAPPKEY", Any, appKeyPath},
    {"/HPW", None, flag<&S::gHidePassword>},
    // Folders and listing.
    {"/GN", Any, text<&S::gGroupName>},
    {"/IMAPLIST", Any, text<&S::gImapList>},
    {"/NAMESPACE", Any, text<&S::gNamespace>},
    {"/LISTDIR", Any, listDir},
    {"/ZFOLDERS", Any, systemPath<&S::gSharedFolderPath>},
    {"/D239", None, flag<&S::d239>},
    {"/D200", None, flag<&S::d200>},
    {"/D151", None, flag<&S::d151>},
    {"/D176", None, flag<&S::d176>},
    {"/D64", Any, text<&S::d64>},
    {"/SHOWVIEWS", None, flag<&S::showViews>},
    {"/D237", None, flag<&S::d237>},
    {"/NOINVENTORY", None, flag<&S::noInventory>},
    {"/D238", None, flag<&S::d238>},
    {"/D321", None, flag<&S::d321>},
    {"/CF", Any, text<&S::gContactsFolder>},
    {"/CAF", Any, text<&S::gCalendarFolder>},
    {"/CAT", Any, text<&S::gTasksFolder>},
    {"/LOCALE", Any, number<&S::gLocale>},
    // Reader.
    {"/IMAPSEARCH", Any, text<&S::gImapSearch, kSearchSize>},
    {"/MSGDATE", Any, text<&S::gMsgDate>},
    {"/CFILTER", NotSwitch, subjectFilter},
    {"/IMAPMSG", Any, number<&S::imapMsg>},
    {"/D114", None, flag<&S::d114>},
    {"/D316", None, flag<&S::d316>},
    {"/D279", None, flag<&S::d279>},
    {"/D243", None, flag<&S::d243>},
    {"/UNDELETE", None, flag<&S::undelete>},
    {"/D137", None, flag<&S::d137>},
    {"/DELETEMSG", None, flag<&S::deleteMsg>},
    {"/UNDO", None, flag<&S::undo>},
    {"/D326", None, flag<&S::d326>},
    {"/D327", Any, failedIds},
    {"/D328", None, flag<&S::d328>},
    {"/D348", None, flag<&S::d348>},
    {"/D352", None, flag<&S::d352>},
    {"/D120", Any, systemPath<&S::gSyncStatePath>},
    {"/D303", NotSwitch, systemPath<&S::gRecoveryPath>},
    {"/MAXATTACHSIZE", Any, maxAttachSize},
    {"/D41", Any, number<&S::d41>},
    {"/SAVEDATA", None, flag<&S::gSaveData>},
    {"/LDEBUG", None, flag<&S::gLocalDebug>},
    {"/LOGUUID", None, flag<&S::logUuid>},
    {"/QPGUI", None, flag<&S::qpGui>},
    {"/DETACHREMOTE", None, flag<&S::detachRemote>},
    // Writer.
    {"/SLEEP", Any, sleepSwitch},
    {"/IC", None, flag<&S::ic>},
    {"/NOFOLDERSPACE", None, flag<&S::noFolderSpace>},
    {"/D61", None, flag<&S::d61>},
    {"/D123", None, flag<&S::d123>},
    {"/D49", Any, number<&S::d49>},
    {"/D168", None, flag<&S::d168>},
    {"/NOMIX", None, flag<&S::noMix>},
    {"/COURIER", None, flag<&S::courier>},
    {"/D42", None, flag<&S::d42>},
    {"/D132", None, flag<&S::d132>},
    {"/D127", None, flag<&S::d127>},
    // The toolkit's settings.
    {"/D169", None, toolkitFlag<&K::TextWithHtml>},
    {"/D167", None, toolkitFlag<&K::HtmlAsBase64>},
    {"/D110", None, toolkitFlag<&K::GroupRecipients>},
    {"/DEDUP", None, toolkitFlag<&K::DigestMessageId>},
    {"/EIH", None, toolkitFlag<&K::KeepHeaderPart>},
    {"/D68", None, toolkitFlag<&K::ReuseHeaderPart>},
    {"/D74", None, toolkitFlag<&K::HeadersOnly>},
    {"/D81", None, rawMessageCopy<1>},
    {"/D81B", None, rawMessageCopy<2>},
    {"/D188", None, toolkitFlag<&K::QpUmlautLatin1>},
    {"/D142", None, toolkitFlag<&K::DropCalendarParts>},
    {"/D229", None, toolkitFlag<&K::SkipSpamMessages>},
    {"/LSUB", None, toolkitFlag<&K::LogSubjects>},
    {"/NHS", None, toolkitFlag<&K::NhsMode>},
    {"/CHARSET", Any, defaultCharset},
    {"/D253", None, toolkitFlag<&K::HtmlMetaCharset, false>},
    {"/D177", None, toolkitFlag<&K::FindUuencodedText>},
    {"/D158", None, toolkitFlag<&K::DropBrokenHtml>},
    {"/UTF8", None, toolkitFlag<&K::SourceIsUtf8>},
    {"/CP850", None, toolkitFlag<&K::IcsInputCp850>},
    {"/ATTACHDIR", Any, attachmentFolder},
    // Diagnostics.
    {"/DEBUG", None, debugSwitch},
    {"/DATADEBUG", None, flag<&S::gDataDebug>},
};

} // namespace

std::span<const SwitchRow> switchTable() { return kSwitchTable; }

// Tokens are applied from left to right, so when a switch is repeated the later value replaces the
// earlier one. Tokens that match no row are passed over silently.
void readSwitches(SwitchTarget target, const std::vector<std::string> &tokens) {
    // The index is not moved past a token taken as a value. With "/SSL /DEBUG", /SSL takes
    // "/DEBUG" as its value, which reads as version 0, and /DEBUG is still applied on the next
    // pass.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        for (const SwitchRow &row : kSwitchTable) {
            // The comparison is exact, including case.
            if (tokens[i] != row.name)
                continue;
            // Starts without a value for each match. When set, it is a view into the token list,
            // so a function that keeps the text has to copy it, as those storing into a
            // std::string do.
            Value value;
            // The bounds test must come before the next token is read. An empty token counts as no
            // value, so the function then sees the same as for a switch at the end of the line.
            if (row.value != SwitchValueRule::None && i + 1 < tokens.size() && !tokens[i + 1].empty() &&
                !(row.value == SwitchValueRule::NotSwitch && isSwitchToken(tokens[i + 1])))
                value = tokens[i + 1];
            row.apply(target, row.name, value);
            // At most one row is applied per token.
            break;
        }
    }
}

} // namespace qp::imap
