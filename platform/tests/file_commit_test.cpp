// Committing files whole: a temporary file renamed into place replaces the
// final name only when asked to, and otherwise leaves a file that appeared
// there alone, with the reason; files committed without a flush are put on
// disk together later.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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
// puts them and their folders on disk and forgets them, one by one or (for
// many) through their file system; a file that is gone by then is reported
// by name and the others are still flushed.
TEST(UnflushedFiles, FlushesEveryFileAndReportsTheOneThatIsGone) {
    for (const std::size_t count : {std::size_t{3}, qp::platform::UnflushedFiles::kSyncEachUpTo + 3}) {
        SCOPED_TRACE(std::to_string(count) + " files");
        qp::test::TempDir dir;
        std::filesystem::create_directories(dir.file("a"));
        std::filesystem::create_directories(dir.file("b"));
        qp::platform::UnflushedFiles files;
        EXPECT_TRUE(files.flush().ok()) << "nothing to flush";
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) {
            paths.push_back(dir.file((i % 2 ? "a/" : "b/") + std::to_string(i) + ".eml"));
            qp::test::writeFile(paths.back(), "message");
            files.add(paths.back(), 7);
        }
        EXPECT_EQ(files.size(), count);
        EXPECT_TRUE(files.flush().ok());
        EXPECT_TRUE(files.empty());

        std::filesystem::remove(paths[1]);
        for (const std::string &path : paths)
            files.add(path, 7);
        qp::Status flushed = files.flush();
        EXPECT_FALSE(flushed.ok());
        EXPECT_NE(flushed.message().find(paths[1]), std::string::npos) << flushed.message();
        EXPECT_EQ(flushed.code(), ENOENT);
        EXPECT_TRUE(files.empty());
    }
}
