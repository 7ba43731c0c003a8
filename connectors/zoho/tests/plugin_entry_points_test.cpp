// The plug-in as the engine binds it: every entry point of a reader and
// the stubs of the writer's role and the old ones are there; InitRead,
// CloseWrite, and the readers still to come.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "qp/codes.h"
#include "qp/com_job.h"
#include "qp/connector.h"
#include "qp/message_record.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::zoho {
namespace {

// Loads the built plug-in anew for each test and looks its functions up by name, so the tests
// depend on the exported names and not on linking.
class ZohoPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // RTLD_NOW resolves the plug-in's undefined functions at load, so a missing one fails here
        // and not in the middle of a test. RTLD_LOCAL keeps its symbols out of the global scope;
        // they are reached through the handle.
        plugin_ = dlopen((test::binDir() + "/qpzoh.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(plugin_, nullptr) << dlerror();
    }
    void TearDown() override {
        // googletest runs TearDown even after a fatal failure in SetUp, when the handle is null.
        // Pointers obtained from entry() are invalid once this has run.
        if (plugin_)
            dlclose(plugin_);
    }
    // The cast cannot check the signature, so Proc must match the export exactly. A missing name
    // is recorded as a failure but still returned as null, which is why callers assert before
    // calling.
    template <typename Proc>
    Proc entry(const char *name) {
        auto *found = reinterpret_cast<Proc>(dlsym(plugin_, name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A member, so it exists before SetUp loads the plug-in and is destroyed only after TearDown
    // has closed it.
    test::EngineJob job_{"/GN^Zoho Import^/DEBUG"};
    void *plugin_ = nullptr;
};

TEST_F(ZohoPluginTest, ExportsTheReaderTheStubsAndTheTasksReader) {
    for (const char *name :
         {"Logon",         "Logoff",          "TestFile",         "GetLogonParameters", "GetFolderNames",
          "GetTrueFolder", "InitRead",        "ConvertFolder",    "CloseRead",          "InitWrite",
          "WriteMsg",      "CloseWrite",      "ConvertTasks",     "ConvertCals",        "WriteCals",
          "WriteTasks",    "InitConvertCals", "InitConvertTasks", "CloseConvertCals",   "CloseConvertTasks"})
        EXPECT_NE(dlsym(plugin_, name), nullptr) << name;
    EXPECT_EQ(dlsym(plugin_, "FlushWritten"), nullptr) << "a reader writes nothing";
}

TEST_F(ZohoPluginTest, InitReadKeepsTheGroupFolderAndCloseWriteLogsUnderDebug) {
    auto logon = entry<LogonProc>("Logon");
    auto initRead = entry<InitReadProc>("InitRead");
    auto closeWrite = entry<CloseWriteProc>("CloseWrite");
    ASSERT_TRUE(logon && initRead && closeWrite);
    // Writable arrays because the entry points take char pointers, not string literals.
    char empty[8] = "", tag[] = "ZOHO";
    int reserved = 0;
    // The probe reads the switches, and sends nothing.
    EXPECT_EQ(logon(empty, empty, empty, empty, empty, empty, empty, empty, &reserved, empty, empty, 0, 0, 1, 0, tag,
                    nullptr),
              LogonContinue);
    MessageRecord record{};
    EXPECT_EQ(initRead(&record, empty, empty, empty, 0, 999999), 0);
    EXPECT_STREQ(record.Fields.GroupFolder, "Zoho Import");
    // The contacts class has to be closed first: the log keeps its lines, so after closeWrite(0)
    // the absence could no longer be checked.
    EXPECT_EQ(closeWrite(1), 0);
    EXPECT_FALSE(job_.logHas("debug: CloseWrite for Zoho Mail")) << "not for the contacts class";
    EXPECT_EQ(closeWrite(0), 0);
    EXPECT_TRUE(job_.logHas("debug: CloseWrite for Zoho Mail"));
}

// Before a logon the folder table is empty: ConvertFolder reads nothing.
// ConvertTasks, exported under its own name, reads nothing either.
TEST_F(ZohoPluginTest, AFolderOutsideTheTableReadsNothing) {
    auto convertFolder = entry<ConvertFolderProc>("ConvertFolder");
    ASSERT_TRUE(convertFolder);
    MessageRecord record{};
    char empty[8] = "";
    // Starting at -1 shows that the call itself stores the zeros.
    int items = -1, attachments = -1;
    // The writer callback is null, so this call must return without handing over any message.
    EXPECT_EQ(convertFolder(&record, nullptr, 0, empty, empty, 0, 0, 0, 0, 0, empty, &items, &attachments, nullptr), 0);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(attachments, 0);
    using ConvertTasksProc = int (*)(int, MessageRecord *, WriteMsgProc, char *, char *, int *, StatusCallback);
    auto convertTasks = entry<ConvertTasksProc>("ConvertTasks");
    ASSERT_TRUE(convertTasks);
    items = -1;
    EXPECT_EQ(convertTasks(0, &record, nullptr, empty, empty, &items, nullptr), 0);
    EXPECT_EQ(items, 0);
    // An empty string means no such line: the tasks reader returned 0 without logging a failed
    // attempt to fetch the list.
    EXPECT_EQ(job_.logLineStarting("QP Warning: Cannot obtain task list"), "");
}

} // namespace
} // namespace qp::zoho
