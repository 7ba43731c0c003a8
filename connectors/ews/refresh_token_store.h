// The refresh tokens of delegated access kept between runs: one value per
// account under the current user's "Software\Quorvane Corp." key, read and
// written through the engine's registry exports (the store every connector
// that signs in to Microsoft shares). The engine writes the store whole and
// atomically, so a run killed during a write leaves the previous token.
#pragma once

#include <string>

namespace qp::ews {

// Where the tokens are kept (a key of HKEY_CURRENT_USER).
inline constexpr const char *kRefreshTokenStoreKey = "Software\\Quorvane Corp.";

// The stored refresh token of `account`; empty when the store has none.
std::string storedRefreshToken(const std::string &account);

// Stores `refreshToken` for `account`, replacing the one stored. An empty
// token is not stored (the stored one stays good), and neither is one that
// the store could not give back whole (4,096 bytes or more): that logs a
// "QP Warning:" and the next run signs in through the browser again. True
// when stored.
bool storeRefreshToken(const std::string &account, const std::string &refreshToken);

} // namespace qp::ews
