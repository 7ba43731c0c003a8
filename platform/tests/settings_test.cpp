// Tests of the installation settings: settings.conf in the data folder and
// the test double behind settings().
#include "platform/settings.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

using qp::test::ScopedEnv;
using qp::test::TempDir;
using qp::test::writeFile;

// Points QP_DATA_DIR at a temporary folder, so FileSettings looks for settings.conf there, and
// checks that get returns its second argument when the file or the name is absent. The last test
// swaps in MemorySettings through setSettings, which changes what settings() returns for the whole
// process until nullptr is passed.
TEST(FileSettings, MissingFileGivesTheDefaults) {
    TempDir dir;
    ScopedEnv data("QP_DATA_DIR", dir.file("nowhere"));
    EXPECT_EQ(FileSettings().get("ClientId", "built-in"), "built-in");
}

TEST(FileSettings, ReadsNameValueLines) {
    TempDir dir;
    ScopedEnv data("QP_DATA_DIR", dir.path());
    // Names and values lose surrounding blanks and the carriage return. A line splits at its first
    // equals sign, so Secret keeps "a=b#c", and a # starts a comment only at the front of a line,
    // indented or not.
    writeFile(dir.file("settings.conf"), "# OAuth settings\n"
                                         "\n"
                                         "  ClientId =  abc-123  \r\n"
                                         "Secret=a=b#c\n"
                                         "   # Indented=comment\n"
                                         "no equals sign here\n"
                                         "Empty=\n"
                                         "Twice=first\n"
                                         "TWICE=second\n");
    const FileSettings settings;
    struct Case {
        const char *name;
        const char *expected;
    };
    // Lookup trims the name and ignores case, and the later of two equal names wins. Empty is
    // present with no value, so it yields "" and not the default.
    for (const Case &c :
         {Case{"ClientId", "abc-123"}, Case{"clientid", "abc-123"}, Case{" CLIENTID ", "abc-123"},
          Case{"Secret", "a=b#c"}, Case{"Empty", ""}, Case{"twice", "second"}, Case{"Indented", "default"},
          Case{"no equals sign here", "default"}, Case{"Missing", "default"}})
        EXPECT_EQ(settings.get(c.name, "default"), c.expected) << c.name;

    // Read again on each call.
    writeFile(dir.file("settings.conf"), "ClientId=changed\n");
    EXPECT_EQ(settings.get("ClientId", "default"), "changed");
}

TEST(Settings, TestDoubleReplacesTheFile) {
    MemorySettings memory;
    memory.set("QP_CA_FILE", "/tmp/ca.pem");
    EXPECT_EQ(memory.get("qp_ca_file", ""), "/tmp/ca.pem");
    EXPECT_EQ(memory.get("Other", "x"), "x");

    setSettings(&memory);
    // Comparing addresses shows that the accessor hands out the installed object itself, so memory
    // must stay alive until the reset.
    EXPECT_EQ(&settings(), &memory);
    setSettings(nullptr);
    // The cast gives null for any other type, so this proves that the file-backed settings are
    // back.
    EXPECT_NE(dynamic_cast<FileSettings *>(&settings()), nullptr);
}

} // namespace
} // namespace qp::platform
