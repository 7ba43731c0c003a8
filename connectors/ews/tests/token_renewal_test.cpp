// Token renewal on the platform clock: nothing before the expiry or without
// modern authentication, one sign-in at the expiry, the next expiry from
// the check's start with the lifetime the sign-in set.
#include <gtest/gtest.h>

#include "connectors/ews/token_renewal.h"
#include "platform/clock.h"
#include "tests/support/engine_job.h"

namespace qp::ews {
namespace {

// A fixed instant, 2024-01-15 04:00 UTC, in FILETIME ticks and in Unix seconds.
constexpr std::uint64_t kStartTicks = 133497648000000000ULL;
constexpr std::int64_t kStartSeconds = 1705291200;

class TokenRenewalTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setClock(&clock_); }
    void TearDown() override { platform::setClock(nullptr); }
    void advanceSeconds(std::uint64_t seconds) { clock_.advanceMilliseconds(seconds * 1000); }

    platform::ManualClock clock_{kStartTicks};
};

TEST_F(TokenRenewalTest, SignsInAgainOnceTheLifetimeHasPassed) {
    test::EngineJob job;
    ASSERT_EQ(tokenClockSeconds(), kStartSeconds);
    TokenRenewal renewal;
    scheduleTokenRenewal(renewal, tokenClockSeconds());
    EXPECT_EQ(renewal.expiry, kStartSeconds + 3300);

    int signIns = 0;
    const auto signIn = [&] {
        ++signIns;
        advanceSeconds(5); // the sign-in takes time; the next expiry counts from the check
        renewal.lifetimeSeconds = 2399;
    };
    advanceSeconds(3299);
    EXPECT_FALSE(renewTokenIfExpired(renewal, true, signIn));
    EXPECT_EQ(signIns, 0);
    advanceSeconds(1);
    EXPECT_FALSE(renewTokenIfExpired(renewal, false, signIn)); // no modern authentication
    EXPECT_EQ(signIns, 0);
    EXPECT_TRUE(renewTokenIfExpired(renewal, true, signIn));
    EXPECT_EQ(signIns, 1);
    EXPECT_EQ(renewal.expiry, kStartSeconds + 3300 + 2399);
    EXPECT_TRUE(job.logHas("Getting new authorization code after 3300 seconds"));
    EXPECT_FALSE(renewTokenIfExpired(renewal, true, signIn));
    EXPECT_EQ(signIns, 1);
}

} // namespace
} // namespace qp::ews
