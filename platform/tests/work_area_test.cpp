// Private work folders and their claims: a folder goes when the process
// that claimed it was killed, never while it runs, never when it was kept
// on purpose or not claimed (yet), and never one of another name.
#include "platform/work_area.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

namespace fs = std::filesystem;

// A process that claims `folder` and then waits to be killed.
class ClaimingProcess {
public:
    explicit ClaimingProcess(const std::string &folder) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            (void)::close(ready[0]);
            Result<FolderClaim> claim = FolderClaim::claim(folder);
            const char answer = claim ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;)
                ::pause();
        }
        (void)::close(ready[1]);
        char answer = 'n';
        claimed_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        (void)::close(ready[0]);
    }
    ~ClaimingProcess() { kill(); }
    bool claimed() const { return claimed_; }
    void kill() {
        if (pid_ <= 0)
            return;
        (void)::kill(pid_, SIGKILL);
        int status = 0;
        (void)::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool claimed_ = false;
};

std::string made(const std::string &parent, const std::string &prefix) {
    Result<std::string> folder = makePrivateFolder(parent, prefix);
    EXPECT_TRUE(folder) << folder.message();
    qp::test::writeFile(*folder + "PRT00000.TMP", "work");
    return *folder;
}

TEST(FolderClaims, OnlyTheFoldersOfKilledProcessesAreRemoved) {
    qp::test::TempDir dir;
    const std::string parent = dir.path();
    const std::string killed = made(parent, "qpcmd-job3-");
    const std::string running = made(parent, "qpcmd-job4-");
    const std::string ownClaim = made(parent, "qpcmd-job5-");
    const std::string kept = made(parent, "qpcmd-job6-");
    const std::string unclaimed = made(parent, "qpcmd-job7-");
    const std::string otherName = made(parent, "other-job8-");

    ClaimingProcess killedRun(killed), runningRun(running), otherRun(otherName);
    ASSERT_TRUE(killedRun.claimed() && runningRun.claimed() && otherRun.claimed());
    Result<FolderClaim> own = FolderClaim::claim(ownClaim);
    ASSERT_TRUE(own) << own.message();
    EXPECT_TRUE(fs::exists(ownClaim + FolderClaim::kOwnerLockName));
    {
        Result<FolderClaim> keep = FolderClaim::claim(kept);
        ASSERT_TRUE(keep) << keep.message();
        keep->keepFolder();
    }
    killedRun.kill();
    otherRun.kill();

    EXPECT_EQ(removeAbandonedFolders(parent, "qpcmd-job"), std::vector<std::string>{killed});
    EXPECT_FALSE(fs::exists(killed));
    for (const std::string &stays : {running, ownClaim, kept, unclaimed, otherName})
        EXPECT_TRUE(fs::exists(stays + "PRT00000.TMP")) << stays;
    EXPECT_FALSE(fs::exists(kept + FolderClaim::kOwnerLockName));

    // Once its run is gone, the running job's folder goes too.
    runningRun.kill();
    EXPECT_EQ(removeAbandonedFolders(parent, "qpcmd-job"), std::vector<std::string>{running});
    EXPECT_TRUE(fs::exists(ownClaim));
}

// A link named like a work folder is never followed into what it names.
TEST(FolderClaims, ALinkToAClaimedFolderIsNotFollowed) {
    qp::test::TempDir dir;
    const std::string elsewhere = made(dir.path(), "elsewhere-");
    {
        Result<FolderClaim> claim = FolderClaim::claim(elsewhere);
        ASSERT_TRUE(claim);
    } // the claim ends: nobody holds the lock
    fs::create_directory_symlink(elsewhere, dir.path() + "qpcmd-job9-abcdef");
    EXPECT_TRUE(removeAbandonedFolders(dir.path(), "qpcmd-job").empty());
    EXPECT_TRUE(fs::exists(elsewhere + "PRT00000.TMP"));
}

} // namespace
} // namespace qp::platform
