// Temporary message files: their names stay out of the message-file
// reader's way, and the next run into a folder removes what runs that no
// longer run left unfinished, leaving other files and the files of a
// process that still runs alone.
#include "connectors/qppop/unfinished_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/directory_search.h"
#include "platform/process_id.h"
#include "tests/support/engine_job.h"
#include "tests/support/test_support.h"

namespace qp::qppop {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended.
long endedProcess() {
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return static_cast<long>(child);
}

TEST(UnfinishedFiles, NamesStayOutOfTheReadersWay) {
    const std::string path = unfinishedFilePath("/out/Inbox/Plan (2).EML");
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(path.substr(0, path.rfind('/') + 1), "/out/Inbox/") << "beside its final name";
    EXPECT_EQ(name, ".qp-partial-" + std::to_string(platform::processId()) + "-Plan (2).EML.part");
    for (const char *pattern : {"*.EML", "*.MSG", "*.eml", "*.CMS", "*.MIM", "*.IML"})
        EXPECT_FALSE(platform::wildcardMatches(pattern, name)) << pattern;
}

TEST(UnfinishedFiles, LeftoversOfEndedRunsAreRemovedOnce) {
    test::EngineJob job;
    const std::string folder = job.systemDir() + "out/";
    fs::create_directories(folder);
    const std::string ended = ".qp-partial-" + std::to_string(endedProcess()) + "-a.EML.part";
    const std::string own = ".qp-partial-" + std::to_string(platform::processId()) + "-b.EML.part";
    const std::string running = ".qp-partial-" + std::to_string(static_cast<long>(::getppid())) + "-c.EML.part";
    for (const std::string &name : {ended, own, running, std::string("d.EML"), std::string(".hidden")})
        test::writeFile(folder + name, "partial");

    std::set<std::string> checked;
    removeUnfinishedFiles(checked, folder);
    std::set<std::string> left;
    for (const auto &entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{running, "d.EML", ".hidden"}));
    for (const std::string &name : {ended, own})
        EXPECT_TRUE(job.logHas("QP Warning: removed " + folder + name +
                               ", a message file that an interrupted run left unfinished"))
            << name;

    // Once per folder: a file that appears later is a file in the making.
    test::writeFile(folder + ended, "partial");
    removeUnfinishedFiles(checked, folder);
    EXPECT_TRUE(fs::exists(folder + ended));
}

} // namespace
} // namespace qp::qppop
