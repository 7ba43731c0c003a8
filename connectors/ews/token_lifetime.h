// How long an access token of the Microsoft identity platform is used before
// the connector signs in again.
#pragma once

#include <optional>

namespace qp::ews {

// The lifetime before the first renewal, when no answer has set one.
inline constexpr int kInitialTokenLifetime = 3300;
// The lifetime of an answer that states none.
inline constexpr int kLifetimeWithoutExpiry = 3200;

// The seconds a token is used, from the answer's "expires_in" (nothing when
// the answer has none) and /TOKEXP (`tokenLifetimeSwitch`, 0 when not
// given, which wins whenever it is given). A token that lives more than
// 300 seconds is renewed 1,200 seconds before its end (3599 gives 2399);
// a shorter one at its end (300 stays 300); no "expires_in" gives 3200.
// Where that would renew before the token's start or after its end
// ("expires_in" 301 to 1200), the token is renewed halfway instead: signing
// in before every request, or sending an expired token, helps nobody.
// Never negative.
int tokenLifetimeSeconds(std::optional<long long> expiresIn, int tokenLifetimeSwitch);

} // namespace qp::ews
