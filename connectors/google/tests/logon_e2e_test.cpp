// The real logon against the fake Google service, the library called
// directly in an engine job under the manual clock: the failures table
// with its results and extended errors, the resource-calendar login, the
// Gmail label list with its counts and hierarchy, the token renewal during
// the label walk, the message date range, and a log that never holds the
// password, the refresh key or a token. No request may be refused by the
// fake's check against Google's discovery documents.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/text_buffer.h"
#include "connectors/google/gmail_labels.h"
#include "connectors/google/tests/logon_fixture.h"

namespace qp::google {
namespace {

using namespace logon_test;

// ---- The failures table ----

struct LogonCase {
    // Also the test's name in the suite, so it must be unique and made of letters and digits. One
    // name is compared in the test body to add checks for that row.
    const char *name;
    const char *script;     // the fake's script.json ("" none)
    const char *parameters; // the job's switches
    const char *tag;        // "" GOOGLE with ann's refresh key
    // "-" stands for a database that is really empty, since "" already means ann.
    const char *database;   // "" ann
    const char *userId;
    const char *password; // "" the tag's default; "bob" bob's refresh key
    // What the second call, with param 1, returns; the probe before it must give LogonContinue in
    // every row.
    int result;
    int extendedCode; // 0: none set
    // Compared when extendedCode is not 0; otherwise its value has no effect.
    int extendedDetail;
    const char *logLine; // a line the log must hold ("" none looked at)
    // True demands that no request reached the fake. False demands nothing, so it does not prove
    // that one was sent.
    bool sendsNothing;
};

// Where the logon fails on an HTTP answer and sets an extended error, the detail is that answer's
// status, such as 403 for the forbidden label list or 200 for the answer that is not JSON. A
// dropped connection has no status and gives 0.
const LogonCase kLogons[] = {
    {"EmptyDatabase", "", "", "", "-", "", "", LogonBadUser, 401, 0, "QP Error: must enter email address", true},
    {"UserIdPlaceholder", "", "", "", "<USERID>x", "", "", LogonBadUser, 401, 0, "QP Error: must enter email address",
     true},
    {"ProfileFailsThreeTimes", R"({"gmail.users.getProfile": [{"status": 401}, {"status": 401}, {"status": 401}]})", "",
     "", "", "", "", LogonNoConnection, 404, 401, "QP Error: cannot access Google API, http response 401", false},
    {"AnotherAccountSignedIn", "", "", "", "", "", "bob", LogonNoConnection, 0, 0,
     "QP Error: you did not sign on to the Google account you want to migrate to/from (signon=bob@example.org, "
     "Database=ann@example.org)",
     false},
    {"SignInRefused", "", "", "", "", "", "1//0unknown-refresh-key", LogonNoConnection, 0, 0,
     "QP Error: the Google sign-in of ann@example.org failed (result 4); no access token", false},
    {"ServiceAccountRefused", "", "", "GAPPSA", "", "svc@project.iam.gserviceaccount.com", "/nonexistent/key.json",
     LogonNoConnection, 406, 1, "QP Error: invalid service account", true},
    // A consumer the fake does not know: its signed user information check is refused.
    {"TwoLeggedRefused", "", "", "GAPPS", "", "consumer-key", "consumer-secret", LogonNoConnection, 407, 401, "",
     false},
    {"LabelListForbidden", R"({"gmail.users.labels.list": [{"status": 403}]})", "", "", "", "", "", LogonNoConnection,
     405, 403,
     "You may need to log off Google and re-login with the correct email address. Use /D241 to force "
     "re-authentication.",
     false},
    {"LabelListNotJson", R"({"gmail.users.labels.list": [{"status": 200, "body": "<html>busy</html>"}]})", "", "", "",
     "", "", LogonNoConnection, 405, 200,
     "QP Error: cannot obtain gmail labels list, http response 200 (the answer is not a label list)", false},
    {"LabelListDropped",
     R"({"gmail.users.labels.list": [{"drop_after": 12}, {"drop_after": 12}, {"drop_after": 12},
                                     {"drop_after": 12}, {"drop_after": 12}]})",
     "", "", "", "", "", LogonNoConnection, 405, 0, "QP Error: cannot obtain gmail labels list, http response 0",
     false},
    {"VaultWithoutLogin", "", "", "GVAULT", "", "", "", LogonBadUser, 0, 0,
     "QP Error: must specify login id for Vault access and use a service account", true},
    {"VaultToAnotherTarget", "", "/D244^vault.admin@example.org", "GVAULT", "", "", "", LogonBadUser, 0, 0,
     "QP Error: when reading from Vault, only outputs supported are MBOX and PST", true},
};

class GoogleLogons : public GoogleLogon, public ::testing::WithParamInterface<LogonCase> {};

// Drives both calls itself instead of using the fixture's logon(), which replaces an empty
// database with ann and so could not express the EmptyDatabase row.
TEST_P(GoogleLogons, GiveTheirResultAndExtendedError) {
    const LogonCase &c = GetParam();
    if (*c.script)
        script(c.script);
    seed(kAnn, "INBOX", 1);
    ASSERT_TRUE(startFake()) << fake_->why();
    LogonArguments arguments;
    arguments.tag = *c.tag ? c.tag : "GOOGLE";
    arguments.database = std::string(c.database) == "-" ? "" : *c.database ? c.database : kAnn;
    arguments.userId = c.userId;
    // The refresh keys come from the running fake, so this has to follow startFake(). Bob's key
    // with ann's database makes the signed-in account differ from the requested one.
    arguments.password = std::string(c.password) == "bob" ? fake_->refreshKey(kBob) : c.password;
    // The other tags keep an empty password, which the Vault rows rely on.
    if (arguments.tag == "GOOGLE" && arguments.password.empty())
        arguments.password = fake_->refreshKey(kAnn);
    // The old job must be gone before the next is built; make_unique alone would construct the new
    // one while the old still lived.
    job_.reset();
    job_ = std::make_unique<qp::test::EngineJob>(c.parameters);
    const std::int64_t before = clockSeconds();
    // The probe differs from the real call in param alone, so it also shows that bad arguments are
    // not reported until the second call.
    LogonArguments probe = arguments;
    probe.param = 0;
    EXPECT_EQ(realLogon(state_, probe), LogonContinue);
    EXPECT_TRUE(fake_->requests().empty()) << "the probe sends nothing";
    arguments.param = 1;
    EXPECT_EQ(realLogon(state_, arguments), c.result);
    const ExtendedError error = extendedError();
    EXPECT_EQ(error.code, c.extendedCode);
    if (c.extendedCode != 0) {
        EXPECT_EQ(error.detail, c.extendedDetail);
    }
    if (*c.logLine) {
        EXPECT_TRUE(logHas(c.logLine)) << logText();
    }
    if (c.sendsNothing) {
        EXPECT_TRUE(fake_->requests().empty());
    }
    if (std::string(c.name) == "ProfileFailsThreeTimes") {
        EXPECT_EQ(requests("gmail.users.getProfile").size(), 3u);
        // Three attempts have two waits between them. The manual clock moves by the waits, so the
        // test measures them exactly.
        EXPECT_EQ(clockSeconds() - before, 2) << "two 1-second waits";
        EXPECT_TRUE(logHas("QP Info: cannot access Google API, error 401, retrying"));
    }
    EXPECT_TRUE(state_.folders.gFolders.empty()) << "no folder half added";
    expectNoRefusal();
}

// Each row runs as its own test under its name, with a fresh fixture, fake and state.
INSTANTIATE_TEST_SUITE_P(Table, GoogleLogons, ::testing::ValuesIn(kLogons),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The label list ----

class GoogleLabels : public GoogleLogon {
public:
    using GoogleLogon::seed;
};

// The account of the golden list: 3 in the inbox (one starred, one
// unread), 1 sent, 7 in Work (5 of them snoozed), 1 in Work/2024, 1 in the
// label "a/b" (no label "a"), and `unlabeled` without a label.
void seedGoldenAccount(GoogleLabels &test, int unlabeled) {
    // The number fixes the message's bytes and file name. Seeding one number in two folders gives
    // one message with two labels, as with 1 in INBOX and STARRED.
    int number = 1;
    for (int i = 0; i < 3; ++i)
        test.seed(kAnn, "INBOX", number++);
    test.seed(kAnn, "STARRED", 1);
    test.seed(kAnn, "UNREAD", 2);
    test.seed(kAnn, "SENT", number++);
    for (int i = 0; i < 2; ++i)
        test.seed(kAnn, "Work", number++);
    // The number moves on after the second call, so messages 7 to 11 each lie in both Work and
    // SNOOZED. With 5 and 6 from the loop above, Work counts 7.
    for (int i = 0; i < 5; ++i) {
        test.seed(kAnn, "Work", number);
        test.seed(kAnn, "SNOOZED", number++);
    }
    test.seed(kAnn, "Work/2024", number++);
    // The escaped slash keeps "a/b" one folder on disk. It is listed as "a/b", while the nested
    // Work/2024 becomes "Work^2024".
    test.seed(kAnn, "a%2Fb", number++);
    for (int i = 0; i < unlabeled; ++i)
        test.seed(kAnn, "", number++);
}

// The whole vector is compared, so the order counts too: letter case is ignored, which puts
// "Snoozed Mail" between SENT and SPAM.
const std::vector<std::string> kGolden = {
    "a/b {QP:1:FCLASS:0}",          "DRAFT {QP:0:FCLASS:0}",
    "INBOX {QP:3:FCLASS:0}",        "SENT {QP:1:FCLASS:0}",
    "Snoozed Mail {QP:5:FCLASS:0}", "SPAM {QP:0:FCLASS:0}",
    "TRASH {QP:0:FCLASS:0}",        "Unlabeled Mail {QP:620:FCLASS:0}",
    "Work {QP:7:FCLASS:0}",         "Work^2024 {QP:1:FCLASS:0}",
};

TEST_F(GoogleLabels, TheGoldenAccountListsItsLabelsWithCounts) {
    seedGoldenAccount(*this, 620);
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon("/DEBUG"), LogonOk) << logText();
    EXPECT_EQ(folderTexts(), kGolden);
    // Two pages of unlabeled messages, the second asked with its page token.
    const auto lists = requests("gmail.users.messages.list");
    // The first query finds the snoozed mail, the other two are the pages of unlabeled mail. The
    // size is asserted first because the lines below index the vector.
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_NE(lists[0].query.find("q=in:snoozed"), std::string::npos) << lists[0].query;
    EXPECT_NE(lists[2].query.find("pageToken="), std::string::npos);
    EXPECT_TRUE(logHas("debug: skipping system folder STARRED"));
    EXPECT_TRUE(logHas("debug: skipping system folder UNREAD"));
    EXPECT_TRUE(logHas("Logged on to Google account Ann <ann@example.org>, user requested email=ann@example.org"));
    EXPECT_TRUE(logHas("G Suite logon, Param=1, Tag=GOOGLE, AdrType=0, CheckValue=0, UserId=/*****, "
                       "Database=ann@example.org"));
    // GetTrueFolder by folder number; outside the list an empty path and 1.
    char path[512] = "x";
    // Folder numbers start at 0, so 9 is the last of the ten entries and 10 is the first one
    // outside.
    EXPECT_EQ(GetTrueFolder(state_.folders, 9, path), 0);
    EXPECT_STREQ(path, "Work^2024");
    // The path still holds "Work^2024" from the call above, so this also proves that a failed
    // lookup clears the buffer.
    EXPECT_EQ(GetTrueFolder(state_.folders, 10, path), 1);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(GetTrueFolder(state_.folders, -1, path), 1);
    // The token check sends the token in its body, never in a URL.
    const auto tokeninfo = requests("oauth2.v1.tokeninfo");
    ASSERT_EQ(tokeninfo.size(), 1u);
    EXPECT_EQ(tokeninfo[0].method, "POST");
    EXPECT_TRUE(logHas("Token issued to " + fake_->setting("GoogleClientId") + ", audience is " +
                       fake_->setting("GoogleClientId")));
    EXPECT_TRUE(logHas("Authorized scope: https://mail.google.com/"));
    // Goes through the requests of the whole logon, not just the token check.
    for (const auto &request : fake_->requests())
        EXPECT_EQ(request.query.find("access_token"), std::string::npos) << request.path;
    expectNoRefusal();
}

struct ListingRow {
    const char *name;
    const char *parameters;
    std::vector<std::string> folders;
    // The label list request is checked apart: NoInventory still talks to the Gmail API but must
    // not ask for the labels.
    bool gmailRequests; // any request of the Gmail API
};

TEST_F(GoogleLabels, SwitchesChangeTheListing) {
    seedGoldenAccount(*this, 3);
    ASSERT_TRUE(startFake()) << fake_->why();
    const ListingRow rows[] = {
        {"ShowViews",
         "/SHOWVIEWS",
         {"a/b {QP:1:FCLASS:0}", "CATEGORY_FORUMS {QP:0:FCLASS:0}", "CATEGORY_PERSONAL {QP:0:FCLASS:0}",
          "CATEGORY_PROMOTIONS {QP:0:FCLASS:0}", "CATEGORY_SOCIAL {QP:0:FCLASS:0}", "CATEGORY_UPDATES {QP:0:FCLASS:0}",
          "CHAT {QP:0:FCLASS:0}", "DRAFT {QP:0:FCLASS:0}", "IMPORTANT {QP:0:FCLASS:0}", "INBOX {QP:3:FCLASS:0}",
          "SENT {QP:1:FCLASS:0}", "Snoozed Mail {QP:5:FCLASS:0}", "SPAM {QP:0:FCLASS:0}", "STARRED {QP:1:FCLASS:0}",
          "TRASH {QP:0:FCLASS:0}", "Unlabeled Mail {QP:3:FCLASS:0}", "UNREAD {QP:1:FCLASS:0}", "Work {QP:7:FCLASS:0}",
          "Work^2024 {QP:1:FCLASS:0}"},
         true},
        {"NoInventory", "/NOINVENTORY", {}, true},
        {"NoProfileCheck", "/D350", {}, false},
    };
    for (const ListingRow &row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one fake, whose record keeps growing. Counting from here leaves out the
        // requests of earlier rows.
        const std::size_t before = fake_->requests().size();
        ASSERT_EQ(logon(row.parameters), LogonOk) << logText();
        EXPECT_EQ(folderTexts(), row.folders);
        bool gmail = false, labelList = false;
        const auto sent = fake_->requests();
        for (std::size_t i = before; i < sent.size(); ++i) {
            // rfind with position 0 matches at the start alone, so this is a prefix test.
            gmail = gmail || sent[i].operation.rfind("gmail.", 0) == 0;
            labelList = labelList || sent[i].operation == "gmail.users.labels.list";
        }
        EXPECT_EQ(gmail, row.gmailRequests);
        EXPECT_EQ(labelList, std::string(row.name) == "ShowViews");
        if (std::string(row.name) == "NoProfileCheck") {
            EXPECT_TRUE(logHas("QP Info: skipping profile check"));
        }
        (void)logoffGoogle(state_, 1);
        // Folders, token and switches of this row must not reach the next one. The logoff comes
        // first because it works on the old state.
        state_ = GoogleState();
    }
    expectNoRefusal();
}

// A keep-alive that moves the clock past the renewal time once.
platform::ManualClock *movedClock = nullptr;
// Counts the status texts equal to "keepalive"; other texts fail the first comparison and leave it
// unchanged. Each test that uses it must set it to 0 first.
int keepAliveCalls = 0;
int moveClockOnce(MessageRecord *, char *text, int, int *, int *, int *) {
    // The old count is 0 on the first keep-alive alone, so the clock jumps once, by 3001 seconds
    // or 50 minutes and 1 second.
    if (std::string(text) == "keepalive" && keepAliveCalls++ == 0 && movedClock)
        movedClock->advanceMilliseconds(3'001'000);
    return 0;
}

// The jump happens inside the label walk, after the logon already has its first token, so the
// renewal has to take place between two label requests.
TEST_F(GoogleLabels, AClockMovedPastTheRenewalTimeSignsInAgainOnce) {
    seedGoldenAccount(*this, 1);
    ASSERT_TRUE(startFake()) << fake_->why();
    movedClock = &clock_;
    keepAliveCalls = 0;
    LogonArguments arguments;
    arguments.statusCallback = moveClockOnce;
    ASSERT_EQ(logon("", arguments), LogonOk) << logText();
    // The pointer refers to the fixture's clock, which ends with this test, so it must not stay
    // set.
    movedClock = nullptr;
    // The golden list has ten entries. Snoozed Mail and Unlabeled Mail are counted by message
    // queries, which leaves eight labels to walk.
    EXPECT_EQ(keepAliveCalls, 8) << "one keep-alive per label";
    EXPECT_TRUE(logHas("Reauthenticating (1)..."));
    const std::string text = logText();
    std::size_t renewals = 0;
    // Each search starts one past the last match, so every renewal line is counted once, whatever
    // number it carries.
    for (std::size_t at = text.find("Reauthenticating ("); at != std::string::npos;
         at = text.find("Reauthenticating (", at + 1))
        ++renewals;
    EXPECT_EQ(renewals, 1u);
    EXPECT_EQ(requests("oauth2.token").size(), 2u) << "the logon's sign-in and one renewal";
    expectNoRefusal();
}

// The labeled message 1 lies within the range but is not unlabeled. Of the other four, 2 and 3 are
// inside, 4 is past the end by its 30 seconds into 2021, and 5 is one minute early, which leaves a
// count of 2.
TEST_F(GoogleLabels, TheMessageDateRangeBoundsTheUnlabeledQuery) {
    seed(kAnn, "INBOX", 1);
    seed(kAnn, "", 2, "Thu, 31 Dec 2020 23:30:00 +0000");
    seed(kAnn, "", 3, "Wed, 01 Jan 2020 00:10:00 +0000");
    seed(kAnn, "", 4, "Fri, 01 Jan 2021 00:00:30 +0000");
    seed(kAnn, "", 5, "Tue, 31 Dec 2019 23:59:00 +0000");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon("/MSGDATE^1/1/2020-12/31/2020"), LogonOk) << logText();
    // 1 January 2020 00:00 UTC, and one second past 31 December 2020 23:59.
    EXPECT_TRUE(logHas("Message date range set to: after:1577836800 before:1609459141"));
    // The switch is kept already escaped for a URL, with %3A for the colon and %20 for the blank,
    // and goes into the query in that form.
    EXPECT_EQ(state_.switches.gMsgDate, "after%3A1577836800%20before%3A1609459141");
    const auto lists = requests("gmail.users.messages.list");
    // One query for snoozed mail and one page of unlabeled mail; the range is looked for in the
    // second.
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_NE(lists[1].query.find("-is:chat%20after%3A1577836800%20before%3A1609459141"), std::string::npos)
        << lists[1].query;
    const std::vector<std::string> texts = folderTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Unlabeled Mail {QP:2:FCLASS:0}"), texts.end())
        << "31 December 23:30 and 1 January 00:10 are inside";
    expectNoRefusal();
}

TEST_F(GoogleLabels, AResourceCalendarSignsInAsItsDomainsAdministrator) {
    seed(kAdmin, "INBOX", 1);
    ASSERT_TRUE(startFake()) << fake_->why();
    LogonArguments arguments;
    arguments.database = "example.org_3132333435@resource.calendar.google.com";
    // The logon changes to the administrator's account, so the key must be the administrator's;
    // left empty, the fixture would fill in ann's.
    arguments.password = fake_->refreshKey(kAdmin);
    ASSERT_EQ(logon("", arguments), LogonOk) << logText();
    EXPECT_EQ(state_.logon.gUser, kAdmin);
    EXPECT_TRUE(state_.switches.gCalResource);
    EXPECT_EQ(state_.switches.gCalResourceEmail, arguments.database);
    EXPECT_TRUE(logHas("Requested user is a resource calendar, changing login to admin@example.org"));
    EXPECT_TRUE(logHas("QP Error: the resource calendar list is not built yet"));
    expectNoRefusal();
}

TEST_F(GoogleLabels, OddLabelsAreEscapedCutAndKeptWhole) {
    seed(kAnn, "INBOX", 1);
    std::string longName;
    for (int i = 0; i < 300; ++i)
        longName += "\xC3\xA9"; // é: 600 bytes
    // The second id holds a slash and a percent sign, both of which would change the meaning of a
    // URL path if sent raw.
    const std::string labels = R"({"labels": [{"id": "Label_1", "name": ")" + longName +
                               R"(", "type": "user"}, {"id": "Label_/%2", "name": "odd id", "type": "user"}]})";
    const std::string label1 = R"({"id": "Label_1", "name": ")" + longName + R"(", "messagesTotal": 4})";
    // The two label answers are given in the order of the list, so the long name gets 4 messages
    // and the odd id gets 2.
    script(R"({"gmail.users.labels.list": [{"status": 200, "json": )" + labels +
           R"(}], "gmail.users.labels.get": [{"status": 200, "json": )" + label1 +
           R"(}, {"status": 200, "json": {"id": "Label_/%2", "name": "odd id", "messagesTotal": 2}}]})");
    ASSERT_TRUE(startFake()) << fake_->why();
    ASSERT_EQ(logon(""), LogonOk) << logText();
    ASSERT_GE(state_.folders.nfolder(), 2u);
    const GoogleFolder &cut = state_.folders.gFolders[0];
    // The limit is 511 bytes and each letter takes 2, so 255 letters fill 510; a cut at 511 would
    // leave half a letter and break the UTF-8.
    EXPECT_EQ(cut.Name.size(), 510u) << "255 whole letters";
    EXPECT_TRUE(isWellFormedUtf8(cut.Name));
    EXPECT_EQ(cut.DisplayPath, cut.Name);
    EXPECT_EQ(cut.ItemCount, 4);
    EXPECT_NE(logText().find("QP Warning: the name of folder Label_1 is longer than 511 characters"),
              std::string::npos);
    const auto gets = requests("gmail.users.labels.get");
    ASSERT_EQ(gets.size(), 2u);
    // The slash becomes %2F and the percent sign %25, so the id's "%2" is sent as "%252".
    EXPECT_EQ(gets[1].path, "/gmail/v1/users/me/labels/Label_%2F%252");
    EXPECT_EQ(state_.folders.gFolders[1].ItemCount, 2);
    // The count text adds 16 bytes, as in " {QP:4:FCLASS:0}", which would bring the 510-byte name
    // to 526. The callback text must therefore be cut shorter than the stored name.
    for (const std::string &text : folderTexts())
        EXPECT_LT(text.size(), 512u);
    expectNoRefusal();
}

// Runs with three debug switches at once, when the log is at its most talkative, and searches the
// whole log text.
TEST_F(GoogleLabels, TheLogHoldsNoPasswordRefreshKeyOrToken) {
    seedGoldenAccount(*this, 2);
    ASSERT_TRUE(startFake()) << fake_->why();
    const std::string refreshKey = fake_->refreshKey(kAnn);
    LogonArguments arguments;
    arguments.userId = "ann";
    ASSERT_EQ(logon("/DEBUG^/CURLDEBUG^/MAILDEBUG", arguments), LogonOk) << logText();
    const std::string token = state_.logon.gToken;
    // An empty string is found in any text, so an empty token would make the searches below fail
    // for the wrong reason.
    ASSERT_FALSE(token.empty());
    const std::string text = logText();
    EXPECT_EQ(text.find(refreshKey), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos);
    // In a form body or a URL the token appears escaped, and a search for the plain text would
    // miss it there.
    EXPECT_EQ(text.find(urlEscaped(token)), std::string::npos);
    EXPECT_TRUE(logHas("G Suite logon, Param=1, Tag=GOOGLE, AdrType=0, CheckValue=0, UserId=ann/*****, "
                       "Database=ann@example.org"));
    EXPECT_TRUE(std::filesystem::exists(job_->systemDir() + "debug/ann@example.org/labels.js"));
    expectNoRefusal();
}

} // namespace
} // namespace qp::google
