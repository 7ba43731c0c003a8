// Connector loading through the engine's exports with real plug-ins: rows
// become files of the program folder, same-system jobs get two separate
// instances, and files that cannot serve give the load error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/plugin_loader.h"
#include "qp/com_loader.h"
#include "tests/support/engine_job.h"

namespace {

namespace fs = std::filesystem;
using qp::test::EngineJob;
using qp::test::readFile;

std::string bin() { return qp::test::binDir() + "/"; }

// "calls=N" from the TestFile of the reader (1) or the writer (0).
std::string testFile(int reader) {
    char path[] = "", dir[64] = "";
    com_TestFile(path, dir, reader);
    return dir;
}

ino_t inode(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A program folder of the test's own, holding copies of some plug-ins.
class ProgramFolder {
public:
    void add(const std::string &from, const std::string &name) { fs::copy_file(from, path() + name); }
    std::string path() const { return dir_.path(); }

private:
    qp::test::TempDir dir_;
};

TEST(ConnectorLoadingTest, ReaderAndWriterByRow) {
    EngineJob job;
    ASSERT_EQ(com_LoadLibraries(47, 48), 0);
    EXPECT_TRUE(job.logHas("In LoadLibraries, ConvertFrom=47, ConvertTo=48"));
    EXPECT_FALSE(job.logLineStarting("ConvertFrom=47, loading readlib qpzim.so, date created ").empty());
    EXPECT_FALSE(job.logLineStarting("ConvertTo=48, loading writelib qpdav.so, date created ").empty());
    EXPECT_EQ(testFile(1), "calls=1");
    EXPECT_EQ(testFile(0), "calls=1");
    EXPECT_EQ(com_Terminate(), 0);
    EXPECT_EQ(testFile(1), ""); // nothing loaded any more
    // Loaded again, a plug-in starts with fresh module state.
    ASSERT_EQ(com_LoadLibraries(47, 48), 0);
    EXPECT_EQ(testFile(1), "calls=1");
}

TEST(ConnectorLoadingTest, SameSystemJobLoadsTwoInstances) {
    // The build made the twin's file: a real copy, not a link to the same file.
    EXPECT_EQ(readFile(bin() + "qpzbr.so"), readFile(bin() + "qpzim.so"));
    EXPECT_NE(inode(bin() + "qpzbr.so"), inode(bin() + "qpzim.so"));

    EngineJob job;
    ASSERT_EQ(com_LoadLibraries(47, 47), 0);
    EXPECT_FALSE(job.logLineStarting("ConvertTo=50, loading writelib qpzbr.so").empty());
    EXPECT_EQ(testFile(1), "calls=1");
    EXPECT_EQ(testFile(1), "calls=2");
    EXPECT_EQ(testFile(0), "calls=1"); // a separate instance counts on its own
}

TEST(ConnectorLoadingTest, MissingTwinIsCopiedAtRunTime) {
    ProgramFolder folder;
    folder.add(bin() + "qpzim.so", "qpzim.so");
    EngineJob job("", folder.path());
    ASSERT_EQ(com_LoadLibraries(47, 47), 0);
    EXPECT_EQ(readFile(folder.path() + "qpzbr.so"), readFile(bin() + "qpzim.so"));
    EXPECT_EQ(testFile(1), "calls=1");
    EXPECT_EQ(testFile(1), "calls=2");
    EXPECT_EQ(testFile(0), "calls=1");
}

TEST(ConnectorLoadingTest, ReaderAndWriterOfOneFileAreSeparateInstances) {
    // Rows 25 and 26 name the same file; here it is the file reader.
    ProgramFolder folder;
    folder.add(bin() + "qpzim.so", "qpjpg.so");
    EngineJob job("", folder.path());
    ASSERT_EQ(com_LoadLibraries(25, 26), 0);
    EXPECT_FALSE(job.logLineStarting("ConvertTo=26, loading writelib qpjpg_writer.so").empty());
    EXPECT_EQ(testFile(1), "calls=1");
    EXPECT_EQ(testFile(1), "calls=2");
    EXPECT_EQ(testFile(0), "calls=1");
}

TEST(ConnectorLoadingTest, LoadErrors) {
    struct Case {
        const char *name;
        const char *file; // what "qpcca.so" (row 0) is in the program folder: "" none
        int from, to;
        int result;
        const char *line;
    };
    const Case cases[] = {
        {"row without a library", "", 0, 48, 1, "QP Error: Cannot load qpcca.so, error: 2"},
        {"writer twin without a file", "", 48, 48, 2, "QP Error: Cannot load qpdv2.so, error: 2"},
        {"no plug-in", "text", 0, 48, 1, "QP Error: Cannot load qpcca.so, error: 8"},
        {"entry points missing", "incomplete", 0, 48, 1, "QP Error: Cannot load qpcca.so, error: 38"},
        {"entry points missing in the writer", "incomplete", 47, 0, 2, "QP Error: Cannot load qpcca.so, error: 38"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder folder;
        folder.add(bin() + "qpzim.so", "qpzim.so");
        folder.add(bin() + "qpdav.so", "qpdav.so");
        if (std::string(c.file) == "text")
            qp::test::writeFile(folder.path() + "qpcca.so", "not a plug-in\n");
        else if (std::string(c.file) == "incomplete")
            folder.add(std::string(QP_TEST_PLUGIN_DIR) + "incomplete.so", "qpcca.so");
        EngineJob job("", folder.path());
        EXPECT_EQ(com_LoadLibraries(c.from, c.to), c.result);
        EXPECT_TRUE(job.logHas(c.line));
    }
}

TEST(ConnectorLoadingTest, PluginsOpenOnlyByFullPath) {
    qp::platform::DynamicPluginLoader loader;
    std::error_code ignored;
    fs::path before = fs::current_path();
    fs::current_path(bin(), ignored);
    for (const char *path : {"qpzim.so", "./qpzim.so", ""}) {
        auto opened = loader.open(path);
        EXPECT_FALSE(opened.ok()) << path;
        EXPECT_EQ(opened.status().code(), EINVAL) << path;
    }
    fs::current_path(before, ignored);
    auto opened = loader.open(bin() + "qpzim.so");
    ASSERT_TRUE(opened.ok()) << opened.message();
    EXPECT_NE(loader.symbol(*opened, "ConvertFolder"), nullptr);
    EXPECT_EQ(loader.symbol(*opened, "NoSuchEntry"), nullptr);
    loader.close(*opened);
}

TEST(ConnectorLoadingTest, LogonParametersOfOneConnector) {
    EngineJob job("/JOBNO^3");
    char tag[] = "ZIM", user[256] = "", password[256] = "", database[256] = "", blank[256] = "";
    int browse = 0;
    EXPECT_EQ(com_GetLogonParameters(47, 0, 0, tag, user, password, database, blank, blank, blank, blank, blank, blank,
                                     blank, &browse, blank),
              0);
    EXPECT_STREQ(user, "User");
    EXPECT_STREQ(password, "Password");
    EXPECT_STREQ(database, "Store folder");
    EXPECT_EQ(browse, 1);
    EXPECT_EQ(com_GetLogonParameters(57, 0, 0, tag, user, password, database, blank, blank, blank, blank, blank, blank,
                                     blank, &browse, blank),
              1);
    EXPECT_TRUE(job.logHas("QP Error: Cannot load qpdv2.so, error: 2"));
}

// Every copy twin the build makes sits beside its connector as a real copy:
// (twin file, the connector's file).
TEST(ConnectorLoadingTest, BuildMakesCopyTwins) {
    const std::pair<const char *, const char *> twins[] = {
        {"qppst.so", "qpexh.so"}, {"qpima.so", "qpimp.so"}, {"qpew2.so", "qpews.so"},
        {"qpgoo.so", "qpggl.so"}, {"qpnot.so", "qpnt6.so"}, {"qpzbr.so", "qpzim.so"},
        {"qpgrf.so", "qpews.so"}, {"qpwkm.so", "qpamz.so"}, {"qpvcs.so", "qpole.so"}};
    int checked = 0;
    for (auto [twin, connector] : twins) {
        if (!fs::exists(bin() + connector))
            continue;
        ++checked;
        EXPECT_EQ(readFile(bin() + twin), readFile(bin() + connector)) << twin;
        EXPECT_NE(inode(bin() + twin), inode(bin() + connector)) << twin;
    }
    EXPECT_GE(checked, 1);
}

} // namespace
