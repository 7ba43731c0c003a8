// qpexh.so through the engine's exports: the second instance of an
// Outlook-to-Outlook job comes from its byte copy qppst.so; the probe logon
// and the real logon; the console's file test claiming nothing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "connectors/mapi/mapi_binding.h"
#include "qp/codes.h"
#include "qp/com_flow.h"
#include "qp/com_job.h"
#include "qp/com_loader.h"
#include "tests/conformance/job_driver.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace {

using qp::conformance::logonOnce;

constexpr int kExhRow = 6;
constexpr int kRecordingWriterRow = 48;

ino_t inode(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct ExhJob {
    explicit ExhJob(const std::string &parameters = "") : dataEnv("QP_DATA_DIR", data.path()), job(parameters) {}
    qp::test::TempDir data;
    qp::test::ScopedEnv dataEnv;
    qp::test::EngineJob job;
};

TEST(QpexhLoading, SecondInstanceComesFromQppst) {
    const std::string bin = qp::test::binDir() + "/";
    EXPECT_EQ(qp::test::readFile(bin + "qppst.so"), qp::test::readFile(bin + "qpexh.so"));
    EXPECT_NE(inode(bin + "qppst.so"), inode(bin + "qpexh.so"));
    ExhJob exh;
    ASSERT_EQ(com_LoadLibraries(kExhRow, kExhRow), 0);
    EXPECT_FALSE(exh.job.logLineStarting("ConvertFrom=6, loading readlib qpexh.so").empty());
    EXPECT_FALSE(exh.job.logLineStarting("ConvertTo=35, loading writelib qppst.so").empty());
}

// The test program's folder holds no MAPI library: the real logon stops
// at MAPI's start.
TEST(QpexhLoading, ProbeThenRealLogonWithoutMapiLibrary) {
    ExhJob exh;
    ASSERT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
    const qp::conformance::LogonText source{"", "", "Outlook", "", "OUTLOOK", 0};
    const std::size_t linesBefore = exh.job.logLines().size();
    EXPECT_EQ(logonOnce(true, source, 0), LogonContinue);
    for (std::size_t i = linesBefore; i < exh.job.logLines().size(); ++i)
        EXPECT_EQ(exh.job.logLines()[i].find("qpexh"), std::string::npos) << exh.job.logLines()[i];
    EXPECT_EQ(logonOnce(true, source, 1), LogonNoConnection);
    EXPECT_FALSE(exh.job.logLineStarting("QP Error: return from MAPIInitialize: ").empty());
    EXPECT_FALSE(exh.job.logLineStarting("Running qpexh.so, compile time ").empty());
    int detail = 0;
    char text[1024] = "";
    EXPECT_EQ(com_GetExtendedError(&detail, text), 202);
    EXPECT_STREQ(text, "MAPIInitialize");
}

TEST(QpexhLoading, FileTestClaimsNothing) {
    ExhJob exh;
    ASSERT_EQ(com_LoadLibraries(kExhRow, kRecordingWriterRow), 0);
    char path[] = "/srv/mail/ann.pst";
    char dir[4096] = "untouched";
    EXPECT_EQ(com_TestFile(path, dir, 1), 0);
    EXPECT_STREQ(dir, "untouched");
}

} // namespace

namespace qp::exh {
namespace {

TEST(QpexhLoading, PluginDoesNotLinkTheMapiLibrary) {
    const auto needed = qp::test::runCommand({"readelf", "-d", qp::test::binDir() + "/qpexh.so"});
    ASSERT_EQ(needed.exitCode, 0) << needed.errors;
    EXPECT_EQ(needed.output.find("libmapisim"), std::string::npos);
}

// The real dynamic linker: the program folder's libmapisim.so is loaded,
// then found again as a provider already loaded.
TEST(QpexhLoading, BindingLoadsTheProgramFoldersMapiLibrary) {
    const auto noRegistry = [](const std::string &, const std::string &) -> std::optional<std::string> {
        return std::nullopt;
    };
    MapiBinding first(noRegistry, nullptr, qp::test::binDir());
    ASSERT_NE(first.module(), nullptr);
    void *buffer = nullptr;
    ASSERT_EQ(first.MAPIAllocateBuffer(16, &buffer), 0);
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(first.MAPIFreeBuffer(buffer), 0u);
    int reads = 0;
    MapiBinding second(
        [&](const std::string &, const std::string &) -> std::optional<std::string> {
            ++reads;
            return std::nullopt;
        },
        nullptr, qp::test::binDir());
    EXPECT_EQ(second.module(), first.module());
    EXPECT_EQ(reads, 0);
}

} // namespace
} // namespace qp::exh

namespace {

using GetLogonParametersFunction = int (*)(int, int, char *, char *, char *, char *, char *, char *, char *, char *,
                                           char *, char *, char *, int *, char *);

std::string passwordLabel(void *plugin) {
    auto get = reinterpret_cast<GetLogonParametersFunction>(dlsym(plugin, "GetLogonParameters"));
    char tag[] = "OUTLOOK";
    char texts[10][256] = {};
    char password[256] = "", database[256] = "Outlook";
    int flag = 0;
    EXPECT_EQ(get(1, 0, tag, texts[0], password, texts[1], texts[2], texts[3], texts[4], texts[5], database, texts[6],
                  texts[7], &flag, texts[8]),
              0);
    return password;
}

// The two files loaded side by side keep their switches apart: a switch read
// by one instance is never seen by the other, and it stays with its
// instance for as long as the library is loaded.
TEST(QpexhLoading, TwoInstancesKeepTheirSwitchesApart) {
    qp::test::TempDir data;
    qp::test::ScopedEnv dataEnv("QP_DATA_DIR", data.path());
    void *exh = dlopen((qp::test::binDir() + "/qpexh.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void *pst = dlopen((qp::test::binDir() + "/qppst.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(exh, nullptr);
    ASSERT_NE(pst, nullptr);
    ASSERT_NE(exh, pst);
    {
        qp::test::EngineJob job("/NOPRPW");
        EXPECT_EQ(passwordLabel(exh), "");
    }
    {
        qp::test::EngineJob job;
        EXPECT_EQ(passwordLabel(pst), "Password:");
        EXPECT_EQ(passwordLabel(exh), "");
    }
    dlclose(pst);
    dlclose(exh);
}

} // namespace
