// The plug-in and its copy twin as the engine binds them: every entry
// point of the connector contract is there, the probe logon answers at
// once, and each entry point whose work is still to come says so in the
// job log and fails with the result its callers act on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/connector.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::amz {
namespace {

class PluginTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        plugin_ = dlopen((qp::test::binDir() + "/" + GetParam()).c_str(), RTLD_NOW | RTLD_LOCAL);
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

    qp::test::EngineJob job_;
    void *plugin_ = nullptr;
};

TEST_P(PluginTest, ExportsEveryEntryPointTheEngineBinds) {
    for (const char *name :
         {"Logon", "Logoff", "TestFile", "GetLogonParameters", "GetFolderNames", "GetTrueFolder", "InitRead",
          "ConvertFolder", "CloseRead", "InitWrite", "WriteMsg", "CloseWrite", "GetUserList"})
        EXPECT_NE(dlsym(plugin_, name), nullptr) << name;
}

TEST_P(PluginTest, EntryPointsWithoutALogonChangeNothing) {
    char empty[8] = "", tag[] = "EWSAMZ";
    auto logon = entry<LogonProc>("Logon");
    auto logoff = entry<LogoffProc>("Logoff");
    auto convertFolder = entry<ConvertFolderProc>("ConvertFolder");
    auto writeMsg = entry<WriteMsgProc>("WriteMsg");
    ASSERT_TRUE(logon && logoff && convertFolder && writeMsg);

    // The probe call answers at once and writes nothing.
    EXPECT_EQ(
        logon(empty, empty, empty, empty, empty, empty, empty, empty, nullptr, empty, empty, 0, 0, 1, 0, tag, nullptr),
        LogonContinue);
    EXPECT_EQ(job_.logLineStarting("Logon for Amazon WorkMail"), "");
    int items = 7, attachments = 7;
    EXPECT_EQ(convertFolder(nullptr, nullptr, 0, empty, empty, 0, 0, 0, 0, 0, empty, &items, &attachments, nullptr), 0);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(attachments, 0);
    EXPECT_TRUE(job_.logHas("QP Error: no folder to convert (no folder list or no record)"));
    // Without a logon the writer has no target folder: nothing is written.
    MessageRecord *record = nullptr;
    EXPECT_EQ(writeMsg(record, empty, empty, 1), WriteMsgItemFailed);
    MessageRecord mail{};
    EXPECT_EQ(writeMsg(&mail, empty, empty, 1), WriteMsgItemFailed);
    EXPECT_TRUE(job_.logHas("QP Warning: no target folder found"));
    // Logoff with nothing set up, twice.
    EXPECT_EQ(logoff(0), 0);
    EXPECT_EQ(logoff(1), 0);
}

TEST_P(PluginTest, UserListIsTheEwsConnectors) {
    auto getUserList = entry<GetUserListProc>("GetUserList");
    ASSERT_TRUE(getUserList);
    qp::test::TempDir folder;
    // A UTF-16 listing as the console's PowerShell writes it.
    const std::string text = "\r\nDisplayName        : Ann Lee\r\nPrimarySmtpAddress : ann@example.org\r\n";
    std::string utf16 = "\xff\xfe";
    for (const char c : text) {
        utf16 += c;
        utf16 += '\0';
    }
    qp::test::writeFile(folder.file("users.txt"), utf16);
    std::string source = folder.file("users.txt"), list = folder.file("list.txt");
    EXPECT_EQ(getUserList(source.data(), list.data()), 1);
    EXPECT_EQ(qp::test::readFile(list), "ann@example.org;ann@example.org;Ann Lee\n");
    std::string missing = folder.file("missing.txt");
    EXPECT_EQ(getUserList(missing.data(), list.data()), 0);
}

INSTANTIATE_TEST_SUITE_P(PluginAndTwin, PluginTest, ::testing::Values("qpamz.so", "qpwkm.so"),
                         [](const auto &info) { return std::string(info.param).substr(0, 5); });

} // namespace
} // namespace qp::amz
