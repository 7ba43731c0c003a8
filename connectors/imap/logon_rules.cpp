// The real logon's rules of tags, target side and date range.
#include "connectors/imap/logon_rules.h"

#include <cstdio>

#include "platform/filetime.h"
#include "qp/com_checks.h"
#include "qp/com_log.h"
#include "qp/com_time.h"

namespace qp::imap {

namespace {

// Whether a text taken from the logon fields fits its setting; logs the
// refusal (never the text: it may be a secret).
bool fitsSetting(const char *what, const std::string &text) {
    // Strictly less, so that one place is left over: the longest text taken has kTextSize - 1
    // characters, the number the log line names.
    if (text.size() < kTextSize)
        return true;
    com_Log("QP Error: the %s given at logon is %d characters long, longer than the %d it may hold; it was not taken",
            what, static_cast<int>(text.size()), static_cast<int>(kTextSize - 1));
    return false;
}

void replaceWhenGiven(std::string &setting, const std::string &targetValue) {
    // An empty value means that none was given for the target, and the general setting stays.
    if (!targetValue.empty())
        setting = targetValue;
}

// "%02d-%s-%d" of a date, or "" for no usable date.
std::string searchDate(const FILETIME &date) {
    // Fixed English names, since IMAP search dates require them whatever the machine's language.
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME day{};
    // The month is checked before it is used as an index into kMonths.
    if (com_DateIsNull(&date) || !platform::fileTimeToSystemTime(date, &day) || day.wMonth < 1 || day.wMonth > 12)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%s-%d", day.wDay, kMonths[day.wMonth - 1], day.wYear);
    return text;
}

} // namespace

void applyTagRules(ImapSettings &settings, const std::string &tag, const std::string &password,
                   const std::string &misc) {
    if (tag == "IMAP9")
        settings.gIceWarp = true;
    if (tag == "SCLX")
        settings.gScalix = true;
    if (tag == "COMG" || tag == "GWIMP")
        settings.gCommuniGate = true;
    // A value already given by switch wins over the logon fields. Key "abc" and secret "xyz"
    // become "abc|xyz", and the joined text must fit.
    if (tag == "GAPPS" && settings.gXOAuth.empty()) {
        const std::string consumer = password + "|" + misc;
        if (fitsSetting("OAuth consumer key and secret", consumer))
            settings.gXOAuth = consumer;
    }
    // The two fields are taken independently; an empty or overlong one leaves its setting as it
    // was.
    if (tag == "GIMAPSA") {
        if (!password.empty() && fitsSetting("service account", password))
            settings.gServiceAccount = password;
        if (!misc.empty() && fitsSetting("key file", misc))
            settings.gKeyFile = misc;
    }
    // Assigned without a condition, so an empty password empties the key.
    if (tag == "GIMAP")
        settings.gGoogleRefreshKey = password;
}

void applyTargetSideValues(ImapSettings &s) {
    s.gLocalDebug = false;
    replaceWhenGiven(s.gProxyUser, s.gProxyUser2);
    replaceWhenGiven(s.gProxyPassword, s.gProxyPassword2);
    replaceWhenGiven(s.gAdminUser, s.gAdminUser2);
    replaceWhenGiven(s.gAdminPassword, s.gAdminPassword2);
    replaceWhenGiven(s.gXOAuth, s.gXOAuth2);
    replaceWhenGiven(s.gServiceAccount, s.gServiceAccount2);
    replaceWhenGiven(s.gKeyFile, s.gKeyFile2);
    if (s.gAuthExternal2)
        s.gAuthExternal = true;
    // Comes after the copying above, so that it also clears a proxy or admin user just taken from
    // the target's values.
    if (s.gTrustedApp2) {
        s.gTrustedApp = true;
        s.gProxyUser.clear();
        s.gAdminUser.clear();
        s.gAuthExternal = false;
        s.gAuthPlain = false;
    }
    if (s.gUseEwso2) {
        // Cleared first so that values of the two sides never mix: if only gTenant2 is given, the
        // app id and secret end up empty.
        s.gTenant.clear();
        s.gAppId.clear();
        s.gAppSecret.clear();
        replaceWhenGiven(s.gTenant, s.gTenant2);
        replaceWhenGiven(s.gAppId, s.gAppId2);
        replaceWhenGiven(s.gAppSecret, s.gAppSecret2);
    }
}

void applyDateRangeSearch(ImapSettings &settings) {
    // A search given by switch wins over the date range. This also makes a repeated logon keep the
    // search built the first time.
    if (settings.gMsgDate.empty() || !settings.gImapSearch.empty())
        return;
    FILETIME start{}, end{};
    (void)com_GetDateRange(0, &start, &end);
    const std::string since = searchDate(start), before = searchDate(end);
    // Both ends are needed; with only one usable date no search is set.
    if (since.empty() || before.empty())
        return;
    // For January 2024 this could read "SINCE 01-Jan-2024 BEFORE 01-Feb-2024"; IMAP counts the
    // first day in and the last day out.
    settings.gImapSearch = "SINCE " + since + " BEFORE " + before;
    com_Log("IMAPSEARCH set to %s", settings.gImapSearch.c_str());
}

} // namespace qp::imap
