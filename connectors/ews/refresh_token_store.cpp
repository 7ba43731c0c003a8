// The refresh tokens of delegated access kept between runs.
#include "connectors/ews/refresh_token_store.h"

#include <vector>

#include "qp/com_log.h"
#include "qp/com_registry.h"

namespace qp::ews {

// Keeps refresh tokens as registry values named by the account, so both functions must be given
// the same account text. A failed read and an absent value both come back as an empty string.
std::string storedRefreshToken(const std::string &account) {
    std::vector<char> stored(QP_REGISTRY_BUFFER, '\0');
    if (com_GetRegValue(HKEY_CURRENT_USER, kRefreshTokenStoreKey, account.c_str(), stored.data()) != 1)
        return {};
    stored.back() = '\0';
    return stored.data();
}

bool storeRefreshToken(const std::string &account, const std::string &refreshToken) {
    if (refreshToken.empty())
        return false;
    // The terminator needs a byte too, so a token of exactly QP_REGISTRY_BUFFER bytes is already
    // refused.
    if (refreshToken.size() >= QP_REGISTRY_BUFFER) {
        com_Log("QP Warning: the refresh token of %s (%zu bytes) is too long to be stored; the next run signs in again",
                account.c_str(), refreshToken.size());
        return false;
    }
    return com_SetRegValue(HKEY_CURRENT_USER, kRefreshTokenStoreKey, account.c_str(), refreshToken.c_str()) == 1;
}

} // namespace qp::ews
