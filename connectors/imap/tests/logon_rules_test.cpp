// The rules the real logon applies before it connects: the job's tag, the
// target side's own values, and the mail date range as SEARCH criteria.
#include "connectors/imap/logon_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "connectors/imap/switches.h"
#include "qp/com_job.h"
#include "tests/support/engine_job.h"

namespace qp::imap {
namespace {

TEST(TagRules, SetDialectsAndTakeTheLogonFields) {
    struct Case {
        const char *tag;
        const char *password;
        const char *misc;
        // Runs ahead of applyTagRules and puts in the settings what a switch would have left
        // there, because some rules take a logon field only where no such value exists.
        std::function<void(ImapSettings &)> before;
        std::function<void(const ImapSettings &)> check;
    };
    const auto none = [](ImapSettings &) {};
    // For GAPPS the password and misc fields are joined with | into the XOAuth value, unless a
    // switch has already given one.
    const Case cases[] = {
        {"IMAP9", "", "", none, [](const ImapSettings &s) { EXPECT_TRUE(s.gIceWarp); }},
        {"SCLX", "", "", none, [](const ImapSettings &s) { EXPECT_TRUE(s.gScalix); }},
        {"COMG", "", "", none, [](const ImapSettings &s) { EXPECT_TRUE(s.gCommuniGate); }},
        {"GWIMP", "", "", none, [](const ImapSettings &s) { EXPECT_TRUE(s.gCommuniGate); }},
        {"GAPPS", "key", "secret", none, [](const ImapSettings &s) { EXPECT_EQ(s.gXOAuth, "key|secret"); }},
        {"GAPPS", "key", "secret", [](ImapSettings &s) { s.gXOAuth = "given|byswitch"; },
         [](const ImapSettings &s) { EXPECT_EQ(s.gXOAuth, "given|byswitch"); }},
        {"GIMAPSA", "sa@x.example", "/keys/k.json", none,
         [](const ImapSettings &s) {
             // For GIMAPSA the password field carries the account and the misc field the key file.
             EXPECT_EQ(s.gServiceAccount, "sa@x.example");
             EXPECT_EQ(s.gKeyFile, "/keys/k.json");
         }},
        // An empty password keeps the account /XOAUTHSA gave.
        {"GIMAPSA", "", "", [](ImapSettings &s) { s.gServiceAccount = "switch@x.example"; },
         [](const ImapSettings &s) { EXPECT_EQ(s.gServiceAccount, "switch@x.example"); }},
        {"GIMAP", "1//refresh", "", none, [](const ImapSettings &s) { EXPECT_EQ(s.gGoogleRefreshKey, "1//refresh"); }},
        {"IMAP", "pw", "misc", none,
         [](const ImapSettings &s) {
             EXPECT_FALSE(s.gIceWarp || s.gScalix || s.gCommuniGate);
             EXPECT_EQ(s.gXOAuth, "");
             EXPECT_EQ(s.gGoogleRefreshKey, "");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.password);
        ImapSettings settings;
        c.before(settings);
        applyTagRules(settings, c.tag, c.password, c.misc);
        c.check(settings);
    }
}

TEST(TargetSide, OwnValuesReplaceTheSourceSidesWhereGiven) {
    test::EngineJob job;
    ImapSettings s;
    toolkit::ToolkitSettings toolkit;
    // encrypt2 works in place, so the buffer has far more room than the nine characters need. The
    // scrambled text then stands as the /PROXYAUTH2 password, which has to come out plain in
    // gProxyPassword.
    char scrambled[1024] = "target-pw";
    ASSERT_EQ(encrypt2(1, scrambled), 0);
    readSwitches(SwitchTarget{s, toolkit}, {"/PROXYAUTH", "src|srcpw", "/PROXYAUTH2", std::string("tgt|") + scrambled,
                                            "/AUTHPLAIN", "a|b", "/XOAUTHSA", "src@x|srckey", "/XOAUTHSA2", "tgt@x",
                                            "/AUTHEWSO", "t/a/s", "/AUTHEWSO2", "t2", "/AUTHEXTERNAL2", "/LDEBUG"});
    applyTargetSideValues(s);
    EXPECT_EQ(s.gProxyUser, "tgt");
    EXPECT_EQ(s.gProxyPassword, "target-pw");
    EXPECT_EQ(s.gAdminUser, "a"); // no /AUTHPLAIN2: the source side's stays
    EXPECT_EQ(s.gServiceAccount, "tgt@x");
    // /XOAUTHSA2 gave an account without a key, and the two are replaced separately, so the source
    // side's key stays.
    EXPECT_EQ(s.gKeyFile, "srckey");
    // Tenant, application and secret are replaced as a set: t2 alone empties the other two, so a
    // target tenant is not paired with the source side's a and s.
    EXPECT_EQ(s.gTenant, "t2");
    EXPECT_EQ(s.gAppId, "");
    EXPECT_EQ(s.gAppSecret, "");
    EXPECT_TRUE(s.gAuthExternal);
    EXPECT_FALSE(s.gLocalDebug);
}

TEST(TargetSide, TrustedApplicationAloneOnTheTarget) {
    ImapSettings s;
    s.gProxyUser = "p";
    s.gAdminUser = "a";
    // gTrustedApp2 takes over alone: it becomes gTrustedApp, and the proxy user, the admin user
    // and the other two sign-in flags are cleared.
    s.gAuthExternal = s.gAuthPlain = s.gTrustedApp2 = true;
    applyTargetSideValues(s);
    EXPECT_TRUE(s.gTrustedApp);
    EXPECT_EQ(s.gProxyUser, "");
    EXPECT_EQ(s.gAdminUser, "");
    EXPECT_FALSE(s.gAuthExternal);
    EXPECT_FALSE(s.gAuthPlain);
}

TEST(DateRangeSearch, MessageDateRangeBecomesSinceAndBefore) {
    test::EngineJob job("/MSGDATE^3/5/2021-11/20/2022");
    ImapSettings s;
    // The dates are read month first: 3/5/2021 is 5 March and becomes 05-Mar-2021, with the day
    // filled up to two digits and the month in letters.
    s.gMsgDate = "3/5/2021-11/20/2022";
    applyDateRangeSearch(s);
    EXPECT_EQ(s.gImapSearch, "SINCE 05-Mar-2021 BEFORE 20-Nov-2022");
    EXPECT_TRUE(job.logHas("IMAPSEARCH set to SINCE 05-Mar-2021 BEFORE 20-Nov-2022"));

    ImapSettings given;
    given.gMsgDate = "3/5/2021-11/20/2022";
    // A search text given beforehand wins over the date range; the two are not combined.
    given.gImapSearch = "UNSEEN";
    applyDateRangeSearch(given);
    EXPECT_EQ(given.gImapSearch, "UNSEEN");
    ImapSettings noDate;
    applyDateRangeSearch(noDate);
    EXPECT_EQ(noDate.gImapSearch, "");
}

} // namespace
} // namespace qp::imap
