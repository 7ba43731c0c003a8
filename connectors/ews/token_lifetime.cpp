// How long an access token is used before the next sign-in.
#include "connectors/ews/token_lifetime.h"

namespace qp::ews {

namespace {

// Tokens longer than this are renewed kRenewalMargin seconds early.
constexpr long long kShortTokenLimit = 300;
constexpr long long kRenewalMargin = 1200;

} // namespace

int tokenLifetimeSeconds(std::optional<long long> expiresIn, int tokenLifetimeSwitch) {
    if (tokenLifetimeSwitch > 0)
        return tokenLifetimeSwitch;
    if (!expiresIn)
        return kLifetimeWithoutExpiry;
    const long long lives = *expiresIn;
    if (lives <= 0)
        return 0;
    long long lifetime = lives > kShortTokenLimit ? lives - kRenewalMargin : lives;
    if (lifetime == 0)
        lifetime = kLifetimeWithoutExpiry;
    if (lifetime < 0 || lifetime > lives)
        lifetime = lives / 2;
    return lifetime > 0x7fffffffLL ? 0x7fffffff : static_cast<int>(lifetime);
}

} // namespace qp::ews
