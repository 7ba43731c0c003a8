// The environment's test clock of plug-ins under test: QP_TEST_CLOCK=manual
// makes sleeping move a virtual clock at once; without it the clock in use
// stays.
#include "platform/test_clock.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/test_support.h"

namespace qp::platform {
namespace {

TEST(TestClockTest, ManualFromTheEnvironmentAdvancesOnSleep) {
    {
        qp::test::ScopedEnv unset("QP_TEST_CLOCK", "");
        EXPECT_FALSE(installTestClockFromEnvironment());
        EXPECT_NE(dynamic_cast<SystemClock *>(&clock()), nullptr);
    }
    qp::test::ScopedEnv manual("QP_TEST_CLOCK", "manual");
    ASSERT_TRUE(installTestClockFromEnvironment());
    Clock &installed = clock();
    EXPECT_EQ(dynamic_cast<SystemClock *>(&installed), nullptr);
    const std::uint64_t ticks = installed.nowTicks();
    const std::uint64_t monotonic = installed.monotonicMilliseconds();
    EXPECT_GT(ticks, SystemClock().nowTicks() - 36'000'000'000ULL) << "it starts at the present time";
    installed.sleepMilliseconds(3'600'000);
    EXPECT_EQ(installed.nowTicks(), ticks + 36'000'000'000ULL);
    EXPECT_EQ(installed.monotonicMilliseconds(), monotonic + 3'600'000);
    setClock(nullptr);
}

} // namespace
} // namespace qp::platform
