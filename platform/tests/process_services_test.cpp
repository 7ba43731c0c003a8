// The processor load counter and owner-only files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_file.h"
#include "platform/processor_load.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

// The second sample follows the first at once, when hardly any time has passed to measure. A NaN
// would fail as well, since it compares false with both limits.
TEST(ProcessorLoad, SamplesArePercentages) {
    ProcessorLoadCounter counter;
    ASSERT_TRUE(counter.start());
    for (int i = 0; i < 2; ++i) {
        double load = counter.loadSinceLastSample();
        EXPECT_GE(load, 0.0);
        EXPECT_LE(load, 100.0);
    }
}

TEST(PrivateFile, CreatedOrNarrowedToTheOwner) {
    qp::test::TempDir dir;
    std::string existing = dir.file("old.json");
    qp::test::writeFile(existing, "old text that is longer");
    ::chmod(existing.c_str(), 0644);
    // One path is new; the other exists, is readable by all and holds a longer text.
    for (const std::string &path : {dir.file("new.json"), existing}) {
        std::FILE *file = createPrivateFile(path);
        ASSERT_NE(file, nullptr) << path;
        std::fputs("key", file);
        std::fclose(file);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
        // Anything left of the longer old text would follow "key" here.
        EXPECT_EQ(qp::test::readFile(path), "key");
    }
    // The link's target is a file that was just opened successfully, so only the link itself can
    // cause the refusal.
    std::string link = dir.file("link.json");
    ASSERT_EQ(::symlink(existing.c_str(), link.c_str()), 0);
    EXPECT_EQ(createPrivateFile(link), nullptr) << "a symbolic link is not followed";
    // Missing parent folders are not created.
    EXPECT_EQ(createPrivateFile(dir.file("no/such/key.json")), nullptr);
}

} // namespace
} // namespace qp::platform
