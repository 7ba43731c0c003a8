// The plug-in as the engine binds it: every entry point of the connector
// contract is there, and each one whose work is still to come says so in
// the job log and fails with the result its callers act on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/connector.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::gws {
namespace {

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        plugin_ = dlopen((test::binDir() + "/qpgws.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (plugin_)
            dlclose(plugin_);
    }
    template <typename Proc>
    Proc entry(const char *name) {
        auto *found = reinterpret_cast<Proc>(dlsym(plugin_, name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    test::EngineJob job_;
    void *plugin_ = nullptr;
};

TEST_F(PluginTest, ExportsEveryEntryPointTheEngineBinds) {
    for (const char *name :
         {"Logon", "Logoff", "TestFile", "GetLogonParameters", "GetFolderNames", "GetTrueFolder", "InitRead",
          "ConvertFolder", "CloseRead", "InitWrite", "WriteMsg", "CloseWrite", "GetUserList"})
        EXPECT_NE(dlsym(plugin_, name), nullptr) << name;
    // Items go to the server in WriteMsg itself: nothing waits to be flushed.
    EXPECT_EQ(dlsym(plugin_, "FlushWritten"), nullptr);
}

TEST_F(PluginTest, ProbeStubsAndEntryPointsWithoutALogon) {
    char empty[8] = "", tag[] = "GWS", path[512] = "kept";
    auto logon = entry<LogonProc>("Logon");
    auto convertFolder = entry<ConvertFolderProc>("ConvertFolder");
    auto writeMsg = entry<WriteMsgProc>("WriteMsg");
    auto trueFolder = entry<GetTrueFolderProc>("GetTrueFolder");
    auto initWrite = entry<InitWriteProc>("InitWrite");
    auto testFile = entry<TestFileProc>("TestFile");
    ASSERT_TRUE(logon && convertFolder && writeMsg && trueFolder && initWrite && testFile);

    // The probe reads nothing and logs nothing.
    EXPECT_EQ(
        logon(empty, empty, empty, empty, empty, empty, empty, empty, nullptr, empty, empty, 0, 0, 1, 0, tag, nullptr),
        LogonContinue);
    EXPECT_EQ(job_.logLineStarting("Logon for GroupWise"), "");

    auto record = std::make_unique<MessageRecord>();
    int items = 7, attachments = 7;
    EXPECT_EQ(
        convertFolder(record.get(), writeMsg, 0, empty, empty, 0, 0, 0, 0, 0, empty, &items, &attachments, nullptr), 0);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(attachments, 0);
    // Without a logon the folder table is empty: folder 0 is not converted.
    EXPECT_TRUE(job_.logHas("QP Error: ConvertFolder: no folder number 0 in a table of 0 folders"));
    int detail = -1;
    char text[1024] = "";
    EXPECT_EQ(com_GetExtendedError(&detail, text), 109);
    EXPECT_STREQ(text, "no such folder");

    // Without a logon there is no root folder to write under: the folder's
    // mail fails.
    EXPECT_EQ(initWrite(record.get(), empty, 0, 0), 0);
    EXPECT_TRUE(job_.logHas("QP Error: no root folder found, folder  is not written"));
    EXPECT_EQ(writeMsg(record.get(), empty, empty, 0), WriteMsgItemFailed);
    EXPECT_TRUE(job_.logHas("QP Warning: mail not written, subject : folder  has no target"));
    // Without a logon the folder table is empty: folder 0 is outside it.
    EXPECT_EQ(trueFolder(0, path), -1);
    EXPECT_STREQ(path, "");
    char dir[16] = "kept";
    EXPECT_EQ(testFile(path, dir), 0);
    EXPECT_STREQ(dir, "kept");
    auto closeRead = entry<CloseReadProc>("CloseRead");
    ASSERT_TRUE(closeRead);
    EXPECT_EQ(closeRead(1), 0);
    EXPECT_FALSE(job_.logHas("QP Error: CloseRead is not built yet"));
}

// The console's user list from a UTF-16LE mailbox listing made by iconv:
// "address;address;name" lines, a mailbox without a DisplayName with an
// empty name; 0 when the listing cannot be opened.
TEST_F(PluginTest, GetUserListReadsAUtf16Listing) {
    auto getUserList = entry<GetUserListProc>("GetUserList");
    ASSERT_TRUE(getUserList);
    qp::test::TempDir dir;
    const std::string listing = "DisplayName        : Ann Lee\r\nPrimarySmtpAddress : ann@example.org\r\n\r\n"
                                "DisplayName        : Ren\xC3\xA9\x65 \xC4\x8C\x65rn\xC3\xBD\r\n"
                                "PrimarySmtpAddress : renee@example.org\r\n\r\n"
                                "PrimarySmtpAddress : room@example.org\r\n";
    const auto utf16 =
        qp::test::runCommand({"iconv", "-f", "UTF-8", "-t", "UTF-16LE", "-o", dir.file("listing.txt")}, listing);
    ASSERT_EQ(utf16.exitCode, 0) << utf16.errors;
    std::string source = dir.file("listing.txt"), target = dir.file("users.txt");
    EXPECT_EQ(getUserList(source.data(), target.data()), 1);
    EXPECT_EQ(qp::test::readFile(target), "ann@example.org;ann@example.org;Ann Lee\n"
                                          "renee@example.org;renee@example.org;Ren\xC3\xA9\x65 \xC4\x8C\x65rn\xC3\xBD\n"
                                          "room@example.org;room@example.org;\n");
    std::string absent = dir.file("absent.txt");
    EXPECT_EQ(getUserList(absent.data(), target.data()), 0);
}

// The logon dialog: the labels, the check box of a calendar source, and
// the server's address proposed only where the console has none.
TEST_F(PluginTest, LogonDialogTexts) {
    auto parameters = entry<GetLogonParametersProc>("GetLogonParameters");
    ASSERT_TRUE(parameters);
    for (int dataType : {0, 1, 2, 3, 4, 5}) {
        SCOPED_TRACE(dataType);
        char user[256] = "x", password[256] = "x", database[256] = "x", misc[256] = "x", check[256] = "x";
        char defaultUser[256] = "ann", defaultPassword[256] = "pw", defaultDatabase[256] = "", defaultMisc[256] = "m",
             filter[256] = "x", switches[256] = "x", tag[] = "GWS";
        int browse = 7;
        EXPECT_EQ(parameters(dataType, 0, tag, user, password, database, misc, check, defaultUser, defaultPassword,
                             defaultDatabase, defaultMisc, filter, &browse, switches),
                  0);
        EXPECT_STREQ(user, "User Id:");
        EXPECT_STREQ(password, "Password:");
        EXPECT_STREQ(database, "Server Name:");
        EXPECT_STREQ(misc, "");
        EXPECT_STREQ(check, dataType == 4 ? "Upcoming events only" : "");
        EXPECT_STREQ(defaultDatabase, "https://<groupwise server or IP address>:7191");
        EXPECT_STREQ(filter, "");
        EXPECT_STREQ(switches, "");
        // What the dialog leaves alone.
        EXPECT_STREQ(defaultUser, "ann");
        EXPECT_STREQ(defaultPassword, "pw");
        EXPECT_STREQ(defaultMisc, "m");
        EXPECT_EQ(browse, 7);
        char given[256] = "https://gw.example.org:7191";
        EXPECT_EQ(parameters(dataType, 0, tag, user, password, database, misc, check, defaultUser, defaultPassword,
                             given, defaultMisc, filter, &browse, switches),
                  0);
        EXPECT_STREQ(given, "https://gw.example.org:7191");
    }
}

} // namespace
} // namespace qp::gws
