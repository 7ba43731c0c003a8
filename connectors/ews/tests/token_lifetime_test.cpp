// The lifetime of an access token: the renewal margin, the answers without
// "expires_in", /TOKEXP, and the short tokens that the margin would renew
// before they start or after they end.
#include <gtest/gtest.h>

#include <optional>

#include "connectors/ews/token_lifetime.h"

namespace qp::ews {
namespace {

TEST(TokenLifetime, FollowsTheAnswerAndTheSwitch) {
    struct Case {
        std::optional<long long> expiresIn;
        int tokenLifetimeSwitch;
        int lifetime;
        bool halved; // the margin would renew before the start or after the end
    };
    const Case cases[] = {
        {3599, 0, 2399, false},    {3600, 0, 2400, false},
        {86399, 0, 85199, false},  {300, 0, 300, false},
        {1, 0, 1, false},          {std::nullopt, 0, 3200, false},
        {3599, 1800, 1800, false}, {std::nullopt, 1800, 1800, false},
        {300, 1800, 1800, false},  {301, 0, 150, true}, // 301 - 1200 is negative
        {900, 0, 450, true},                            // so is 900 - 1200
        {1199, 0, 599, true},                           // -1
        {1200, 0, 600, true},                           // 0, which would become 3200: longer than the token lives
        {1201, 0, 1, false},       {2399, 0, 1199, false},
        {0, 0, 0, false},          {-5, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expiresIn ? std::to_string(*c.expiresIn) : std::string("no expires_in"));
        const int lifetime = tokenLifetimeSeconds(c.expiresIn, c.tokenLifetimeSwitch);
        EXPECT_EQ(lifetime, c.lifetime) << "/TOKEXP " << c.tokenLifetimeSwitch;
        if (c.expiresIn && c.tokenLifetimeSwitch == 0) {
            EXPECT_LE(lifetime, *c.expiresIn > 0 ? *c.expiresIn : 0);
            EXPECT_GE(lifetime, 0);
        }
        if (c.halved) {
            EXPECT_EQ(lifetime, *c.expiresIn / 2);
        }
    }
}

} // namespace
} // namespace qp::ews
