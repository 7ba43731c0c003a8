// Looking up a plug-in already loaded: the real loader never loads one,
// the test double finds only what is open.
#include "platform/plugin_loader.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qp::platform {
namespace {

TEST(PluginLoader, FindLoadedNeverLoads) {
    DynamicPluginLoader loader;
    auto missing = loader.findLoaded("/nonexistent/libnothing.so");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.status().code(), ENOENT);
    auto relative = loader.findLoaded("libc.so.6");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.status().code(), EINVAL);
}

TEST(PluginLoader, FakeFindsOnlyWhatIsOpen) {
    FakePluginLoader loader;
    loader.add("/bin/a.so", {});
    EXPECT_EQ(loader.findLoaded("/bin/a.so").status().code(), ENOENT);
    auto opened = loader.open("/bin/a.so");
    ASSERT_TRUE(opened);
    auto found = loader.findLoaded("/bin/a.so");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, *opened);
    EXPECT_EQ(loader.openCount(), 2);
    loader.close(*found);
    loader.close(*opened);
    EXPECT_EQ(loader.findLoaded("/bin/a.so").status().code(), ENOENT);
    EXPECT_EQ(loader.findLoaded("/bin/unknown.so").status().code(), ENOENT);
}

} // namespace
} // namespace qp::platform
