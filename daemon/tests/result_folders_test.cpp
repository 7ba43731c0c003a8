// The folders results may go back into.
#include "daemon/result_folders.h"

#include <gtest/gtest.h>

#include "daemon/daemon_folders.h"
#include "platform/folders.h"
#include "tests/support/test_support.h"

namespace qp::daemon {
namespace {

TEST(ResultFoldersTest, OnlyAbsoluteFoldersWithoutStepsBackAreTaken) {
    // An empty folder means the member is refused. Where a folder is taken, it is the member's
    // path up to and including the last slash, so /20.dup gives the root itself.
    const struct {
        const char *member;
        const char *folder;
    } cases[] = {
        {"/srv/dups/20.dup", "/srv/dups/"}, {"/20.dup", "/"},           {"dups/20.dup", ""},
        {"C:\\dups\\20.dup", ""},           {"/srv/../etc/20.dup", ""}, {"/srv/./dups/20.dup", ""},
        {"/srv//dups/20.dup", ""},          {"/srv/a\\b/20.dup", ""},   {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uploadedFolderOf(c.member), c.folder) << c.member;
}

TEST(ResultFoldersTest, TheListOutlivesTheProcessAndHoldsEachFolderOnce) {
    test::TempDir root;
    platform::FixedFolders folders{"/nowhere/", root.file("data/"), root.path(), root.path()};
    platform::setFolders(&folders);
    forgetDaemonFolders();
    ASSERT_TRUE(InitDaemonFolders(false).ok());
    // The relative member adds nothing, and 5.dup below adds no second line, since its folder is
    // already listed.
    noteUploadedFolders({"/srv/dups/1.dup", "/srv/dups/2.dup", "relative/3.dup", "/srv/syn/4.syn"});
    noteUploadedFolders({"/srv/dups/5.dup"});
    EXPECT_EQ(test::readFile(daemonFolders().data + "result-folders.txt"), "/srv/dups/\n/srv/syn/\n");
    // Forgetting and setting up again stands in for a restart, so the answers below can only come
    // from the file.
    forgetDaemonFolders();
    ASSERT_TRUE(InitDaemonFolders(false).ok());
    EXPECT_TRUE(isUploadedFolder("/srv/dups/"));
    EXPECT_TRUE(isUploadedFolder("/srv/syn/"));
    // A listed folder does not bring in its parent.
    EXPECT_FALSE(isUploadedFolder("/srv/"));
    EXPECT_FALSE(isUploadedFolder("relative/"));
    // The folders object is local, so the global pointer to it is cleared before it goes.
    forgetDaemonFolders();
    platform::setFolders(nullptr);
}

} // namespace
} // namespace qp::daemon
