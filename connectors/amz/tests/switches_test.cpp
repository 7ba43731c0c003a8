// The connector's switches: the values each switch takes, the toolkit
// settings they turn on, the pass rule (a value is examined again as a
// token), the secret access key masked in the debug line, and the logon
// dialog's texts per data type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connectors/amz/logon_parameters.h"
#include "connectors/amz/switches.h"
#include "platform/settings.h"
#include "qp/com_job.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::amz {
namespace {

std::string scrambled(const std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.resize(text.size() * 2 + 2, '\0');
    (void)encrypt2(1, buffer.data());
    return buffer.data();
}

class SwitchesTest : public ::testing::Test {
protected:
    void read(const std::vector<std::string> &tokens) { readSwitches(state_, toolkit_, tokens); }

    qp::test::EngineJob job_;
    AmzState state_;
    toolkit::ToolkitSettings toolkit_;
};

TEST_F(SwitchesTest, ImpersonationAndDelegateValues) {
    read({"/DEBUG", "/AUTHAMZI", "role|org|AKIAKEY|s3cr3t/key", "/AUTHAMZI2", "role2|org2", "/AUTHAMZD",
          "admin@example.org/" + scrambled("pw|x"), "/AUTHAMZD2", "boss|a/b"});
    const AmzSettings &s = state_.settings;
    EXPECT_EQ(s.source.roleId, "role");
    EXPECT_EQ(s.source.organizationId, "org");
    EXPECT_EQ(s.source.accessKey, "AKIAKEY");
    EXPECT_EQ(s.source.accessSecret, "s3cr3t/key");
    EXPECT_EQ(s.target.roleId, "role2");
    EXPECT_EQ(s.target.accessKey, "") << "a field not given stays empty";
    EXPECT_EQ(s.delegateAdmin, "admin@example.org");
    EXPECT_EQ(s.delegatePassword, "pw|x") << "split at '/' when there is no '|', then unscrambled";
    EXPECT_EQ(s.delegateAdmin2, "boss");
    EXPECT_EQ(s.delegatePassword2, "a/b");
    EXPECT_TRUE(job_.logHas(
        "debug: Source ImpersonationRoldId=role, OrganizationId=org, AccessKey=AKIAKEY, AccessSecret=*****"));
    EXPECT_TRUE(job_.logHas("debug: Target ImpersonationRoldId=role2, OrganizationId=org2, AccessKey=, AccessSecret="));
    EXPECT_TRUE(job_.logHas("debug: AuthAMZD (Delegate) found, delegate admin=admin@example.org"));
    for (const std::string &line : job_.logLines())
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
}

TEST_F(SwitchesTest, NumbersFoldersAndTexts) {
    read({"/POSTTO",    "2:7:4",
          "/D261",      "-2",
          "/D251",      "0",
          "/SLEEP",     "-5",
          "/DSTOFFSET", "-30",
          "/CF",        "Kontakte//Alt/Sub",
          "/CAN",       "Notizen",
          "/GN",        "My_Root_Folder",
          "/SSLVER",    "2",
          "/DATADEBUG", "annlog",
          "/PROXY",     scrambled("host=proxy.example;port=3128"),
          "/CIPHER",    "HIGH"});
    const AmzSettings &s = state_.settings;
    EXPECT_EQ(state_.transport.gPostRetries, 2);
    EXPECT_EQ(state_.transport.gPostWait, 7);
    EXPECT_EQ(s.gGetItemRetries, 4);
    EXPECT_EQ(s.createRetries, 3);
    EXPECT_EQ(s.itemsPerBundle, 1);
    EXPECT_EQ(s.sleepMilliseconds, 0);
    EXPECT_TRUE(s.dstOffsetGiven);
    EXPECT_EQ(s.gDstOffset, -30);
    EXPECT_EQ(s.gContactsFolder, "Kontakte/Alt^Sub");
    EXPECT_EQ(s.gNotesFolder, "Notizen");
    EXPECT_EQ(s.gRootName, "My Root Folder");
    EXPECT_EQ(state_.transport.gSslVersion, 2);
    EXPECT_TRUE(job_.logHas("Forcing TLS version 2"));
    EXPECT_TRUE(s.mailDebug && s.calDebug && s.conDebug);
    EXPECT_EQ(s.gDebugName, "annlog");
    EXPECT_EQ(state_.transport.gProxy, "host=proxy.example;port=3128");
    EXPECT_EQ(state_.transport.gCipherList, "HIGH");
}

TEST_F(SwitchesTest, ValueIsExaminedAgainAsAToken) {
    // /GN takes the next token as its value, which is then read as a
    // switch of its own; /NOEWSPROXY empties the proxy whatever its place.
    read({"/NOEWSPROXY", "/GN", "/EWSPUB", "/PROXY", "proxy.example"});
    EXPECT_EQ(state_.settings.gRootName, "/EWSPUB");
    EXPECT_TRUE(state_.settings.ewsPub);
    EXPECT_TRUE(state_.session.gPublicFolders);
    EXPECT_EQ(state_.transport.gProxy, "");
}

TEST_F(SwitchesTest, ToolkitSettingsFollowTheSwitches) {
    EXPECT_EQ(toolkit_.RawMessageCopy, 0);
    read({"/D81", "/EIH", "/D68", "/D253", "/D142", "/D234"});
    EXPECT_EQ(toolkit_.RawMessageCopy, 2);
    EXPECT_TRUE(toolkit_.KeepHeaderPart);
    EXPECT_TRUE(toolkit_.ReuseHeaderPart);
    EXPECT_FALSE(toolkit_.HtmlMetaCharset);
    EXPECT_TRUE(toolkit_.DropCalendarParts);
    EXPECT_TRUE(state_.session.gSendServerVersion);
}

TEST(LogonDialog, TextsPerDataType) {
    platform::MemorySettings settings;
    platform::setSettings(&settings);
    struct Case {
        int dataType;
        const char *switches;
        const char *check;
    };
    for (const Case &c :
         {Case{0, "/AUTHAMZD", ""}, Case{1, "/AUTHAMZD2;/D251", ""}, Case{3, "/AUTHAMZD2;/CF;/LASTFIRST;/D219", ""},
          Case{4, "/AUTHAMZD;/CAF", "Upcoming events only"}, Case{7, "/AUTHAMZD2;/CAT", ""}, Case{8, "", ""}}) {
        SCOPED_TRACE(c.dataType);
        LogonDialog dialog;
        dialog.switchList = "stale";
        fillLogonDialog(c.dataType, dialog);
        EXPECT_EQ(dialog.switchList, c.switches);
        EXPECT_EQ(dialog.checkLabel, c.check);
        EXPECT_EQ(dialog.userLabel, "User Email:");
        EXPECT_EQ(dialog.databaseLabel, "Server Name:");
        EXPECT_EQ(dialog.defaultDatabase,
                  "ews.mail.us-east-1.awsapps.com\tews.mail.us-west-2.awsapps.com\tews.mail.eu-west-1.awsapps.com");
    }
    LogonDialog chosen;
    chosen.defaultDatabase = "ews.mail.eu-west-1.awsapps.com";
    fillLogonDialog(0, chosen);
    EXPECT_EQ(chosen.defaultDatabase, "ews.mail.eu-west-1.awsapps.com");
    platform::setSettings(nullptr);
}

} // namespace
} // namespace qp::amz
