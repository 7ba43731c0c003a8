// Tests of the per-thread pool of iconv descriptors: a descriptor handed
// back is handed out again in its initial shift state, two taken at once
// are two, and each thread keeps its own.
#include "platform/iconv_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace qp::platform {
namespace {

// Converts without returning to the initial state at the end, so that a
// stateful target is left in the state the text ended in.
std::string convertWithoutFlush(const IconvDescriptor &descriptor, std::string text) {
    char *in = text.data();
    std::size_t inLeft = text.size();
    std::string out(64, '\0');
    char *o = out.data();
    std::size_t oLeft = out.size();
    EXPECT_NE(iconv(descriptor.get(), &in, &inLeft, &o, &oLeft), static_cast<std::size_t>(-1));
    out.resize(out.size() - oLeft);
    return out;
}

// Runs `check` on a new thread, whose pool starts empty: the idle counts
// then do not depend on what earlier tests left in this thread's pool.
template <typename Check>
void onFreshThread(Check check) {
    std::thread(check).join();
}

TEST(IconvPool, HandsADescriptorBackOutInItsInitialState) {
    onFreshThread([] {
        std::size_t idleBefore = idleIconvDescriptors();
        iconv_t first = nullptr;
        {
            IconvDescriptor descriptor = IconvDescriptor::take("ISO-2022-JP", "UTF-8");
            ASSERT_TRUE(descriptor.valid());
            first = descriptor.get();
            // The text ends in the JIS X 0208 set: no ESC ( B yet.
            EXPECT_EQ(convertWithoutFlush(descriptor, "\xe6\x97\xa5"), "\x1b$BF|");
        }
        EXPECT_EQ(idleIconvDescriptors(), idleBefore + 1);

        IconvDescriptor again = IconvDescriptor::take("ISO-2022-JP", "UTF-8");
        ASSERT_TRUE(again.valid());
        EXPECT_EQ(again.get(), first);
        EXPECT_EQ(idleIconvDescriptors(), idleBefore);
        // Reset: the next text starts in ASCII, with no switch back first.
        EXPECT_EQ(convertWithoutFlush(again, "a"), "a");
    });
}

TEST(IconvPool, TwoTakenAtOnceAreTwoAndBothAreKept) {
    onFreshThread([] {
        std::size_t idleBefore = idleIconvDescriptors();
        {
            IconvDescriptor one = IconvDescriptor::take("UTF-7", "UTF-8");
            IconvDescriptor two = IconvDescriptor::take("UTF-7", "UTF-8");
            ASSERT_TRUE(one.valid() && two.valid());
            EXPECT_NE(one.get(), two.get());
        }
        EXPECT_EQ(idleIconvDescriptors(), idleBefore + 2);
    });
}

TEST(IconvPool, EachThreadKeepsItsOwn) {
    { IconvDescriptor kept = IconvDescriptor::take("CP1252", "UTF-8"); }
    std::size_t mainIdle = idleIconvDescriptors();
    ASSERT_GE(mainIdle, 1u);
    std::size_t threadIdleAtStart = 99, threadIdleAfter = 99;
    std::thread worker([&] {
        threadIdleAtStart = idleIconvDescriptors();
        { IconvDescriptor descriptor = IconvDescriptor::take("CP1252", "UTF-8"); }
        threadIdleAfter = idleIconvDescriptors();
    });
    worker.join();
    EXPECT_EQ(threadIdleAtStart, 0u);
    EXPECT_EQ(threadIdleAfter, 1u);
    EXPECT_EQ(idleIconvDescriptors(), mainIdle);
}

TEST(IconvPool, AnUnknownNameGivesNoDescriptor) {
    IconvDescriptor descriptor = IconvDescriptor::take("UTF-8", "NO-SUCH-CHARSET");
    EXPECT_FALSE(descriptor.valid());
    EXPECT_EQ(errno, EINVAL);
}

} // namespace
} // namespace qp::platform
