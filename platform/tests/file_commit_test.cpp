// Committing files whole: a temporary file renamed into place replaces the
// final name only when asked to, and otherwise leaves a file that appeared
// there alone, with the reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/file_commit.h"
#include "tests/support/test_support.h"

using qp::platform::commitFile;
using qp::platform::CommitMode;

TEST(FileCommit, RenamesIntoPlaceReplacingOnlyWhenAsked) {
    struct Case {
        const char *label;
        bool finalExists;
        CommitMode mode;
        bool committed;
        const char *finalContents;
    };
    const Case cases[] = {
        {"NewName", false, CommitMode::KeepExisting, true, "new"},
        {"TakenNameKept", true, CommitMode::KeepExisting, false, "old"},
        {"TakenNameReplaced", true, CommitMode::Replace, true, "new"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        qp::test::TempDir dir;
        const std::string temporary = dir.file(".partial"), final = dir.file("message.eml");
        std::FILE *file = std::fopen(temporary.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("new", file);
        EXPECT_TRUE(qp::platform::flushToDisk(file).ok());
        std::fclose(file);
        if (c.finalExists)
            qp::test::writeFile(final, "old");

        qp::Status committed = commitFile(temporary, final, c.mode);
        EXPECT_EQ(committed.ok(), c.committed) << committed.message();
        if (!c.committed) {
            EXPECT_EQ(committed.code(), EEXIST);
        }
        EXPECT_EQ(qp::test::readFile(final), c.finalContents);
        EXPECT_EQ(std::filesystem::exists(temporary), !c.committed);
        EXPECT_TRUE(qp::platform::flushFileToDisk(final).ok());
    }
}
