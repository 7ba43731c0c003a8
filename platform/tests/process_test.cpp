// Starting programs with an argument vector, the opener, and locale numbers.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "platform/system_locale.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

TEST(Process, FindsProgramsOnPath) {
    qp::test::TempDir dir;
    std::string tool = dir.file("qp-tool");
    qp::test::writeFile(tool, "#!/bin/sh\n");
    qp::test::writeFile(dir.file("not-executable"), "");
    chmod(tool.c_str(), 0700);
    qp::test::ScopedEnv path("PATH", "/nonexistent:" + dir.path());
    EXPECT_EQ(findProgram("qp-tool"), dir.path() + "/qp-tool");
    EXPECT_EQ(findProgram("not-executable"), "");
    EXPECT_EQ(findProgram(tool), tool);
    EXPECT_EQ(findProgram("missing"), "");
}

TEST(Process, StartsWithoutWaitingAndReportsFailures) {
    qp::test::TempDir dir;
    std::string marker = dir.file("ran");
    auto started = startDetached({"/bin/sh", "-c", "echo \"$1\" > \"$2\"", "sh", "a b;c", marker});
    ASSERT_TRUE(started.ok()) << started.message();
    for (int i = 0; i < 500 && qp::test::readFile(marker).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(qp::test::readFile(marker), "a b;c\n");

    auto missing = startDetached({dir.file("no-such-program")});
    EXPECT_FALSE(missing.ok());
    EXPECT_FALSE(startDetached({}).ok());
}

TEST(Process, OpenerIsTheBrowserSettingElseXdgOpen) {
    {
        qp::test::ScopedEnv browser("QP_BROWSER", "/opt/browser");
        EXPECT_EQ(openerProgram(), "/opt/browser");
    }
    qp::test::TempDir dir;
    qp::test::ScopedEnv browser("QP_BROWSER", "");
    qp::test::ScopedEnv path("PATH", dir.path());
    EXPECT_EQ(openerProgram(), "");
    qp::test::writeFile(dir.file("xdg-open"), "#!/bin/sh\n");
    chmod(dir.file("xdg-open").c_str(), 0700);
    EXPECT_EQ(openerProgram(), dir.path() + "/xdg-open");
}

TEST(SystemLocale, NumbersForLocaleNames) {
    struct Row {
        const char *name;
        unsigned id;
    } rows[] = {{"fr_FR.UTF-8", 1036}, {"fr_CA", 3084}, {"de_DE@euro", 1031}, {"en_GB.UTF-8", 2057},
                {"fr_LU.UTF-8", 1036}, {"C", 1033},     {"POSIX", 1033},      {"", 1033},
                {"xx_YY", 1033}};
    for (const auto &row : rows)
        EXPECT_EQ(localeIdForName(row.name), row.id) << row.name;
    qp::test::ScopedEnv all("LC_ALL", "");
    qp::test::ScopedEnv time("LC_TIME", "fr_FR.UTF-8");
    EXPECT_EQ(systemLocaleId(), 1036u);
}

} // namespace
} // namespace qp::platform
