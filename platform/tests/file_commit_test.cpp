// Committing files whole: a temporary file renamed into place replaces the
// final name only when asked to, and otherwise leaves a file that appeared
// there alone, with the reason; files committed without a flush are put on
// disk together later.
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

// Files committed without a flush wait in the list until flush(), which
// puts them and their folders on disk and forgets them; a file that is gone
// by then is reported by name and the others are still flushed.
TEST(UnflushedFiles, FlushesEveryFileAndReportsTheOneThatIsGone) {
    qp::test::TempDir dir;
    std::filesystem::create_directories(dir.file("a"));
    std::filesystem::create_directories(dir.file("b"));
    qp::platform::UnflushedFiles files;
    EXPECT_TRUE(files.flush().ok()) << "nothing to flush";
    for (const char *name : {"a/1.eml", "a/2.eml", "b/3.eml"}) {
        qp::test::writeFile(dir.file(name), name);
        files.add(dir.file(name), 7);
    }
    EXPECT_EQ(files.size(), 3u);
    EXPECT_FALSE(files.full());
    EXPECT_TRUE(files.flush().ok());
    EXPECT_TRUE(files.empty());

    files.add(dir.file("a/1.eml"), 7);
    files.add(dir.file("a/gone.eml"), 7);
    files.add(dir.file("b/3.eml"), 7);
    qp::Status flushed = files.flush();
    EXPECT_FALSE(flushed.ok());
    EXPECT_NE(flushed.message().find("a/gone.eml"), std::string::npos) << flushed.message();
    EXPECT_EQ(flushed.code(), ENOENT);
    EXPECT_TRUE(files.empty());
}
